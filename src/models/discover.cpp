// The whole road of one discovery, from the page's input to what a session
// is made of.

#include "models.hpp"

namespace zenvra::models {
namespace {

constexpr const char* kEmptyCatalogMessage = "密钥返回的模型目录为空，请检查分组是否有可用模型。";

}  // namespace

Result<Discovery> discover(const DiscoveryInput& input, const FetchOptions& options) {
  TRY_ASSIGN(std::string key, check_api_key(input.api_key));
  TRY_ASSIGN(std::string root, normalize_root(input.base_url));
  TRY_ASSIGN(json::Value listing, fetch_model_list(root, key, options));
  TRY_ASSIGN(const std::vector<std::string> ids, catalog_models(listing));
  if (ids.empty()) return fail(kEmptyCatalogMessage);
  std::vector<ModelChoice> models = name_for(listing, ids);
  return Discovery{std::move(key), std::move(root), std::move(models), std::move(listing)};
}

}  // namespace zenvra::models
