// The URL record: special schemes, serialisation and origins.

#include "platform/url.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace zenvra::url {

namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

std::optional<std::uint16_t> special_default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special(scheme);
  return special == nullptr ? std::nullopt : special->default_port;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::default_port() const { return special_default_port(scheme); }

bool Url::includes_credentials() const { return !username.empty() || !password.empty(); }

std::string Url::pathname() const {
  // The URL path serializer: an opaque path as is, otherwise "/" before each segment.
  if (has_opaque_path) return opaque_path;
  std::string output;
  for (const std::string& segment : path) {
    output += '/';
    output += segment;
  }
  return output;
}

std::string Url::host_with_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::href() const {
  // 1. Let output be url's scheme and U+003A (:) concatenated.
  std::string output = scheme + ":";
  // 2. If url's host is non-null: "//", the credentials followed by "@" if any, the host, ":" and the port.
  if (host) {
    output += "//";
    if (includes_credentials()) {
      output += username;
      if (!password.empty()) output += ":" + password;
      output += '@';
    }
    output += host_with_port();
  }
  // 3. If url's host is null, url does not have an opaque path, url's path's size is greater than 1, and
  //    url's path[0] is the empty string, then append U+002F (/) followed by U+002E (.) to output.
  if (!host && !has_opaque_path && path.size() > 1 && path.front().empty()) output += "/.";
  output += pathname();
  if (query) output += "?" + *query;
  if (fragment) output += "#" + *fragment;
  return output;
}

std::string Url::origin() const {
  // "blob": the origin of the URL its path holds, when that is an http(s) URL.
  if (scheme == "blob") {
    const std::optional<Url> path_url = parse(pathname());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) return path_url->origin();
    return "null";
  }
  // Tuple origins: ftp, http, https, ws, wss. "file" is left opaque, as browsers do.
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    return scheme + "://" + host_with_port();
  }
  return "null";
}

}  // namespace zenvra::url
