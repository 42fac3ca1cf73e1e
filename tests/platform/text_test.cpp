// The UTF-8 and white-space helpers every parser and check relies on.

#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zenvra::text {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::optional<std::size_t> first_invalid;
};

TEST(Utf8, StrictSequencesAndTheFirstByteThatStartsNone) {
  const Utf8Case cases[] = {
      {"empty", "", std::nullopt},
      {"ascii and nul", std::string("a\0b", 3), std::nullopt},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", std::nullopt},
      {"highest code point", "\xF4\x8F\xBF\xBF", std::nullopt},
      {"overlong two-byte form", "ab\xC0\xAF", 2},
      {"overlong three-byte form", "\xE0\x80\xAF", 0},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", 0},
      {"surrogate", "x\xED\xA0\x80", 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lone continuation byte", "\xC3\xA9\x80", 2},
      {"truncated at the end", "ok\xE4\xB8", 2},
      {"lead byte that is never valid", "\xF5\x80\x80\x80", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << c.name;
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.first_invalid.has_value()) << c.name;
  }
}

TEST(Utf8, DecodingReplacesOneByteWhereNoSequenceStarts) {
  const std::string bytes = "\xE4\xB8\xAD\xED\xA0\x80\xF0\x9F\x98\x80";
  const DecodedCodePoint han = decode_utf8_at(bytes, 0);
  EXPECT_EQ(han.code_point, U'\u4E2D');
  EXPECT_EQ(han.length, 3u);
  const DecodedCodePoint surrogate = decode_utf8_at(bytes, 3);
  EXPECT_EQ(surrogate.code_point, U'\uFFFD');
  EXPECT_EQ(surrogate.length, 1u);
  const DecodedCodePoint emoji = decode_utf8_at(bytes, 6);
  EXPECT_EQ(emoji.code_point, U'\U0001F600');
  EXPECT_EQ(emoji.length, 4u);
  EXPECT_EQ(lossy_utf8("a\xC0\xAFz"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string shown;
};

// One U+FFFD per maximal subpart: the longest beginning of a well-formed sequence,
// or a single byte that begins none (Unicode's recommended practice, WHATWG's decoder).
TEST(Utf8, LossyTextReplacesEachMaximalSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"valid text is kept", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"three-byte sequence cut short",
       "a\xE2\x82"
       "b",
       "a" + r + "b"},
      {"four-byte sequence cut short at the end", "ok\xF0\x9F\x98", "ok" + r},
      {"two truncated sequences in a row", "\xF1\x80\x80\xE1\x80\xC2", r + r + r},
      {"lone continuation bytes each", "\x80\xBF", r + r},
      {"overlong lead and its continuation", "\xC0\xAF", r + r},
      {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"byte that is never valid",
       "\xFF"
       "x",
       r + "x"},
      {"the Unicode standard's own example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const LossyCase& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.shown) << c.name;
    EXPECT_EQ(path_text(std::filesystem::path(c.bytes)), c.shown) << c.name;
  }
  const DecodedCodePoint truncated = decode_utf8_at(
      "\xE2\x82"
      "b",
      0);
  EXPECT_EQ(truncated.code_point, U'\uFFFD');
  EXPECT_EQ(truncated.length, 2u);
}

TEST(Utf8, EncodingRoundTripsThroughDecoding) {
  for (const char32_t code_point :
       {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string bytes;
    append_utf8(bytes, code_point);
    ASSERT_TRUE(is_valid_utf8(bytes)) << static_cast<std::uint32_t>(code_point);
    const DecodedCodePoint decoded = decode_utf8_at(bytes, 0);
    EXPECT_EQ(decoded.code_point, code_point);
    EXPECT_EQ(decoded.length, bytes.size());
  }
}

TEST(WhiteSpace, TrimmingTakesUnicodeWhiteSpaceFromBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80key value\xC2\xA0\xE2\x80\xA8"), "key value");  // U+3000, U+00A0, U+2028
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bkey"), "\xE2\x80\x8Bkey");                      // U+200B is not White_Space
  EXPECT_EQ(trim_white_space("\xC0 key"), "\xC0 key");  // a bad byte is kept, not trimmed
  EXPECT_TRUE(is_white_space(U'\u0085'));
  EXPECT_FALSE(is_white_space(U'\uFEFF'));
}

TEST(HiddenFormat, BidiControlsAndZeroWidthCharactersAreWrittenOut) {
  for (const char32_t c :
       {U'\u061C', U'\u200B', U'\u200C', U'\u200D', U'\u200E', U'\u200F', U'\u202A', U'\u202B', U'\u202C', U'\u202D',
        U'\u202E', U'\u2060', U'\u2066', U'\u2067', U'\u2068', U'\u2069', U'\uFEFF'}) {
    EXPECT_TRUE(is_hidden_format(c)) << static_cast<std::uint32_t>(c);
  }
  // Their neighbours show themselves.
  for (const char32_t c : {U'\u061B', U'\u200A', U'\u2010', U'\u2029', U'\u202F', U'\u2061', U'\u2065', U'\u206A',
                           U'\uFEFE', U'a', U'\u4E2D'}) {
    EXPECT_FALSE(is_hidden_format(c)) << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(show_hidden_format("gpt\xE2\x80\xAE"
                               "5-\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8B"),
            "gpt<U+202E>5-<U+2066>x<U+2069><U+200B>");
  EXPECT_EQ(show_hidden_format("模型 \xEF\xBB\xBF\xC0!"), "模型 <U+FEFF>\xC0!");  // a bad byte stays as it was
  EXPECT_TRUE(has_hidden_format("a\xE2\x80\x8F"));
  EXPECT_FALSE(has_hidden_format("模型 <U+202E>"));
}

// What reaches a terminal from a file name or a file: no byte of it can move the cursor, clear
// the screen or reorder the line.
TEST(Text, ShowControlsWritesEveryControlOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"工作\x1b[2J", "工作<U+001B>[2J"},
      {std::string("a\0b\tc\n\r", 7), "a<U+0000>b<U+0009>c<U+000A><U+000D>"},
      {"x\x7f\xC2\x9B" "1m", "x<U+007F><U+009B>1m"},  // DEL, and the eight-bit escape U+009B
      {"\xE2\x80\xAE" "evil", "<U+202E>evil"},
      {"bad \xC0 byte", "bad \xEF\xBF\xBD byte"},
      {"~/.config/Code/User/settings.json", "~/.config/Code/User/settings.json"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(show_controls(raw), shown) << raw;
}

TEST(LineColumn, CountsLinesByLineFeedAndColumnsByCharacter) {
  EXPECT_EQ(line_column("abc", 0), (LineColumn{1, 1}));
  EXPECT_EQ(line_column("a\nbc", 2), (LineColumn{2, 1}));
  EXPECT_EQ(line_column("ab\ncd", 3), (LineColumn{2, 1}));
  EXPECT_EQ(line_column("a\r\nbc", 2), (LineColumn{1, 3}));
  EXPECT_EQ(line_column("ab\r\ncd", 3), (LineColumn{1, 4}));
  EXPECT_EQ(line_column("é!", 2), (LineColumn{1, 2}));
  EXPECT_EQ(line_column("é", 2), (LineColumn{1, 2}));
  EXPECT_EQ(line_column("a\n中文x", 8), (LineColumn{2, 3}));
  EXPECT_EQ(line_column("ab", 99), (LineColumn{1, 3}));
  EXPECT_EQ(line_column("ab", 100), (LineColumn{1, 3}));
}

}  // namespace
}  // namespace zenvra::text
