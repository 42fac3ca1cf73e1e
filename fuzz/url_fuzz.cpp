// Parses arbitrary bytes as a URL, alone and against bases of each kind, and checks that a parsed URL's
// serialisation parses back to the same serialisation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace {

constexpr std::array<std::string_view, 5> kBases = {
    "http://user:pass@example.com:8080/a/b/c?q#f", "file:///C:/dir/file", "sc://host/p/q", "sc:/p/q", "mailto:someone",
};

void check_reparses_to_itself(const zenvra::url::Url& url) {
  const std::string href = url.href();
  const std::optional<zenvra::url::Url> again = zenvra::url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href does not reparse to itself: <%s> -> <%s>\n", href.c_str(),
                 again ? again->href().c_str() : "failure");
    std::abort();
  }
  // The getters must hold up on anything the parser produces.
  (void)url.origin();
  (void)url.host_with_port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const std::optional<zenvra::url::Url> url = zenvra::url::parse(input)) check_reparses_to_itself(*url);

  static const std::array<std::optional<zenvra::url::Url>, kBases.size()> bases = [] {
    std::array<std::optional<zenvra::url::Url>, kBases.size()> parsed;
    for (std::size_t i = 0; i < kBases.size(); ++i) parsed[i] = zenvra::url::parse(kBases[i]);
    return parsed;
  }();
  const std::size_t which = size == 0 ? 0 : data[0] % bases.size();
  if (!bases[which]) std::abort();
  if (const std::optional<zenvra::url::Url> url = zenvra::url::parse(input, &*bases[which])) {
    check_reparses_to_itself(*url);
  }

  (void)zenvra::url::domain_to_ascii(input);
  (void)zenvra::url::domain_to_ascii(input, true);
  return 0;
}
