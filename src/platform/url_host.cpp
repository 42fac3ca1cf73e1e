// Host parsing: domains through UTS #46, IPv4 in every number form, IPv6, and opaque hosts.

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.hpp"
#include "platform/url.hpp"

namespace zenvra::url {

namespace {

constexpr int kEof = -1;

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

// The value of the hexadecimal digit `c` (a code point, or kEof), or -1.
int hex_digit(int c) { return c < 0 ? -1 : text::hex_digit_value(static_cast<char32_t>(c)); }

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Anything at or past this bound is already too large for any IPv4 part, so parsing can saturate there
// instead of overflowing on very long digit runs.
constexpr std::uint64_t kIpv4Saturation = std::uint64_t{1} << 40;

// The IPv4 number parser: "0x"/"0X" selects hex, a leading "0" octal; an empty rest is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // 3. If input contains at least two code points and the first two code points are either "0X" or "0x" ...
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // 4. Otherwise, if input contains at least two code points and the first code point is U+0030 (0) ...
    input.remove_prefix(1);
    radix = 8;
  }
  // 5. If input is the empty string, then return (0, true).
  std::uint64_t value = 0;
  for (const char c : input) {
    // 6. If input contains a code point that is not a radix-R digit, then return failure.
    int digit = -1;
    if (radix == 16) digit = text::hex_digit_value(static_cast<unsigned char>(c));
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), kIpv4Saturation);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // 2. If the last item in parts is the empty string: if parts's size is 1, return false; remove it.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // 4. If last is non-empty and contains only ASCII digits, then return true.
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_ascii_digit(c); })) return true;
  // 5. If parsing last as an IPv4 number does not return failure, then return true.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  const std::u32string code_points = decode_utf8(input);
  // 1. If input contains a forbidden host code point, ... return failure.
  if (std::ranges::any_of(code_points, is_forbidden_host_code_point)) return std::nullopt;
  // 4. Return the result of running UTF-8 percent-encode on input using the C0 control percent-encode set.
  return percent_encode(std::u32string_view(code_points), EncodeSet::kC0Control);
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaHandle = std::unique_ptr<UIDNA, IdnaCloser>;

IdnaHandle open_idna(bool be_strict) {
  std::uint32_t options =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  if (be_strict) options |= UIDNA_USE_STD3_RULES;
  UErrorCode status = U_ZERO_ERROR;
  IdnaHandle idna(uidna_openUTS46(options, &status));
  if (U_FAILURE(status)) return nullptr;
  return idna;
}

// UTS #46 instances are immutable once opened, so one per mode is shared by every thread.
const UIDNA* idna_for(bool be_strict) {
  static const IdnaHandle lenient = open_idna(false);
  static const IdnaHandle strict = open_idna(true);
  return be_strict ? strict.get() : lenient.get();
}

// CheckHyphens is false in the URL Standard, and VerifyDnsLength follows beStrict; ICU reports those
// checks unconditionally, so their bits are dropped here.
std::uint32_t ignored_idna_errors(bool be_strict) {
  std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!be_strict) ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  return ignored;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = idna_for(be_strict);
  if (idna == nullptr) return std::nullopt;
  const std::string valid = encode_utf8(decode_utf8(domain));
  if (valid.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string output(valid.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, valid.data(), static_cast<std::int32_t>(valid.size()), output.data(),
                               static_cast<std::int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & ~ignored_idna_errors(be_strict)) != 0) return std::nullopt;
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
  return std::nullopt;
}

bool has_ace_prefix_label(std::string_view domain) {
  return std::ranges::any_of(split_on_dots(domain), [](std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
           label[2] == '-' && label[3] == '-';
  });
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // 1. ... If beStrict is false, domain is an ASCII string, and no label starts with "xn--", this step is
  //    equivalent to ASCII lowercasing domain.
  std::optional<std::string> result;
  if (!be_strict && is_ascii(domain) && !has_ace_prefix_label(domain)) {
    result = ascii_lowercase(domain);
  } else {
    result = uts46_to_ascii(domain, be_strict);
  }
  // 2. If result is a failure value, domain-to-ASCII validation error, return failure.
  if (!result) return std::nullopt;
  // 3. If beStrict is false: an empty result or a forbidden domain code point is a failure.
  if (!be_strict) {
    if (result->empty()) return std::nullopt;
    if (std::ranges::any_of(decode_utf8(*result), is_forbidden_domain_code_point)) return std::nullopt;
  }
  return result;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  std::vector<std::string_view> parts = split_on_dots(input);
  // 2. If the last item in parts is the empty string: ... if parts's size is greater than 1, remove it.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // 3. If parts's size is greater than 4, IPv4-too-many-parts validation error, return failure.
  if (parts.size() > 4) return std::nullopt;
  // 5. For each part of parts: parse it as an IPv4 number; failure fails the whole address.
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // 7. If any but the last item in numbers is greater than 255, then return failure.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // 8. If the last item in numbers is greater than or equal to 256^(5 - numbers's size), then return failure.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  // 9-11. ipv4 = the last item, plus each earlier n × 256^(3 - counter).
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t index) {
    return index < input.size() ? static_cast<unsigned char>(input[index]) : kEof;
  };
  const auto c = [&] { return at(pointer); };

  // 5. If c is U+003A (:): if remaining does not start with ':', failure; otherwise skip both and note compress.
  if (c() == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. While c is not the EOF code point:
  while (c() != kEof) {
    // 6.1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
    if (piece_index == 8) return std::nullopt;
    // 6.2. If c is U+003A (:): a second compression is a failure.
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3-6.4. Read up to four ASCII hex digits.
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit(c()) >= 0) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_digit(c()));
      ++pointer;
      ++length;
    }
    // 6.5. If c is U+002E (.): the rest is an embedded IPv4 address.
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != kEof) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(c())) return std::nullopt;
        while (is_ascii_digit(c())) {
          const auto number = static_cast<std::uint32_t>(c() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // leading zeros are not allowed here
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // 6.6. Otherwise, if c is U+003A (:): skip it; it must not end the input.
    if (c() == ':') {
      ++pointer;
      if (c() == kEof) return std::nullopt;
    } else if (c() != kEof) {
      // 6.7. Otherwise, if c is not the EOF code point, IPv6-invalid-code-point validation error, return failure.
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. If compress is non-null: move the pieces after it to the end.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Otherwise, if compress is null and pieceIndex is not 8, ... return failure.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) output += '.';
  }
  return output;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // 2. compress is the first longest run of two or more zero pieces, if any.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  std::string output;
  bool ignore0 = false;
  constexpr std::string_view kHex = "0123456789abcdef";
  for (std::size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
    if (ignore0 && address[piece_index] == 0) continue;
    ignore0 = false;
    if (compress == piece_index) {
      output += piece_index == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // 4.4. The piece as the shortest possible lowercase ASCII hex number.
    const std::uint16_t piece = address[piece_index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        output += kHex[static_cast<std::size_t>(digit)];
        started = true;
      }
    }
    if (piece_index != 7) output += ':';
  }
  return output;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // 1. If input starts with U+005B ([): it must end with U+005D (]); the inside is an IPv6 address.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    // Appended piece by piece: GCC 12 misreads `"[" + text` as an overlapping copy (-Wrestrict).
    std::string bracketed = "[";
    bracketed += serialize_ipv6(*address);
    bracketed += ']';
    return bracketed;
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) return parse_opaque_host(input);
  // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of input.
  const std::string domain = encode_utf8(decode_utf8(percent_decode(input)));
  // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
  std::optional<std::string> ascii_domain = domain_to_ascii(domain, false);
  if (!ascii_domain) return std::nullopt;
  // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(*ascii_domain)) {
    const std::optional<std::uint32_t> address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace zenvra::url
