// The one request made to the relay.

#include <string_view>

#include "models.hpp"
#include "models/connection.hpp"
#include "platform/http.hpp"

namespace zenvra::models {
namespace {

// Fetches the relay's model list with a single GET and parses it. fetch_model_list sorts the
// outcome: no usable response goes to failure_message, a status outside 200 to 299 to
// status_message, anything else to read_model_listing.
constexpr std::size_t kMaxListingBytes = 2097152;

std::string status_message(long status) {
  switch (status) {
    case 401: return "密钥未通过验证，请检查是否复制完整。";
    case 403: return "此密钥没有访问权限，请检查分组、有效期或账户状态。";
    case 404:
    case 405: return "此地址没有提供模型目录，请检查 API 基础地址。首版需要 /v1/models 接口。";
    case 429: return "请求过于频繁或额度受限，请稍后重试。";
    default: return "模型目录暂时不可用（HTTP " + std::to_string(status) + "），配置尚未写入。";
  }
}

// connection_failure_message returns nothing only for BodyTooLarge and BodyReadFailed, so the last
// line needs to tell just those two apart.
std::string failure_message(http::Failure failure, const std::string& url) {
  if (auto message = connection_failure_message(failure, url)) return std::move(*message);
  return failure == http::Failure::BodyTooLarge ? "模型目录过大，配置尚未写入。" : "读取模型目录失败，请重试。";
}

}  // namespace

// The root must not end in a slash, or the path becomes //v1/models; discover passes the result of
// normalize_root.
Result<json::Value> fetch_model_list(const std::string& root, const std::string& api_key, const FetchOptions& options) {
  http::Request request;
  request.url = root + "/v1/models";
  request.headers = {{"Authorization", "Bearer " + api_key}, {"Accept", "application/json"}};
  request.time_limit = options.time_limit;
  request.max_body_bytes = kMaxListingBytes;

  std::expected<http::Response, http::Failure> response = http::get(request);
  if (!response) return fail(failure_message(response.error(), request.url));
  if (response->status < 200 || response->status > 299) return fail(status_message(response->status));
  return read_model_listing(response->body);
}

// Checks syntax only: a bare [] or 3 passes, and discover then hands the value to catalog_models.
Result<json::Value> read_model_listing(std::string_view body) {
  std::expected<json::Value, json::ParseError> listing = json::parse(body);
  if (!listing) return fail("API 返回的模型目录不是有效 JSON。");
  return std::move(*listing);
}

}  // namespace zenvra::models
