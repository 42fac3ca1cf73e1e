#pragma once
// Text helpers shared by every layer.
//
//   utf8_sequence_length(bytes, at)  length of the strict UTF-8 sequence starting at `at`, or 0
//   first_invalid_utf8(bytes)        offset of the first byte that starts no strict sequence
//   decode_utf8_at(bytes, at)        the code point starting at `at` and its length; where no strict
//                                    sequence starts, U+FFFD over the maximal subpart (the longest
//                                    beginning of a sequence that went wrong, else one byte)
//   is_valid_utf8(bytes)             strict UTF-8 (no overlongs, no surrogates, at most U+10FFFF)
//   lossy_utf8(bytes)                one U+FFFD per maximal subpart, as decode_utf8_at
//   append_utf8(out, code_point)     the UTF-8 form of a code point (at most U+10FFFF)
//   hex_digit_value(c)               0 to 15 for an ASCII hexadecimal digit, -1 for anything else
//   is_white_space(code_point)       the Unicode White_Space property
//   trim_white_space(text)           without Unicode White_Space at either end
//   is_hidden_format(code_point)     a character that changes how text around it shows without
//                                    showing itself: the bidirectional controls (U+061C, U+200E,
//                                    U+200F, U+202A–U+202E, U+2066–U+2069) and the zero-width ones
//                                    (U+200B–U+200D, U+2060, U+FEFF)
//   has_hidden_format(text)          whether any code point of the text is one of those
//   show_hidden_format(text)         the text with each of those written out as "<U+202E>"
//   show_controls(text)              the same for those and every control character (U+0000–U+001F,
//                                    U+007F–U+009F), after lossy_utf8: text from outside made safe
//                                    to print on a terminal
//   path_text(path)                  a path as text for messages, lossy as above
//   line_column(text, offset)        1-based line and column (in characters) of a byte offset; lines end at
//                                    "\n", and an offset past the end counts as the end
//   ParseError                       where reading a text failed (byte offset, line, column) and a short
//                                    English description, for logs and tests; never the text read there
//   parse_error_at(text, offset, d)  the ParseError at `offset`, clamped to the text
//   kByteOrderMark                   U+FEFF in UTF-8, as it may open a text file

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zenvra::text {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;
};

[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
[[nodiscard]] DecodedCodePoint decode_utf8_at(std::string_view bytes, std::size_t at);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
[[nodiscard]] int hex_digit_value(char32_t c);
[[nodiscard]] bool is_white_space(char32_t code_point);
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
[[nodiscard]] bool is_hidden_format(char32_t code_point);
[[nodiscard]] bool has_hidden_format(std::string_view text);
[[nodiscard]] std::string show_hidden_format(std::string_view text);
[[nodiscard]] std::string show_controls(std::string_view text);
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

struct ParseError {
  std::size_t offset = 0;
  std::string description;
  std::size_t line = 1;
  std::size_t column = 1;
};

[[nodiscard]] LineColumn line_column(std::string_view text, std::size_t offset);
[[nodiscard]] ParseError parse_error_at(std::string_view text, std::size_t offset, std::string description);

}  // namespace zenvra::text
