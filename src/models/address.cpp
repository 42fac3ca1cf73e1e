// The relay's address as the user typed it, reduced to the relay root.

#include <array>
#include <string_view>

#include "models.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace zenvra::models {
namespace {

// Drops every slash at the end, so "/v1//" becomes "/v1" and "/" becomes empty. The result points
// into the caller's text, which must outlive it.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool is_local_host(const std::optional<std::string>& host) {
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

// Matches the end of the path only, so "/v1/messages" is caught and "/messages/x" is not. Trailing
// slashes must already be gone.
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
    // Without a further slash, substr takes the whole rest, so the last segment is stored before
    // the loop ends: "/a/b" gives "a", "b", and "" gives one empty segment.
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

std::expected<std::string, AddressProblem> relay_root(std::string_view text) {
  std::optional<url::Url> parsed = url::parse(text::trim_white_space(text));
  if (!parsed) return std::unexpected(AddressProblem::Unparsable);
  url::Url& address = *parsed;
  const bool secure = address.scheme == "https";
  if (!secure && !(address.scheme == "http" && is_local_host(address.host))) {
    return std::unexpected(AddressProblem::NotHttps);
  }
  if (!address.host || !address.username.empty() || !address.password.empty() || address.query || address.fragment) {
    return std::unexpected(AddressProblem::HasCredentials);
  }
  // Kept in a named string because `path` below is a view into it.
  const std::string pathname = address.pathname();
  // Slashes go first, so that "/v1/messages/" and "/v1/" are still recognised by their endings.
  std::string_view path = without_trailing_slashes(pathname);
  if (names_an_endpoint(path)) return std::unexpected(AddressProblem::NamesEndpoint);
  // The model list is fetched from root + "/v1/models", so a typed "/api/v1" must shrink to "/api"
  // or the version would appear twice. One "/v1" is removed at most.
  if (path.ends_with("/v1")) path.remove_suffix(3);
  address.path = path_segments(path);
  return std::string(without_trailing_slashes(address.href()));
}

Result<std::string> normalize_root(std::string_view text) {
  auto root = relay_root(text);
  if (root) return std::move(*root);
  switch (root.error()) {
    case AddressProblem::Unparsable: return fail("API 地址格式不正确，请填写完整的 https:// 地址。");
    case AddressProblem::NotHttps: return fail("API 地址需要使用 HTTPS；本机调试地址可以使用 HTTP。");
    case AddressProblem::HasCredentials: return fail("API 地址不能包含账号、密码、查询参数或锚点。");
    case AddressProblem::NamesEndpoint:
      return fail("请填写 API 基础地址，不要包含 /responses 或 /messages 等接口路径。");
  }
  return fail("API 地址格式不正确，请填写完整的 https:// 地址。");
}

// The station dialog's wording, and its own limit on what it stores.
Result<std::string> station_address(std::string_view text) {
  // Measured in bytes after trimming and before parsing; exactly 2048 still passes.
  if (text::trim_white_space(text).size() > kMaxStationAddressLength) return fail("API 地址过长，请检查后重试。");
  auto root = relay_root(text);
  if (root) return std::move(*root);
  switch (root.error()) {
    case AddressProblem::Unparsable: return fail("请填写完整的 API 地址，例如 https://api.example.com。");
    case AddressProblem::NotHttps: return fail("请使用 HTTPS 地址；本机调试可使用 HTTP。");
    case AddressProblem::HasCredentials: return fail("地址中不能包含账号、密钥、查询参数或锚点。");
    case AddressProblem::NamesEndpoint:
      return fail("请填写 API 基础地址，不要包含 /responses 或 /messages 等接口路径。");
  }
  return fail("请填写完整的 API 地址，例如 https://api.example.com。");
}

}  // namespace zenvra::models
