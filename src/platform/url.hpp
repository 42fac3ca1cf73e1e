#pragma once
// WHATWG URL parsing and serialisation (the living URL Standard), UTF-8 in and out.
//
//   Url                        a parsed URL record; fields hold their serialised forms
//   Url::href()                the full serialisation
//   Url::pathname()            the serialised path (opaque path as is)
//   Url::origin()              the origin serialisation ("null" for an opaque origin)
//   Url::host_with_port()      host, plus ":port" when a port is set
//   Url::is_special()          the scheme is one of the special schemes
//   Url::default_port()        the special scheme's default port, if any
//   parse(input, base)         the basic URL parser without state override; nullopt on failure
//   domain_to_ascii(d, strict) UTS #46 processing as the standard's "domain to ASCII"
//   special_default_port(s)    the default port of a special scheme name

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zenvra::url {

struct Url {
  std::string scheme;                     // without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;        // serialised host (IPv6 in brackets); nullopt when the host is null
  std::optional<std::uint16_t> port;      // nullopt when null (default ports are never stored)
  bool has_opaque_path = false;
  std::vector<std::string> path;          // segments (when !has_opaque_path)
  std::string opaque_path;                // when has_opaque_path
  std::optional<std::string> query;       // without '?'; "" for an empty query, nullopt when null
  std::optional<std::string> fragment;    // without '#'

  [[nodiscard]] std::string href() const;            // full serialisation
  [[nodiscard]] std::string pathname() const;        // serialised path
  [[nodiscard]] std::string origin() const;          // as the standard's origin serialisation ("null" for opaque)
  [[nodiscard]] std::string host_with_port() const;  // JS `host`
  [[nodiscard]] bool is_special() const;
  [[nodiscard]] std::optional<std::uint16_t> default_port() const;
};

[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);
[[nodiscard]] std::optional<std::uint16_t> special_default_port(std::string_view scheme);

}  // namespace zenvra::url
