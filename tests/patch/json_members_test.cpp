#include "patch/json_members.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "support/file_text_leak.hpp"
#include "support/fixtures.hpp"

namespace zenvra::patch::json_edit {
namespace {

const fs::path kFile = "/Users/u/.claude/settings.json";
const std::string kBom = "\xEF\xBB\xBF";

JsonValue parsed(std::string_view text) { return *::zenvra::json::parse(text); }

const testing::FixtureReader read_fixture("patch");

const JsonPatch kSetModel{.set = {{{"model"}, "claude-x"}}};

struct Case {
  std::string name;
  std::optional<std::string> live;
  JsonPatch patch;
  std::string expected;  // the new bytes, or the error's display text
};

std::string outcome(const JsonPatch& patch, const std::optional<std::string>& live) {
  const LiveResult result = patch.apply(kFile, live ? LiveBytes(*live) : std::nullopt);
  return result ? *result : result.error().display();
}

TEST(JsonPatcher, ReadsStylesAndWritesThemBack) {
  const std::string model = "{\n  \"model\": \"claude-x\"\n}";
  const std::vector<Case> cases = {
      {"no file", std::nullopt, kSetModel, model},
      {"empty file", "", kSetModel, model},
      {"spaces and newlines only", "  \n\n   \n", kSetModel, model},
      {"unicode white space only", "\xE3\x80\x80\t\xC2\xA0\r\n", kSetModel, model},
      {"byte-order mark only", kBom, kSetModel, kBom + model},
      {"byte-order mark and blank", kBom + " \n", kSetModel, kBom + model},
      {"four spaces", "{\n    \"a\": {\n        \"b\": 1\n    }\n}\n", kSetModel,
       "{\n    \"a\": {\n        \"b\": 1\n    },\n    \"model\": \"claude-x\"\n}\n"},
      {"tabs", "{\n\t\"a\": [\n\t\t1\n\t]\n}", kSetModel, "{\n\t\"a\": [\n\t\t1\n\t],\n\t\"model\": \"claude-x\"\n}"},
      {"one line", R"({"a":1,   "b" : [ ]})", kSetModel, "{\"a\":1,   \"b\" : [ ],\n  \"model\": \"claude-x\"\n}"},
      {"one line with final newline", "{\"a\":1}\n", kSetModel, "{\"a\":1,\n  \"model\": \"claude-x\"\n}\n"},
      {"a new member lines up with the members before it", "{\n\t \"a\": {\n  \"b\": 1}}", kSetModel,
       "{\n\t \"a\": {\n  \"b\": 1},\n\t \"model\": \"claude-x\"\n}"},
      {"mixed tab and space line passed over",
       "{\n\t \"a\": {\n  \"b\": 1}}",
       {.set = {{{"a", "c"}, 2}}},
       "{\n\t \"a\": {\n  \"b\": 1,\n  \"c\": 2\n\t }}"},
      {"unindented and blank lines passed over",
       "{\n\"a\": {\n\n   \n   \"b\": 1}}",
       {.set = {{{"env", "X"}, "1"}}},
       "{\n\"a\": {\n\n   \n   \"b\": 1},\n\"env\": {\n   \"X\": \"1\"\n}\n}"},
      {"first line never counts", "   {\n\"a\": 1}", kSetModel, "   {\n\"a\": 1,\n\"model\": \"claude-x\"\n   }"},
      {"crlf with final crlf", "{\r\n    \"a\": 1\r\n}\r\n", kSetModel,
       "{\r\n    \"a\": 1,\r\n    \"model\": \"claude-x\"\r\n}\r\n"},
      {"crlf without final newline", "{\r\n  \"a\": 1\r\n}", kSetModel,
       "{\r\n  \"a\": 1,\r\n  \"model\": \"claude-x\"\r\n}"},
      {"byte-order mark kept", kBom + "{\n\t\"a\": 1\n}\n", kSetModel,
       kBom + "{\n\t\"a\": 1,\n\t\"model\": \"claude-x\"\n}\n"},
      {"existing key keeps its place", "{\n  \"a\": 1,\n  \"model\": \"old\",\n  \"z\": 2\n}", kSetModel,
       "{\n  \"a\": 1,\n  \"model\": \"claude-x\",\n  \"z\": 2\n}"},
      {"new nested key creates env at the end",
       "{\n  \"a\": 1\n}",
       {.set = {{{"env", "ANTHROPIC_BASE_URL"}, "https://r"}}},
       "{\n  \"a\": 1,\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://r\"\n  }\n}"},
      {"strings keep their escapes", R"({"s":"\u00e9\/\u001F\"\\\ud83d\ude00"})", kSetModel,
       R"({"s":"\u00e9\/\u001F\"\\\ud83d\ude00",)"
       "\n  \"model\": \"claude-x\"\n}"},
      {"repeated names the patch does not own stay", R"({"a":1,"b":2,"a":3})", kSetModel,
       "{\"a\":1,\"b\":2,\"a\":3,\n  \"model\": \"claude-x\"\n}"},
      {"empty containers stay on one line", "{\n  \"a\": {},\n  \"b\": []\n}", JsonPatch{},
       "{\n  \"a\": {},\n  \"b\": []\n}"},
      {"lone carriage return is not a line break", "{\"a\":1,\r\"b\":2}", kSetModel,
       "{\"a\":1,\r\"b\":2,\n\"model\": \"claude-x\"\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.patch, c.live), c.expected) << c.name;
}

TEST(JsonPatcher, UntouchedNumbersKeepTheirExactText) {
  const std::vector<std::string> numbers = {
      "123456789012345678901234",
      "-0",
      "1.0",
      "1e2",
      "1E+2",
      "-0.0",
      "0.10",
      "1.5E3",
      "18446744073709551616",
      "-9223372036854775809",
      "1e-400",
      "2.5e-1",
      "0",
      "-12",
      "12345678901234567890",
  };
  for (const std::string& number : numbers) {
    const std::string live = "{\n  \"n\": " + number + ",\n  \"list\": [" + number + ", {\"deep\": " + number + "}]\n}";
    EXPECT_EQ(outcome(kSetModel, live), live.substr(0, live.size() - 2) + ",\n  \"model\": \"claude-x\"\n}") << number;
  }
}

TEST(JsonPatcher, ANumberThePatchAssignsIsWrittenInItsOwnFormUnlessTheFileHoldsItAlready) {
  const JsonPatch patch{.set = {{{"n"}, 100.0}, {{"m"}, -0}, {{"k"}, 250.0}, {{"j"}, 7}}};
  EXPECT_EQ(outcome(patch, "{\"n\": 1e2, \"m\": -0, \"k\": 1e2, \"j\": 7.5}"),
            "{\"n\": 1e2, \"m\": -0, \"k\": 250.0, \"j\": 7}");
}

TEST(JsonPatcher, ASyntaxErrorNamesPositionAndKindButNoTextOfTheFile) {
  const std::vector<std::string> files = {
      "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"sk-live-SECRET\\q\"}}",
      "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"sk-live-SECRET\u0001\"}}",
      "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": sk-live-SECRET}}",
      "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"sk-live-SECRET",
      "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": 1e999999}}",
  };
  for (const std::string& file : files) {
    const LiveResult result = kSetModel.apply(kFile, file);
    ASSERT_FALSE(result) << file;
    const std::string message = result.error().display();
    const std::string description = message.substr(message.find("）: ") + std::string("）: ").size());
    EXPECT_EQ(testing::file_text_in(description, file), std::nullopt) << message;
  }
}

TEST(JsonPatcher, RefusesWhatItCannotKeep) {
  const std::string where = "无法解析 /Users/u/.claude/settings.json（第 ";
  const std::string root = "/Users/u/.claude/settings.json 里的 <root> 不是对象，为避免覆盖你的配置，没有写入";
  const std::vector<Case> cases = {
      {"line comment", "{\n  // c\n  \"a\": 1\n}", kSetModel,
       where + "2 行第 3 列）: syntax error while parsing object key - invalid literal; expected string literal"},
      {"block comment", "{\"a\": 1 /* c */}", kSetModel,
       where + "1 行第 9 列）: syntax error while parsing object - invalid literal; expected '}'"},
      {"trailing comma", "{\"a\": 1,}", kSetModel,
       where + "1 行第 9 列）: syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"truncated", "{\"a\": ", kSetModel,
       where + "1 行第 7 列）: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
               "literal"},
      {"two root values", "{} {}", kSetModel,
       where + "1 行第 4 列）: syntax error while parsing value - unexpected '{'; expected end of input"},
      {"not UTF-8", "{\n \"a\": \"\xFF\"}", kSetModel, where + "2 行第 8 列）: 不是 UTF-8 文本"},
      {"NUL byte", std::string("{}\0", 3), kSetModel, where + "1 行第 3 列）: NUL byte"},
      {"second byte-order mark", kBom + kBom + "{}", kSetModel, where + "1 行第 1 列）: byte-order mark"},
      {"number out of range", "{\"a\": -1e400}", kSetModel, where + "1 行第 7 列）: number overflow"},
      {"nested too deep", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}", kSetModel,
       where + "1 行第 517 列）: nesting deeper than 512 levels"},
      {"array root", "[1, 2]", kSetModel, root},
      {"string root", "\"s\"", kSetModel, root},
      {"number root", "42", kSetModel, root},
      {"true root", "true", kSetModel, root},
      {"false root", "false", kSetModel, root},
      {"null root", "null", kSetModel, root},
      {"writer failure",
       "{}",
       {.set = {{{"model"}, std::string("\xFF")}}},
       "IO 错误: /Users/u/.claude/settings.json: invalid UTF-8 text in a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.patch, c.live), c.expected) << c.name;
}

TEST(JsonPatcher, DetectsTheStyleOfAText) {
  EXPECT_EQ(detect_style("{}"), (JsonStyle{"  ", false}));
  EXPECT_EQ(detect_style("{}", "    "), (JsonStyle{"    ", false}));
  EXPECT_EQ(detect_style("{\n    \"a\": 1\n}\n"), (JsonStyle{"    ", false}));
  EXPECT_EQ(detect_style("{\r\n\t\"a\": 1\r\n}"), (JsonStyle{"\t", true}));
  EXPECT_EQ(detect_style("{\n \t\"a\":\n\t\t[1]}"), (JsonStyle{"\t\t", false}));
  EXPECT_EQ(detect_style("{\"a\":\n  1}\r"), (JsonStyle{"  ", false}));
  EXPECT_EQ(detect_style("{\"a\":1,\r  \"b\":\n\r\t2}"), (JsonStyle{"  ", false}));
  // In a file with comments, a comment's indentation says nothing about the members'.
  EXPECT_EQ(detect_style("{\n /* a\n    b */\n\t\"a\": 1\n}"), (JsonStyle{"\t", false}));
  EXPECT_EQ(detect_style("{\n  // a\n\t\"a\": 1\n}"), (JsonStyle{"\t", false}));
}

TEST(JsonPatcher, KeepsAClaudeSettingsFileInItsOwnStyle) {
  const JsonPatch patch{.prune = {{KeyPath(), [](std::string_view n) { return n == "apiKeyHelper" || n == "model"; }},
                                  {KeyPath{"env"}, [](std::string_view n) { return n.starts_with("ANTHROPIC_"); }}},
                        .set = {{{"model"}, "relay-model"},
                                {{"availableModels"}, parsed(R"(["relay-model","other"])")},
                                {{"env", "ANTHROPIC_BASE_URL"}, "https://relay.example"},
                                {{"env", "ANTHROPIC_AUTH_TOKEN"}, "sk-test"}}};
  const LiveResult result = patch.apply(kFile, read_fixture("settings-tabs-crlf-bom.json"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, read_fixture("settings-tabs-crlf-bom.expected.json"));
}

struct WrittenStyle {
  std::string indent;
  bool final_newline;
  bool crlf;
  bool bom;
};

// `document` pretty-printed in a file's own style.
std::string styled(const JsonValue& document, const WrittenStyle& style) {
  std::string text = *::zenvra::json::write_pretty(document, style.indent);
  if (style.final_newline) text += '\n';
  std::string bytes = style.bom ? kBom : "";
  for (const char c : text) {
    if (c == '\n' && style.crlf) bytes += '\r';
    bytes += c;
  }
  return bytes;
}

JsonValue random_value(std::mt19937& random, int depth) {
  switch (random() % (depth > 3 ? 4 : 6)) {
    case 0: return static_cast<int>(random() % 2000) - 1000;
    case 1: return "s" + std::to_string(random() % 100) + (random() % 3 == 0 ? "\n\"é" : "");
    case 2: return random() % 2 == 0;
    case 3: return static_cast<double>(random() % 1000) / 8.0;
    case 4: {
      JsonValue array = JsonValue::array();
      for (unsigned i = random() % 4; i > 0; --i) array.push_back(random_value(random, depth + 1));
      return array;
    }
    default: {
      JsonValue object = JsonValue::object();
      for (unsigned i = random() % 5; i > 0; --i)
        object["k" + std::to_string(random() % 50)] = random_value(random, depth + 1);
      return object;
    }
  }
}

// For files already written in their own style, setting one existing root key
// changes the bytes of that value and nothing else.
TEST(JsonPatcher, SettingAnExistingKeyChangesOnlyThatValuesBytes) {
  std::mt19937 random(4242);
  const std::vector<std::string> units = {"  ", "    ", "\t", " "};
  for (int round = 0; round < 300; ++round) {
    JsonValue document = JsonValue::object();
    for (unsigned i = 1 + random() % 8; i > 0; --i)
      document["r" + std::to_string(random() % 12)] = random_value(random, 1);
    const WrittenStyle style{units[random() % units.size()], random() % 2 == 0, random() % 2 == 0, random() % 2 == 0};
    const std::string before = styled(document, style);
    auto it = document.begin();
    std::advance(it, random() % document.size());
    const std::string key = it.key();
    const JsonValue replacement = random_value(random, 1);

    JsonValue marked = document;
    marked[key] = "@@marker@@";
    const std::string around = styled(marked, style);
    const std::size_t start = around.find("\"@@marker@@\"");
    const std::string head = around.substr(0, start);
    const std::string tail = around.substr(start + std::string("\"@@marker@@\"").size());

    const LiveResult after = JsonPatch{.set = {{{key}, replacement}}}.apply(kFile, before);
    ASSERT_TRUE(after) << before;
    ASSERT_TRUE(before.starts_with(head) && before.ends_with(tail)) << before;
    EXPECT_TRUE(after->starts_with(head)) << *after;
    EXPECT_TRUE(after->ends_with(tail)) << *after;
    EXPECT_EQ(*JsonPatch{}.apply(kFile, before), before);
  }
}

}  // namespace
}  // namespace zenvra::patch::json_edit
