/*
 * Holds the JSONC reader to exactly what it relaxes compared with strict JSON. Scanner cuts the
 * text into tokens, read turns text into a json Value, and Tree::parse keeps the byte range of
 * each node. Tables run through compact, which folds a value or an error into one string, and the
 * suite test requires read and Tree::parse to accept the same files.
 */
#include "platform/jsonc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>

#include "support/conformance_data.hpp"
#include "support/file_text_leak.hpp"

namespace zenvra::jsonc {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which the reader refuses as having no value.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The loop stops at End, which is left out of the list, and not at Invalid, so a text can yield
// several Invalid tokens.
std::vector<TokenKind> kinds(std::string_view text) {
  Scanner scanner(text);
  std::vector<TokenKind> out;
  for (Token token = scanner.next(); token.kind != TokenKind::End; token = scanner.next()) out.push_back(token.kind);
  return out;
}

// No JSON text starts with "error", so a failure can never be mistaken for a dumped value.
std::string compact(std::string_view text) {
  const auto value = read(text);
  return value ? json::dump_compact(*value) : "error: " + value.error().description;
}

using K = TokenKind;

TEST(JsoncScanner, YieldsCommentsLineBreaksAndWhitespaceAsTokens) {
  // A line comment ends before its line break, which is a token of its own. CR LF counts as one
  // break, and so does a lone CR.
  EXPECT_THAT(kinds("\xEF\xBB\xBF{ // c\r\n\"a\":/* b */1,}\r[true,false,null]\n"),
              ::testing::ElementsAre(K::ByteOrderMark, K::OpenBrace, K::Whitespace, K::LineComment, K::LineBreak,
                                     K::String, K::Colon, K::BlockComment, K::Number, K::Comma, K::CloseBrace,
                                     K::LineBreak, K::OpenBracket, K::True, K::Comma, K::False, K::Comma, K::Null,
                                     K::CloseBracket, K::LineBreak));
  // An unterminated comment or string is a single Invalid token reaching to the end of the text.
  EXPECT_THAT(kinds("/* open"), ::testing::ElementsAre(K::Invalid));
  EXPECT_THAT(kinds("\"abc"), ::testing::ElementsAre(K::Invalid));
  // "1." is refused for lacking digits after the point, and scanning then resumes at "e5", which
  // is a second Invalid.
  EXPECT_THAT(kinds("1.e5"), ::testing::ElementsAre(K::Invalid, K::Invalid));
  EXPECT_THAT(kinds("-"), ::testing::ElementsAre(K::Invalid));
  EXPECT_THAT(kinds("é"), ::testing::ElementsAre(K::Invalid));
  EXPECT_THAT(kinds("// to the end"), ::testing::ElementsAre(K::LineComment));
}

TEST(JsoncRead, ASyntaxErrorNamesNoTextOfTheFile) {
  // The token sits in three kinds of error: a bad escape inside a string, a bare word, and a
  // number out of range. Descriptions may be shown to users, so none may quote the input.
  for (const std::string file :
       {"{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"sk-live-SECRET\\q\"}}",
        "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": sk-live-SECRET}}", "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": 1e99999999}}"}) {
    const auto value = read(file);
    ASSERT_FALSE(value) << file;
    EXPECT_EQ(testing::file_text_in(value.error().description, file), std::nullopt) << value.error().description;
  }
}

TEST(JsoncRead, AllowsCommentsAndOneTrailingComma) {
  // A repeated key keeps its first place and takes the last value, as in the strict reader. A
  // surrogate pair of escapes becomes one character. Numbers too small for a double turn into zero
  // with their sign kept, whereas 1e309 in the next table is an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\n  // c\n  \"a\": 1, /* b */\n  \"b\": [1, 2,],\n}\n", R"({"a":1,"b":[1,2]})"},
      {"/* lead */ [] // tail", "[]"},
      {"{\"a\":\"b\"}//", R"({"a":"b"})"},
      {"{\"a\":\"b\"}/**/", R"({"a":"b"})"},
      {"\xEF\xBB\xBF{}", "{}"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"s":"\u00e9\ud83d\ude00\/\n"})", "{\"s\":\"é😀/\\n\"}"},
      {"[1e-400, -1e-400, 1E2, -0, 18446744073709551615]", "[0.0,-0.0,100.0,0,18446744073709551615]"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(compact(text), expected) << text;
}

TEST(JsoncRead, RelaxesNothingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{a: 1}", "invalid literal"},
      {"{'a': 1}", "unexpected character"},
      {"[1,,2]", "expected a value, found ','"},
      {"[,1]", "expected a value, found ','"},
      {"{,}", "expected a property name, found ','"},
      {"[1 2]", "expected ',' or ']', found a number"},
      {"{\"a\":1 \"b\":2}", "expected ',' or '}', found a string"},
      {"[1,]]", "unexpected ']' after the value"},
      {"/", "unexpected character"},
      {"{}/**//", "unexpected character"},
      {"{}/*", "unterminated block comment"},
      {"[NaN]", "invalid literal"},
      {"[0x1]", "invalid literal"},
      {"[+1]", "unexpected character"},
      {"[.5]", "unexpected character"},
      {"[01]", "expected ',' or ']', found a number"},
      {"[1e309]", "number out of range"},
      {"[\"\t\"]", "control character in a string"},
      {"[\"\\x\"]", "invalid escape"},
      {"[\"\\ud800\"]", "high surrogate escape without its low half"},
      {"[\"\\udc00\"]", "lone low surrogate escape"},
      {"[True]", "invalid literal"},
      {"", "expected a value, found the end of the input"},
      {"// only", "expected a value, found the end of the input"},
      {"\xEF\xBB\xBF", "expected a value, found the end of the input"},
      {" \xEF\xBB\xBF{}", "unexpected character"},
      {std::string("{}\0", 3), "NUL byte"},
      {"[\"\xFF\"]", "invalid UTF-8"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(compact(text), "error: " + expected) << text;
}

TEST(JsoncRead, ReportsWhereReadingFailed) {
  const auto value = read("{\n  \"é\": 1\n  \"b\": 2\n}");
  ASSERT_FALSE(value);
  // A missing comma is reported at the token found in its place, here the quote of "b". The é
  // takes two bytes, which puts that quote at offset 14.
  EXPECT_EQ(value.error().offset, 14u);
  EXPECT_EQ(value.error().line, 3u);
  EXPECT_EQ(value.error().column, 3u);
  const auto bad = read("[1, \"\xE4\xB8\"]");
  ASSERT_FALSE(bad);
  // E4 needs two continuation bytes and gets only B8. The offset names the first byte of the
  // broken character, not the opening quote at 4.
  EXPECT_EQ(bad.error().offset, 5u);
}

TEST(JsoncRead, BoundsNestingWithoutExhaustingTheStack) {
  // The limit is the strict reader's constant, so both readers accept the same depth.
  EXPECT_TRUE(read(std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']')));
  const auto deep = read(std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().description, "nesting deeper than 512 levels");
  EXPECT_FALSE(read(std::string(1'000'000, '[')));
  EXPECT_FALSE(Tree::parse(std::string(1'000'000, '{')));
}

TEST(JsoncTree, RecordsByteRangesOfPropertiesAndValues) {
  // The uneven spacing is deliberate input: ranges must include spaces inside a property but not
  // those around it.
  const std::string text = "{ \"a\" : [1, {\"b\": null}] , \"c\": \"x\" }";
  const auto tree = Tree::parse(text);
  ASSERT_TRUE(tree);
  const Node& root = tree->root();
  ASSERT_EQ(root.kind, Node::Kind::Object);
  EXPECT_EQ(root.length, text.size());
  ASSERT_EQ(root.children.size(), 2u);
  const Node& a = root.children[0];
  EXPECT_EQ(a.name, "a");
  // A property runs from the opening quote of its name to the end of its value, leaving out the
  // space before the comma.
  EXPECT_EQ(text.substr(a.offset, a.length), "\"a\" : [1, {\"b\": null}]");
  EXPECT_EQ(text.substr(a.children[1].offset, a.children[1].length), "[1, {\"b\": null}]");
  // Index 1 of a property is its value, so this goes from "a" to its array, to the array's second
  // element, and to that object's first property.
  EXPECT_EQ(a.children[1].children[1].children[0].name, "b");
  EXPECT_EQ(text.substr(root.children[1].children[1].offset, root.children[1].children[1].length), "\"x\"");
}

TEST(JsoncTree, CountsRootPropertiesByDecodedName) {
  const auto tree = Tree::parse(
      "{\"claudeCode.environmentVariables\": [], \"x\": {\"claudeCode.environmentVariables\": 1},\n"
      " // \"claudeCode.environmentVariables\": 2,\n"
      " \"claudeCode\\u002eenvironmentVariables\": []}");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->count_root_properties("claudeCode.environmentVariables"), 2u);
  EXPECT_EQ(tree->count_root_properties("x"), 1u);
  EXPECT_EQ(tree->count_root_properties("y"), 0u);
  // A root that is not an object has no properties, even if an element inside it has that name.
  EXPECT_EQ(Tree::parse("[{\"x\": 1}]")->count_root_properties("x"), 0u);
}

TEST(JsoncTestSuite, ReaderAcceptsCommentsAndTrailingCommasOnly) {
  const fs::path folder = testing::conformance_data("json-test-suite") / "test_parsing";
  ZENVRA_REQUIRE_CONFORMANCE_DATA("JSONTestSuite (JSONC reader)", folder);
  // The suite expects strict readers to refuse these files, but each is wrong only by a comment or
  // a trailing comma, so this reader must accept them.
  const std::set<std::string> valid_jsonc = {
      "n_array_extra_comma.json",       "n_array_number_and_comma.json",
      "n_object_trailing_comma.json",   "n_structure_object_with_comment.json",
      "n_object_trailing_comment.json", "n_object_trailing_comment_slash_open.json",
  };
  int accepted_y = 0, rejected_n = 0, accepted_n = 0, accepted_i = 0, rejected_i = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_bytes(entry.path());
    const bool ok = read(text).has_value();
    // Checked for the i files too: whichever way they go, both entry points must agree.
    EXPECT_EQ(Tree::parse(text).has_value(), ok) << name;
    switch (name.front()) {
      case 'y':
        EXPECT_TRUE(ok) << name;
        accepted_y += ok;
        break;
      case 'n':
        // This works in both directions: a listed file that is refused fails, and so does an
        // unlisted one that is accepted.
        EXPECT_EQ(ok, valid_jsonc.contains(name)) << name;
        (ok ? accepted_n : rejected_n) += 1;
        break;
      case 'i': (ok ? accepted_i : rejected_i) += 1; break;
      default: break;
    }
  }
  std::cout << "[ JSONTestSuite JSONC ] y accepted " << accepted_y << ", n rejected " << rejected_n
            << ", n accepted (comments, trailing commas) " << accepted_n << ", i accepted " << accepted_i
            << ", i rejected " << rejected_i << "\n";
  EXPECT_EQ(accepted_y, 95);
  // Together with the check on each name, a count of 6 proves that every listed file was present
  // and read.
  EXPECT_EQ(accepted_n, 6);
}

}  // namespace
}  // namespace zenvra::jsonc
