// Percent-encoding and the UTF-8 codec the URL parser works through.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.hpp"
#include "platform/url.hpp"

namespace zenvra::url {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kUpperHex = "0123456789ABCDEF";

// The upper bound takes in DEL and all non-ASCII code points. Each of the other sets builds on
// this one, so a code point that falls outside a set is always ASCII, which the one-byte cast in
// percent_encode depends on.
bool in_c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }

bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

// Not a superset of the fragment set: '#' is added, but '`' is left out until the path set brings
// it back.
bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }

bool in_path_set(char32_t c) { return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }

bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// The range '$' to '&' brings in '%'. The smaller sets leave '%' alone, so "%20" passes through
// them unchanged, while here it becomes "%2520".
bool in_component_set(char32_t c) { return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ','; }

bool in_form_set(char32_t c) { return in_component_set(c) || c == '!' || (c >= '\'' && c <= ')') || c == '~'; }

std::string utf8_of(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// Anything that is not a Unicode scalar value is written as U+FFFD so the output is always valid UTF-8.
char32_t scalar_or_replacement(char32_t c) { return (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? kReplacement : c; }

}  // namespace

bool in_encode_set(char32_t code_point, EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control: return in_c0_control_set(code_point);
    case EncodeSet::kFragment: return in_fragment_set(code_point);
    case EncodeSet::kQuery: return in_query_set(code_point);
    case EncodeSet::kSpecialQuery: return in_special_query_set(code_point);
    case EncodeSet::kPath: return in_path_set(code_point);
    case EncodeSet::kUserinfo: return in_userinfo_set(code_point);
    case EncodeSet::kComponent: return in_component_set(code_point);
    case EncodeSet::kFormUrlencoded: return in_form_set(code_point);
  }
  // Reached only for a value that is no enumerator; such a set encodes everything.
  return true;
}

std::string percent_encode(std::u32string_view code_points, EncodeSet set) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t raw : code_points) {
    const char32_t c = scalar_or_replacement(raw);
    if (!in_encode_set(c, set)) {
      out += static_cast<char>(c);  // every code point outside the sets is ASCII
      continue;
    }
    for (const char byte : utf8_of(c)) {
      // Plain char may be signed, and a negative value would give an index outside kUpperHex after
      // the shift.
      const auto b = static_cast<unsigned char>(byte);
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0x0F];
    }
  }
  return out;
}

// Invalid UTF-8 in the text is replaced during decoding, so a stray 0xFF byte comes out as
// "%EF%BF%BD".
std::string percent_encode(std::string_view text, EncodeSet set) { return percent_encode(decode_utf8(text), set); }

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto digit = [&](std::size_t at) { return text::hex_digit_value(static_cast<unsigned char>(text[at])); };
    // The bounds test must come first because digit() indexes the text unchecked. A cut-off "%4"
    // at the end fails it and is copied as is.
    if (text[i] == '%' && i + 2 < text.size() && digit(i + 1) >= 0 && digit(i + 2) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, 'A'. Output is not scanned again, so "%2541" yields "%41".
      // The bytes need not form valid UTF-8, which is why parse_host decodes them afterwards.
      out += static_cast<char>(digit(i + 1) * 16 + digit(i + 2));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The Encoding Standard's UTF-8 decoder: a sequence that goes wrong yields one U+FFFD, and the byte that
// broke it is read again as the start of the next sequence.
std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte only,
  // so they are reset after each continuation byte, accepted or not.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out += static_cast<char32_t>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // After E0 a lower second byte would be an overlong form; after ED a higher one would
        // encode a surrogate.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // Likewise, F0 bars overlong forms and F4 bars values above 0x10FFFF.
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        out += kReplacement;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // Not consumed: it starts the next sequence.
      needed = 0;
      lower = 0x80;
      upper = 0xBF;
      // With needed at 0, the next pass consumes this byte, so the loop still advances: E2 82 41
      // gives U+FFFD, then 'A'.
      out += kReplacement;
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
    if (--needed == 0) out += code_point;
  }
  // Input that ends inside a sequence yields a single U+FFFD, however many bytes were still due.
  if (needed != 0) out += kReplacement;
  return out;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) text::append_utf8(out, scalar_or_replacement(c));
  return out;
}

}  // namespace zenvra::url
