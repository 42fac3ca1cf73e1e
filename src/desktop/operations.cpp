/*
 * Binds the Operations interface to the real work: each override passes its arguments to one
 * function of models, adapter, restore or the status report and returns that result unchanged. The
 * class has no data members, so calls share no state through it.
 */
#include "desktop/operations.hpp"

#include "adapter.hpp"
#include "desktop/status.hpp"
#include "restore.hpp"

namespace zenvra::desktop {
namespace {

class ProductOperations final : public Operations {
 public:
  Result<AppStatus> status(const storage::Paths& paths) override { return status_report(paths); }

  Result<models::Discovery> discover(const models::DiscoveryInput& input) override { return models::discover(input); }

  Result<adapter::ImportResult> import(const storage::Paths& paths,
                                       const models::PreparedSelection& selection) override {
    return adapter::apply(paths, selection);
  }

  // The plan is handed back and not kept here, so the caller must hold it until it passes it to
  // commit_import.
  Result<adapter::ImportPlan> plan_import(const storage::Paths& paths,
                                          const models::PreparedSelection& selection) override {
    return adapter::plan(paths, selection);
  }

  Result<adapter::ImportResult> commit_import(const storage::Paths& paths, const adapter::ImportPlan& plan) override {
    return adapter::commit(paths, plan);
  }

  Result<std::vector<restore::RestorePoint>> restore_points(const storage::Paths& paths) override {
    return restore::restore_points(paths);
  }

  Result<restore::RestoreResult> restore(const storage::Paths& paths, Client client, const std::string& review_id,
                                         restore::ModifiedFiles modified_files) override {
    return restore::apply(paths, client, review_id, modified_files);
  }

  Result<models::ModelCheck> check_model(const models::CheckTarget& target) override {
    return models::check_model(target);
  }
};

}  // namespace

// The caller owns the new object. Dispatcher stores only a reference to its Operations, so this
// object has to outlive it.
std::unique_ptr<Operations> product_operations() { return std::make_unique<ProductOperations>(); }

}  // namespace zenvra::desktop
