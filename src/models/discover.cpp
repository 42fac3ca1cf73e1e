// The whole road of one discovery, from the page's input to what a session
// is made of.

#include "models.hpp"

namespace zenvra::models {
namespace {

constexpr const char* kEmptyCatalogMessage = "密钥返回的模型目录为空，请检查分组是否有可用模型。";

}  // namespace

Result<Discovery> discover(const DiscoveryInput& input, const FetchOptions& options) {
  Result<std::string> key = check_api_key(input.api_key);
  if (!key) return fail(key.error());
  Result<std::string> root = normalize_root(input.base_url);
  if (!root) return fail(root.error());
  Result<json::Value> listing = fetch_model_list(*root, *key, options);
  if (!listing) return fail(listing.error());
  Result<std::vector<std::string>> ids = catalog_models(*listing);
  if (!ids) return fail(ids.error());
  if (ids->empty()) return fail(kEmptyCatalogMessage);
  std::vector<ModelChoice> models = name_for(*listing, *ids);
  return Discovery{std::move(*key), std::move(*root), std::move(models), std::move(*listing)};
}

}  // namespace zenvra::models
