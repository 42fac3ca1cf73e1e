#include "desktop/operations.hpp"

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
  Result<json::Value> status(const storage::Paths&) override { return status_report_not_wired(); }

  Result<models::Discovery> discover(const models::DiscoveryInput& input) override { return models::discover(input); }

  Result<json::Value> import(const storage::Paths&, const models::PreparedSelection&) override {
    return import_not_wired();
  }

  Result<json::Value> restore_points(const storage::Paths&) override { return restore_points_not_wired(); }

  Result<json::Value> restore(const storage::Paths&, Client, const std::string&, bool) override {
    return restore_not_wired();
  }

 private:
  // Stand-ins until desktop::status_report, adapter::apply, restore::restore_points
  // and restore::apply are available.
  static Result<json::Value> status_report_not_wired() { return not_wired("客户端状态"); }
  static Result<json::Value> import_not_wired() { return not_wired("导入配置"); }
  static Result<json::Value> restore_points_not_wired() { return not_wired("恢复点列表"); }
  static Result<json::Value> restore_not_wired() { return not_wired("恢复配置"); }
};

}  // namespace

std::unique_ptr<Operations> product_operations() { return std::make_unique<ProductOperations>(); }

}  // namespace zenvra::desktop
