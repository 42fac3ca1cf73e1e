/*
 * Checks JSON patching byte by byte: edits are applied to the bytes of a settings file, and the
 * result must be exactly the new bytes or the exact error text. Table tests send their rows
 * through `outcome`, which folds success and failure into one string. Random tests build documents
 * from fixed seeds, edit one root value and compare what surrounds it with the original. The
 * strict JSON tests come first; the `JsonPatcherWithComments` ones allow comments and use the
 * `jsonc` scanner and tree to find what an edit had to keep.
 */
#include "patch/json_members.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/jsonc.hpp"
#include "support/file_text_leak.hpp"
#include "support/fixtures.hpp"

namespace zenvra::patch::json_edit {
namespace {

// The live bytes are passed beside this path, and expected error texts spell it out, so changing
// it means changing those strings too.
const fs::path kFile = "/Users/u/.claude/settings.json";
// A string of its own so that rows can join it with `+`: a hex escape written directly before a
// letter such as `a` would absorb that letter.
const std::string kBom = "\xEF\xBB\xBF";

// Dereferences the parse result without a check, so the text must be valid JSON.
JsonValue parsed(std::string_view text) { return *::zenvra::json::parse(text); }

const testing::FixtureReader read_fixture("patch");

const JsonPatch kSetModel{.set = {{{"model"}, "claude-x"}}};

struct Case {
  std::string name;
  // `nullopt` stands for no file, a different input from an empty string, though both are patched
  // as an empty object.
  std::optional<std::string> live;
  JsonPatch patch;
  std::string expected;  // the new bytes, or the error's display text
};

// As errors land in the same string as bytes, a row that expects bytes but is refused prints the
// reason in its failure message.
std::string outcome(const JsonPatch& patch, const std::optional<std::string>& live) {
  const LiveResult result = patch.apply(kFile, live ? LiveBytes(*live) : std::nullopt);
  return result ? *result : result.error().display();
}

TEST(JsonPatcher, ReadsStylesAndWritesThemBack) {
  // What an absent, empty or blank file turns into: a new object with two-space indentation, `\n`
  // line ends and no final newline. The blank text itself is dropped, even its `\r\n`; only a
  // byte-order mark survives in front.
  const std::string model = "{\n  \"model\": \"claude-x\"\n}";
  // The indentation unit comes from the first usable line after the first one; blank, unindented
  // and mixed tab-and-space lines are skipped. Placement is a separate matter: a new member lines
  // up with its siblings, and a closing brace that must move to its own line lines up with the
  // line its object starts on. In the mixed row, `"a"` sits behind tab and space, so the unit is
  // the two spaces before `"b"`; `"c"` gets two spaces and the brace gets tab and space. A
  // one-line file has no usable line and falls back to two spaces.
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

// Untouched numbers must be copied as text, because a trip through a numeric type would alter
// them: 18446744073709551616 is one more than an unsigned 64-bit integer holds, 1e-400 is too
// small for a double, and 1E+2 would come back in another spelling.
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
    // The number stands as a member, as an array element and inside an object in that array, so
    // copying is checked at each depth.
    const std::string live = "{\n  \"n\": " + number + ",\n  \"list\": [" + number + ", {\"deep\": " + number + "}]\n}";
    // The last two bytes of `live` are `\n}`. Cutting them leaves everything up to `]`, where the
    // comma and the new member have to follow.
    EXPECT_EQ(outcome(kSetModel, live), live.substr(0, live.size() - 2) + ",\n  \"model\": \"claude-x\"\n}") << number;
  }
}

TEST(JsonPatcher, ANumberThePatchAssignsIsWrittenInItsOwnFormUnlessTheFileHoldsItAlready) {
  // The comparison is by value. 100.0 equals the file's `1e2`, and the C++ integer `-0` is plain
  // zero and equals the file's `-0`, so both keep the file's spelling. 250.0 and 7 differ from
  // `1e2` and `7.5`, so they are written in the patch's own form.
  const JsonPatch patch{.set = {{{"n"}, 100.0}, {{"m"}, -0}, {{"k"}, 250.0}, {{"j"}, 7}}};
  EXPECT_EQ(outcome(patch, "{\"n\": 1e2, \"m\": -0, \"k\": 1e2, \"j\": 7.5}"),
            "{\"n\": 1e2, \"m\": -0, \"k\": 250.0, \"j\": 7}");
}

// Settings hold auth tokens, and parsers often quote the last token they read. Each file here
// breaks inside or right at the token's value: a bad escape, a control character, missing quotes,
// a missing end and an overflowing number.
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
    // Everything up to `）: ` is the path and position, which may be shown; only the description
    // after it is compared with the file.
    const std::string description = message.substr(message.find("）: ") + std::string("）: ").size());
    EXPECT_EQ(testing::file_text_in(description, file), std::nullopt) << message;
  }
}

TEST(JsonPatcher, RefusesWhatItCannotKeep) {
  // Ends just before the line number, so that each row supplies its own position.
  const std::string where = "无法解析 /Users/u/.claude/settings.json（第 ";
  const std::string root = "/Users/u/.claude/settings.json 里的 <root> 不是对象，为避免覆盖你的配置，没有写入";
  // Lines and columns count from 1 and point at the offending character, or one past the end when
  // the text is cut short: `{"a": ` has six characters and reports column 7. The depth row has
  // five characters before the first bracket and the object is level 1, so the 512th bracket opens
  // level 513 at column 5 + 512 = 517. A leading byte-order mark isn't counted, hence column 1 for
  // a second one. In the writer row the file is valid and the patch value isn't, so the error
  // carries no position.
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
  // The fields are the indentation unit and whether lines end in `\r\n`. With nothing to detect,
  // the unit is two spaces or the fallback given as second argument.
  EXPECT_EQ(detect_style("{}"), (JsonStyle{"  ", false}));
  EXPECT_EQ(detect_style("{}", "    "), (JsonStyle{"    ", false}));
  EXPECT_EQ(detect_style("{\n    \"a\": 1\n}\n"), (JsonStyle{"    ", false}));
  EXPECT_EQ(detect_style("{\r\n\t\"a\": 1\r\n}"), (JsonStyle{"\t", true}));
  // The line with space and tab is skipped and the next one counts. Its whole run of two tabs
  // becomes the unit; it isn't divided by nesting depth.
  EXPECT_EQ(detect_style("{\n \t\"a\":\n\t\t[1]}"), (JsonStyle{"\t\t", false}));
  EXPECT_EQ(detect_style("{\"a\":\n  1}\r"), (JsonStyle{"  ", false}));
  // `\n\r` is not a `\r\n` line end, and the tab behind the `\r` isn't taken as indentation.
  EXPECT_EQ(detect_style("{\"a\":1,\r  \"b\":\n\r\t2}"), (JsonStyle{"  ", false}));
  // In a file with comments, a comment's indentation says nothing about the members'.
  EXPECT_EQ(detect_style("{\n /* a\n    b */\n\t\"a\": 1\n}"), (JsonStyle{"\t", false}));
  EXPECT_EQ(detect_style("{\n  // a\n\t\"a\": 1\n}"), (JsonStyle{"\t", false}));
}

TEST(JsonPatcher, KeepsAClaudeSettingsFileInItsOwnStyle) {
  // `model` and the `ANTHROPIC_` names are matched by a prune rule and also set. Such a key isn't
  // deleted and added again: if the file has it, it stays where it is and takes the new value,
  // which the byte comparison below depends on.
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
  // Added before the loop so that the final newline also becomes `\r\n` when `crlf` is set.
  if (style.final_newline) text += '\n';
  std::string bytes = style.bom ? kBom : "";
  for (const char c : text) {
    // Line breaks inside JSON strings are written as escapes, so a raw `\n` here is layout and can
    // be widened without touching a value.
    if (c == '\n' && style.crlf) bytes += '\r';
    bytes += c;
  }
  return bytes;
}

JsonValue random_value(std::mt19937& random, int depth) {
  // Beyond depth 3 only the four scalar cases can be drawn, which ends the recursion. Starting
  // from depth 1, containers nest at most three deep.
  switch (random() % (depth > 3 ? 4 : 6)) {
    case 0: return static_cast<int>(random() % 2000) - 1000;
    case 1: return "s" + std::to_string(random() % 100) + (random() % 3 == 0 ? "\n\"é" : "");
    case 2: return random() % 2 == 0;
    // Eighths have an exact binary form, so these doubles aren't rounded when written and read
    // back.
    case 3: return static_cast<double>(random() % 1000) / 8.0;
    case 4: {
      JsonValue array = JsonValue::array();
      for (unsigned i = random() % 4; i > 0; --i) array.push_back(random_value(random, depth + 1));
      return array;
    }
    default: {
      JsonValue object = JsonValue::object();
      // Names can repeat and then overwrite, so the object may end up with fewer members than
      // draws.
      for (unsigned i = random() % 5; i > 0; --i)
        object["k" + std::to_string(random() % 50)] = random_value(random, depth + 1);
      return object;
    }
  }
}

// For files already written in their own style, setting one existing root key
// changes the bytes of that value and nothing else.
TEST(JsonPatcher, SettingAnExistingKeyChangesOnlyThatValuesBytes) {
  // The standard fixes the sequence `mt19937` gives for a seed. Draws are reduced with `%` because
  // the results of the standard distributions may differ between libraries.
  std::mt19937 random(4242);
  const std::vector<std::string> units = {"  ", "    ", "\t", " "};
  for (int round = 0; round < 300; ++round) {
    JsonValue document = JsonValue::object();
    // At least one draw is made, so the document is never empty and the modulo by its size further
    // down never divides by zero.
    for (unsigned i = 1 + random() % 8; i > 0; --i)
      document["r" + std::to_string(random() % 12)] = random_value(random, 1);
    const WrittenStyle style{units[random() % units.size()], random() % 2 == 0, random() % 2 == 0, random() % 2 == 0};
    const std::string before = styled(document, style);
    auto it = document.begin();
    std::advance(it, random() % document.size());
    const std::string key = it.key();
    const JsonValue replacement = random_value(random, 1);

    // Writing the same document with a marker in place of the chosen value shows which bytes
    // belong to the surroundings. `head` and `tail` are the text on either side of the marker,
    // quotes excluded.
    JsonValue marked = document;
    marked[key] = "@@marker@@";
    const std::string around = styled(marked, style);
    const std::size_t start = around.find("\"@@marker@@\"");
    const std::string head = around.substr(0, start);
    const std::string tail = around.substr(start + std::string("\"@@marker@@\"").size());

    const LiveResult after = JsonPatch{.set = {{{key}, replacement}}}.apply(kFile, before);
    ASSERT_TRUE(after) << before;
    // Confirms the split on the unedited file first; otherwise a failure below could come from the
    // marker method and not from the patch.
    ASSERT_TRUE(before.starts_with(head) && before.ends_with(tail)) << before;
    EXPECT_TRUE(after->starts_with(head)) << *after;
    EXPECT_TRUE(after->ends_with(tail)) << *after;
    // A patch without edits must give back the same bytes.
    EXPECT_EQ(*JsonPatch{}.apply(kFile, before), before);
  }
}

// An object inside an array, so the written value spans several depths and shows the indentation
// at each.
const JsonValue kList = parsed(R"([{"name":"A","value":"1"}])");

// The patcher as the VS Code settings use it: comments allowed, four spaces when the file shows none.
JsonPatch with_comments(std::string name, JsonValue value) {
  return JsonPatch{.set = {{KeyPath{std::move(name)}, std::move(value)}},
                   .syntax = JsonSyntax::WithComments,
                   .default_indent = "    "};
}

std::vector<std::string> comments(std::string_view text) {
  // Tokens are used instead of a text search, so `//` inside a string isn't taken for a comment.
  // The scanner also works on fragments, and callers pass it parts of documents.
  jsonc::Scanner scanner(text);
  std::vector<std::string> out;
  for (jsonc::Token token = scanner.next(); token.kind != jsonc::TokenKind::End; token = scanner.next()) {
    if (token.kind == jsonc::TokenKind::LineComment || token.kind == jsonc::TokenKind::BlockComment) {
      out.emplace_back(text.substr(token.offset, token.length));
    }
  }
  return out;
}

// Whether `part` appears in `whole` in the same order, others possibly between.
bool in_order(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& item : whole) {
    // Greedy matching: for part {a, b} and whole {a, x, b}, `at` goes 1, 1, 2 and ends at the size
    // of `part`. The bounds test must come first, since `at` may already be past the last item. An
    // empty part always matches.
    if (at < part.size() && item == part[at]) ++at;
  }
  return at == part.size();
}

struct EditCase {
  std::string name;
  std::string before;
  std::string after;
};

TEST(JsonPatcherWithComments, ReplacesOrAppendsARootPropertyKeepingEveryOtherByte) {
  const std::string key = "\"env\": ";
  // When a property is appended, the comma goes right after the last value, before its comment,
  // because a comma behind `// about b` would be part of the comment. An existing trailing comma
  // is reused, and an object holding only a comment needs none. Comments on the last value's line
  // stay with it, while `// later` on its own line ends up below the new property. Of two `env`
  // members the first is given the value and the second goes, along with its comma and the comment
  // inside it.
  const std::vector<EditCase> cases = {
      {"empty object", "{}",
       "{\n    \"env\": [\n        {\n            \"name\": \"A\",\n            \"value\": \"1\"\n"
       "        }\n    ]\n}"},
      {"empty object over two lines keeps its final newline", "{\n}\n",
       "{\n    \"env\": [\n        {\n            \"name\": \"A\",\n            \"value\": \"1\"\n        }\n    "
       "]\n}\n"},
      {"replace keeps the comment after the value", "{\n  \"a\": 1,\n  \"env\": [] // mine\n  , \"z\": 2\n}",
       "{\n  \"a\": 1,\n  \"env\": [\n    {\n      \"name\": \"A\",\n      \"value\": \"1\"\n    }\n  ] // mine\n"
       "  , \"z\": 2\n}"},
      {"a repeated name keeps its first place and loses the other", "{\"env\": 1, \"env\": /* x */ 2}",
       "{\"env\": [\n        {\n            \"name\": \"A\",\n            \"value\": \"1\"\n        }\n    ]}"},
      {"append after the last value's comment", "{\n\t\"a\": 1, // about a\n\t\"b\": 2 // about b\n}\n",
       "{\n\t\"a\": 1, // about a\n\t\"b\": 2, // about b\n\t\"env\": [\n\t\t{\n\t\t\t\"name\": \"A\",\n"
       "\t\t\t\"value\": \"1\"\n\t\t}\n\t]\n}\n"},
      {"append after a trailing comma and block comments",
       "{\r\n  \"b\": {\"c\": 1}, /* one */ /* two */\r\n  // later\r\n}",
       "{\r\n  \"b\": {\"c\": 1}, /* one */ /* two */\r\n  \"env\": [\r\n    {\r\n      \"name\": \"A\",\r\n"
       "      \"value\": \"1\"\r\n    }\r\n  ]\r\n  // later\r\n}"},
      {"append to a one-line object", "{\"a\": 1}",
       "{\"a\": 1,\n    \"env\": [\n        {\n            \"name\": \"A\",\n            \"value\": \"1\"\n        }\n"
       "    ]\n}"},
      {"append to an object whose only content is a comment", "{ // top\n}",
       "{ // top\n    \"env\": [\n        {\n            \"name\": \"A\",\n            \"value\": \"1\"\n        }\n"
       "    ]\n}"},
      {"nested names are not root properties", "\xEF\xBB\xBF{\n  \"x\": {\"env\": 0}\n}",
       "\xEF\xBB\xBF{\n  \"x\": {\"env\": 0},\n  \"env\": [\n    {\n      \"name\": \"A\",\n      \"value\": \"1\"\n"
       "    }\n  ]\n}"},
  };
  for (const EditCase& c : cases) EXPECT_EQ(outcome(with_comments("env", kList), c.before), c.after) << c.name;
}

TEST(JsonPatcherWithComments, RefusesANonObjectRootAndUnwritableText) {
  // A comment after the root changes nothing: the refusal reads the same as in strict mode.
  EXPECT_EQ(outcome(with_comments("env", kList), "[] // list"),
            "/Users/u/.claude/settings.json 里的 <root> 不是对象，为避免覆盖你的配置，没有写入");
  EXPECT_EQ(outcome(with_comments("env", JsonValue(std::string("\xFF"))), "{}"),
            "IO 错误: /Users/u/.claude/settings.json: invalid UTF-8 text in a string");
}

// Random JSONC documents with comments and trailing commas in random places.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::string document(const std::string& unit, const std::string& eol, bool with_target) {
    std::string out = gap(eol) + "{";
    // The target adds one to the count, so the modulo on the next line never divides by zero.
    // Without a target the index is -1, which no member matches.
    const int count = static_cast<int>(random_() % 5) + (with_target ? 1 : 0);
    const int target_at = with_target ? static_cast<int>(random_() % count) : -1;
    for (int i = 0; i < count; ++i) {
      // The line break after the gap is required: the previous member may end in a `//` comment,
      // which would otherwise swallow this name.
      out += gap(eol) + eol + unit;
      out += i == target_at ? "\"target\"" : "\"p" + std::to_string(i) + "\"";
      out += gap(eol) + ":" + " " + value(1) + gap(eol);
      // The comma is needed between members and optional after the last, giving trailing commas in
      // about half of the documents.
      if (i + 1 < count || random_() % 2 == 0) out += ",";
      out += same_line_comment();
    }
    return out + eol + gap(eol) + "}" + gap(eol);
  }

 private:
  // The `//` form doesn't end its line, so the caller has to add a line break before any further
  // syntax.
  std::string same_line_comment() {
    switch (random_() % 4) {
      case 0: return " // note " + std::to_string(random_() % 100);
      case 1: return " /* c */";
      default: return "";
    }
  }

  // Here the `//` form brings its own line break, so a gap can stand before any token.
  std::string gap(const std::string& eol) {
    switch (random_() % 6) {
      case 0: return " /* b" + std::to_string(random_() % 100) + " */ ";
      case 1: return " // l" + std::to_string(random_() % 100) + eol;
      case 2: return " ";
      default: return "";
    }
  }

  std::string value(int depth) {
    // Below depth 2 only scalars are drawn, so nesting stops at depth 3.
    switch (random_() % (depth > 2 ? 3 : 5)) {
      case 0: return std::to_string(static_cast<int>(random_() % 200) - 100);
      case 1: return "\"v\\u00e9" + std::to_string(random_() % 10) + "\"";
      case 2: return random_() % 2 ? "true" : "null";
      case 3: return "[" + value(depth + 1) + ", " + value(depth + 1) + (random_() % 2 ? "," : "") + "]";
      // A comment inside a value is lost when that value is replaced, which is why the test
      // collects comments only outside it.
      default: return "{\"k\": " + value(depth + 1) + " /* in */}";
    }
  }

  // Shared by all draws, so successive documents differ and a round depends on the calls before
  // it.
  std::mt19937 random_;
};

TEST(JsonPatcherWithComments, EditsKeepEveryCommentOutsideTheValueTheyReplace) {
  Generator generator(77);
  std::mt19937 random(78);
  const std::vector<std::string> units = {"  ", "    ", "\t"};
  for (int round = 0; round < 400; ++round) {
    // Splits the rounds between replacing an existing property and appending a new one.
    const bool has_target = random() % 2 == 0;
    const std::string eol = random() % 2 ? "\n" : "\r\n";
    const std::string before = generator.document(units[random() % units.size()], eol, has_target);
    const auto tree = jsonc::Tree::parse(before);
    ASSERT_TRUE(tree) << before;
    const JsonValue new_value = parsed(random() % 2 ? R"([{"name":"N","value":"V"},{"name":"M","value":"W"}])" : "[]");
    const LiveResult after = with_comments("target", new_value).apply(kFile, before);
    ASSERT_TRUE(after) << before;

    // The result reads as the old document with the one value changed.
    JsonValue expected = *jsonc::read(before);
    // Assigning changes an existing member in place and adds a new one at the end, as the patcher
    // does. Comparing the dumps therefore checks the order of members too.
    expected["target"] = new_value;
    const auto reread = jsonc::read(*after);
    ASSERT_TRUE(reread) << *after;
    EXPECT_EQ(::zenvra::json::dump_compact(*reread), ::zenvra::json::dump_compact(expected)) << *after;

    // Every comment outside the old value is still there, in order, and none shares a line
    // with an appended property.
    std::vector<std::string> kept = comments(before);
    if (has_target) {
      const auto target = std::find_if(tree->root().children.begin(), tree->root().children.end(),
                                       [](const jsonc::Node& p) { return p.name == "target"; });
      // `children[1]` is the value of the property. Its offset and length index into `before`, so
      // they are valid for slicing that text only.
      const jsonc::Node& old_value = target->children[1];
      kept = comments(before.substr(0, old_value.offset));
      // `comments` returns copies, so the temporary substring may be gone while the loop runs.
      for (std::string& c : comments(before.substr(old_value.offset + old_value.length))) kept.push_back(std::move(c));
      EXPECT_TRUE(before.starts_with(after->substr(0, old_value.offset))) << before << "\n=>\n" << *after;
    }
    // Others may stand between the kept comments, as this check makes no claim about those inside
    // the old value. An append replaces nothing, so the stricter comparison below requires the
    // exact list.
    EXPECT_TRUE(in_order(kept, comments(*after))) << before << "\n=>\n" << *after;
    if (!has_target) {
      EXPECT_EQ(comments(*after), kept) << before << "\n=>\n" << *after;
      const std::size_t key_at = after->find("\"target\"");
      // If no line break comes before the key, `npos + 1` wraps to 0, the start of the text.
      const std::size_t line_start = after->find_last_of("\r\n", key_at) + 1;
      const std::size_t line_end = after->find_first_of("\r\n", key_at);
      EXPECT_TRUE(comments(after->substr(line_start, line_end - line_start)).empty()) << *after;
    }
  }
}

}  // namespace
}  // namespace zenvra::patch::json_edit
