#pragma once
// WHATWG URL parsing and serialisation (the living URL Standard), UTF-8 in and out.
//
// URL records
//   Url                          a parsed URL record; fields hold their serialised forms
//   Url::href()                  the full serialisation
//   Url::pathname()              the serialised path (an opaque path as is)
//   Url::origin()                the origin serialisation ("null" for an opaque origin)
//   Url::host_with_port()        host, plus ":port" when a port is set
//   Url::is_special()            the scheme is one of the special schemes
//   Url::default_port()          the special scheme's default port, if any
//   parse(input, base)           the basic URL parser without state override; nullopt on failure
//   special_default_port(s)      the default port of a special scheme; nullopt for "file" and others
//   is_special_scheme(s)         ftp, file, http, https, ws or wss
//
// Hosts
//   parse_host(input, opaque)    the host parser; the serialised host or nullopt
//   domain_to_ascii(d, strict)   UTS #46 processing as the standard's "domain to ASCII"
//   parse_ipv4 / parse_ipv6      the address parsers; nullopt on failure
//   serialize_ipv4/ipv6          the canonical text forms (IPv6 without brackets)
//
// Text
//   EncodeSet                    the standard's percent-encode sets
//   percent_encode(text, set)    UTF-8 percent-encode every code point of `text` that is in `set`
//   percent_decode(text)         "%XX" triplets to bytes; anything else kept as is
//   decode_utf8(bytes)           UTF-8 decode without BOM: each invalid sequence becomes U+FFFD
//   encode_utf8(code_points)     the UTF-8 bytes of scalar values

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zenvra::url {

struct Url {
  std::string scheme;  // without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised host (IPv6 in brackets); nullopt when the host is null
  std::optional<std::uint16_t> port;  // nullopt when null (default ports are never stored)
  bool has_opaque_path = false;
  std::vector<std::string> path;        // segments (when !has_opaque_path)
  std::string opaque_path;              // when has_opaque_path
  std::optional<std::string> query;     // without '?'; "" for an empty query, nullopt when null
  std::optional<std::string> fragment;  // without '#'

  [[nodiscard]] std::string href() const;            // full serialisation
  [[nodiscard]] std::string pathname() const;        // serialised path
  [[nodiscard]] std::string origin() const;          // as the standard's origin serialisation ("null" for opaque)
  [[nodiscard]] std::string host_with_port() const;  // JS `host`
  [[nodiscard]] bool is_special() const;
  [[nodiscard]] std::optional<std::uint16_t> default_port() const;
  [[nodiscard]] bool includes_credentials() const;  // a username or a password is set
};

[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
[[nodiscard]] std::optional<std::uint16_t> special_default_port(std::string_view scheme);
[[nodiscard]] bool is_special_scheme(std::string_view scheme);

using Ipv6Address = std::array<std::uint16_t, 8>;

[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view input);
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::string_view input);
[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

[[nodiscard]] bool in_encode_set(char32_t code_point, EncodeSet set);
[[nodiscard]] std::string percent_encode(std::string_view text, EncodeSet set);
[[nodiscard]] std::string percent_encode(std::u32string_view code_points, EncodeSet set);
[[nodiscard]] std::string percent_decode(std::string_view text);
[[nodiscard]] std::u32string decode_utf8(std::string_view bytes);
[[nodiscard]] std::string encode_utf8(std::u32string_view code_points);

}  // namespace zenvra::url
