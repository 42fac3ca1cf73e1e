#include "desktop/operations.hpp"

#include "adapter.hpp"
#include "desktop/status.hpp"
#include "restore.hpp"

namespace zenvra::desktop {
namespace {

class ProductOperations final : public Operations {
 public:
  Result<json::Value> status(const storage::Paths& paths) override { return status_report(paths).to_json(); }

  Result<models::Discovery> discover(const models::DiscoveryInput& input) override { return models::discover(input); }

  Result<json::Value> import(const storage::Paths& paths, const models::PreparedSelection& selection) override {
    TRY_ASSIGN(const adapter::ImportResult imported, adapter::apply(paths, selection));
    return imported.to_json();
  }

  Result<adapter::ImportPlan> plan_import(const storage::Paths& paths,
                                          const models::PreparedSelection& selection) override {
    return adapter::plan(paths, selection);
  }

  Result<json::Value> commit_import(const storage::Paths& paths, const adapter::ImportPlan& plan) override {
    TRY_ASSIGN(const adapter::ImportResult imported, adapter::commit(paths, plan));
    return imported.to_json();
  }

  Result<json::Value> restore_points(const storage::Paths& paths) override {
    json::Value points = json::Value::array();
    for (const restore::RestorePoint& point : restore::restore_points(paths)) points.push_back(point.to_json());
    return points;
  }

  Result<json::Value> restore(const storage::Paths& paths, Client client, const std::string& review_id,
                              bool overwrite_modified) override {
    TRY_ASSIGN(const restore::RestoreResult restored, restore::apply(paths, client, review_id, overwrite_modified));
    return restored.to_json();
  }

  Result<json::Value> check_model(const models::CheckTarget& target) override {
    TRY_ASSIGN(const models::ModelCheck checked, models::check_model(target));
    return checked.to_json();
  }
};

}  // namespace

std::unique_ptr<Operations> product_operations() { return std::make_unique<ProductOperations>(); }

}  // namespace zenvra::desktop
