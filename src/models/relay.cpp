// Placeholder until the URL parser and HTTP client land.
#include "models.hpp"

namespace zenvra::models {

Result<std::string> normalize_root(std::string_view) { return fail("API 地址格式不正确，请填写完整的 https:// 地址。"); }

Result<json::Value> fetch_model_list(const std::string&, const std::string&, const FetchOptions&) {
  return fail("无法初始化网络连接。");
}

}  // namespace zenvra::models
