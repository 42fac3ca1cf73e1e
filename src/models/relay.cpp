// The relay's address and the one request made to it.

#include <array>
#include <string_view>

#include "models.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"

namespace zenvra::models {
namespace {

constexpr std::size_t kMaxListingBytes = 2097152;

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool is_local_host(const std::optional<std::string>& host) {
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

bool names_an_endpoint(std::string_view path) {
  static constexpr std::array<std::string_view, 3> kEndpoints = {"/responses", "/messages", "/chat/completions"};
  for (std::string_view endpoint : kEndpoints) {
    if (path.ends_with(endpoint)) return true;
  }
  return false;
}

// The serialised path back as the parser's segments; already percent-encoded,
// so splitting at "/" loses nothing. "" stands for the root path "/".
std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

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

std::string failure_message(http::Failure failure) {
  switch (failure) {
    case http::Failure::CannotInitialise: return "无法初始化网络连接。";
    case http::Failure::TimedOutBeforeStatus: return "连接超时，请检查网络和 API 地址。";
    case http::Failure::FailedBeforeStatus: return "无法连接 API，请检查网络、证书和 API 地址。";
    case http::Failure::BodyTooLarge: return "模型目录过大，配置尚未写入。";
    case http::Failure::BodyReadFailed: return "读取模型目录失败，请重试。";
  }
  return "读取模型目录失败，请重试。";
}

}  // namespace

Result<std::string> normalize_root(std::string_view text) {
  std::optional<url::Url> parsed = url::parse(trim_white_space(text));
  if (!parsed) return fail("API 地址格式不正确，请填写完整的 https:// 地址。");
  url::Url& address = *parsed;
  const bool secure = address.scheme == "https";
  if (!secure && !(address.scheme == "http" && is_local_host(address.host))) {
    return fail("API 地址需要使用 HTTPS；本机调试地址可以使用 HTTP。");
  }
  if (!address.host || !address.username.empty() || !address.password.empty() || address.query ||
      address.fragment) {
    return fail("API 地址不能包含账号、密码、查询参数或锚点。");
  }
  const std::string pathname = address.pathname();
  std::string_view path = without_trailing_slashes(pathname);
  if (names_an_endpoint(path)) return fail("请填写 API 基础地址，不要包含 /responses 或 /messages 等接口路径。");
  if (path.ends_with("/v1")) path.remove_suffix(3);
  address.path = path_segments(path);
  return std::string(without_trailing_slashes(address.href()));
}

Result<json::Value> fetch_model_list(const std::string& root, const std::string& api_key, const FetchOptions& options) {
  http::Request request;
  request.url = root + "/v1/models";
  request.headers = {{"Authorization", "Bearer " + api_key}, {"Accept", "application/json"}};
  request.time_limit = options.time_limit;
  request.max_body_bytes = kMaxListingBytes;

  std::expected<http::Response, http::Failure> response = http::get(request);
  if (!response) return fail(failure_message(response.error()));
  if (response->status < 200 || response->status > 299) return fail(status_message(response->status));
  std::expected<json::Value, json::ParseError> listing = json::parse(response->body);
  if (!listing) return fail("API 返回的模型目录不是有效 JSON。");
  return std::move(*listing);
}

}  // namespace zenvra::models
