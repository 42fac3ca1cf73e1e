#include "platform/text.hpp"

#include <algorithm>
#include <cstdint>

namespace zenvra::text {

namespace {

// What a lead byte promises: the length of its sequence and the range its first
// continuation byte must fall in (narrower than 80..BF where overlong forms,
// surrogates or code points above U+10FFFF would start). Length 0: no sequence
// starts with this byte.
struct Lead {
  std::size_t length;
  std::uint8_t low;
  std::uint8_t high;
};

Lead lead_of(std::uint8_t byte) {
  if (byte < 0x80) return {1, 0x80, 0xBF};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// The bytes from `at` that still fit a well-formed sequence, and whether they complete it.
struct Prefix {
  std::size_t matched;
  bool complete;
};

Prefix well_formed_prefix(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const Lead lead = lead_of(byte(at));
  if (lead.length == 0) return {0, false};
  std::size_t matched = 1;
  while (matched < lead.length && at + matched < bytes.size()) {
    const std::uint8_t next = byte(at + matched);
    const std::uint8_t low = matched == 1 ? lead.low : 0x80;
    const std::uint8_t high = matched == 1 ? lead.high : 0xBF;
    if (next < low || next > high) break;
    ++matched;
  }
  return {matched, matched == lead.length};
}

// One replacement covers the longest beginning of a sequence that went wrong (Unicode's
// "maximal subpart", which browsers follow too), or the single byte that begins none.
std::size_t replaced_length(const Prefix& prefix) { return std::max<std::size_t>(prefix.matched, 1); }

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  const Prefix prefix = well_formed_prefix(bytes, at);
  return prefix.complete ? prefix.matched : 0;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

DecodedCodePoint decode_utf8_at(std::string_view bytes, std::size_t at) {
  const Prefix prefix = well_formed_prefix(bytes, at);
  if (!prefix.complete) return {0xFFFD, replaced_length(prefix)};
  const std::size_t length = prefix.matched;
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[at + i])); };
  static constexpr char32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = byte(0) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
  return {code_point, length};
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes).has_value(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Prefix prefix = well_formed_prefix(bytes, at);
    if (prefix.complete) {
      out.append(bytes.substr(at, prefix.matched));
      at += prefix.matched;
    } else {
      out += "\xEF\xBF\xBD";
      at += replaced_length(prefix);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
  return -1;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCodePoint decoded = decode_utf8_at(text, at);
    if (!is_white_space(decoded.code_point)) {
      begin = std::min(begin, at);
      end = at + decoded.length;
    }
    at += decoded.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool is_hidden_format(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool has_hidden_format(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCodePoint decoded = decode_utf8_at(text, at);
    if (is_hidden_format(decoded.code_point)) return true;
    at += decoded.length;
  }
  return false;
}

namespace {

// The text with each code point for which `hidden` holds written out as "<U+202E>".
template <class Predicate>
std::string written_out(std::string_view text, Predicate hidden) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCodePoint decoded = decode_utf8_at(text, at);
    if (hidden(decoded.code_point)) {
      shown += "<U+";
      for (int shift = 12; shift >= 0; shift -= 4) shown += kDigits[(decoded.code_point >> shift) & 0xF];
      shown += '>';
    } else {
      shown.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return shown;
}

bool is_control(char32_t code_point) { return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F); }

}  // namespace

std::string show_hidden_format(std::string_view text) { return written_out(text, is_hidden_format); }

std::string show_controls(std::string_view text) {
  return written_out(lossy_utf8(text), [](char32_t code_point) {
    return is_control(code_point) || is_hidden_format(code_point);
  });
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

LineColumn line_column(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  LineColumn at;
  at.line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  // A column is a character: every byte but a UTF-8 continuation byte starts one.
  for (const char c : before.substr(line_start)) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++at.column;
  }
  return at;
}

ParseError parse_error_at(std::string_view text, std::size_t offset, std::string description) {
  const std::size_t clamped = std::min(offset, text.size());
  const LineColumn at = line_column(text, clamped);
  return ParseError{clamped, std::move(description), at.line, at.column};
}

}  // namespace zenvra::text
