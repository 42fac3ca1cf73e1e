#include "desktop/operations.hpp"

#include "desktop/status.hpp"
#include "restore.hpp"

namespace zenvra::desktop {
namespace {

// Parts of the program that are not joined to the dispatcher yet answer with
// this fixed text instead of pretending to work.
constexpr std::string_view kNotWiredMessage = "此功能尚未接入：";

Result<json::Value> not_wired(std::string_view feature) {
  return fail(std::string(kNotWiredMessage) + std::string(feature) + "。");
}

class ProductOperations final : public Operations {
 public:
  Result<json::Value> status(const storage::Paths& paths) override { return status_report(paths).to_json(); }

  Result<models::Discovery> discover(const models::DiscoveryInput& input) override { return models::discover(input); }

  Result<json::Value> import(const storage::Paths&, const models::PreparedSelection&) override {
    return import_not_wired();
  }

  Result<json::Value> restore_points(const storage::Paths& paths) override {
    json::Value points = json::Value::array();
    for (const restore::RestorePoint& point : restore::restore_points(paths)) points.push_back(point.to_json());
    return points;
  }

  Result<json::Value> restore(const storage::Paths& paths, Client client, const std::string& review_id,
                              bool overwrite_modified) override {
    auto restored = restore::apply(paths, client, review_id, overwrite_modified);
    if (!restored) return fail(restored.error());
    return restored->to_json();
  }

 private:
  // Stand-in until adapter::apply is available.
  static Result<json::Value> import_not_wired() { return not_wired("导入配置"); }
};

}  // namespace

std::unique_ptr<Operations> product_operations() { return std::make_unique<ProductOperations>(); }

}  // namespace zenvra::desktop
