/*
 * Checks what a patch means for a document rather than how the bytes are laid out. The first tests
 * cover the parts that patching builds on: key paths, error texts and the decoding of live bytes.
 * The rule tests then apply a `JsonPatch` that prunes, removes and sets, and compare the result in
 * compact form, so the order of keys counts but white space doesn't. A refused edit yields an
 * error and no content, while a path that names no key ends the process.
 */
#include "patch/patch.hpp"

#include <gtest/gtest.h>

#include "patch/json_members.hpp"

namespace zenvra::patch {
namespace {

using json_edit::JsonPatch;

const fs::path kFile = "/home/u/.claude/settings.json";

JsonValue parsed(std::string_view text) { return *::zenvra::json::parse(text); }

bool starts_with_anthropic(std::string_view name) { return name.starts_with("ANTHROPIC_"); }
// Accepts every name, so a prune rule using it empties its container of all keys that the patch
// doesn't also set.
bool any_name(std::string_view) { return true; }

TEST(KeyPath, DisplaysRootAndDottedNamesWithoutQuoting) {
  EXPECT_EQ(KeyPath().display(), "<root>");
  EXPECT_EQ((KeyPath{"env", "ANTHROPIC_BASE_URL"}).display(), "env.ANTHROPIC_BASE_URL");
  EXPECT_EQ((KeyPath{"model_providers", "zenvra-connect"}).display(), "model_providers.zenvra-connect");
  EXPECT_EQ((KeyPath{"a.b", "c d"}).display(), "a.b.c d");
  EXPECT_EQ((KeyPath{"", "x"}).display(), ".x");
}

TEST(KeyPath, ChildLeavesTheReceiverUnchanged) {
  const KeyPath env{"env"};
  const KeyPath child = env.child("ANTHROPIC_AUTH_TOKEN");
  EXPECT_EQ(env, (KeyPath{"env"}));
  EXPECT_EQ(child, (KeyPath{"env", "ANTHROPIC_AUTH_TOKEN"}));
  EXPECT_EQ(KeyPath().child("model"), (KeyPath{"model"}));
  // `parent` undoes `child`, and `last` gives the name that was added.
  EXPECT_EQ(child.parent(), env);
  EXPECT_EQ(child.last(), "ANTHROPIC_AUTH_TOKEN");
}

TEST(LiveWriteError, DisplaysEachVariantExactly) {
  EXPECT_EQ(LiveWriteError(LiveWriteError::Parse{kFile, 3, 7, "expected value"}).display(),
            "无法解析 /home/u/.claude/settings.json（第 3 行第 7 列）: expected value");
  // The word for the expected container is part of the error, so one variant serves objects here
  // and tables below.
  EXPECT_EQ(LiveWriteError(LiveWriteError::NotContainer{kFile, KeyPath{"env"}, "对象"}).display(),
            "/home/u/.claude/settings.json 里的 env 不是对象，为避免覆盖你的配置，没有写入");
  EXPECT_EQ(LiveWriteError(LiveWriteError::NotContainer{"/c/config.toml", KeyPath(), "表"}).display(),
            "/c/config.toml 里的 <root> 不是表，为避免覆盖你的配置，没有写入");
  EXPECT_EQ(LiveWriteError(LiveWriteError::Io{kFile, "disk full"}).display(),
            "IO 错误: /home/u/.claude/settings.json: disk full");
  // A path may hold bytes that aren't UTF-8. The display text replaces such a byte with U+FFFD and
  // so stays valid UTF-8.
  EXPECT_EQ(LiveWriteError(LiveWriteError::Io{fs::path("/h/\xFF.json"), "x"}).display(),
            "IO 错误: /h/\xEF\xBF\xBD.json: x");
}

TEST(DecodeLiveText, ReturnsValidTextUnchangedByteOrderMarkIncluded) {
  // The mark is left in the text; decoding only validates and doesn't strip anything.
  EXPECT_EQ(*decode_live_text(kFile, "\xEF\xBB\xBF{\"é\":1}"), "\xEF\xBB\xBF{\"é\":1}");
  EXPECT_EQ(*decode_live_text(kFile, ""), "");
}

TEST(DecodeLiveText, PointsAtTheFirstBadByte) {
  struct Case {
    std::string bytes;
    std::size_t line;
    std::size_t column;
  };
  // Columns count characters, not bytes: `é` takes two bytes, yet the surrogate after it is at
  // column 2. A broken sequence is reported at its first byte, even when the fault shows later: in
  // `\xC3(` the position is that of `\xC3`, and for a sequence cut off by the end of the text it
  // is where the sequence starts.
  const std::vector<Case> cases = {
      {"{\n\"a\":1,\nxx\xFF", 3, 3}, {"\xC3(", 1, 1},  // truncated two-byte sequence
      {"ab\xE0\x80\xAF", 1, 3},                        // overlong
      {"é\xED\xA0\x80", 1, 2},                         // UTF-8 encoded surrogate
      {"\xF4\x90\x80\x80", 1, 1},                      // beyond U+10FFFF
      {"x\n\xE4\xB8", 2, 1},                           // cut off at the end
  };
  for (const Case& c : cases) {
    const auto decoded = decode_live_text(kFile, c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().display(), "无法解析 /home/u/.claude/settings.json（第 " + std::to_string(c.line) +
                                             " 行第 " + std::to_string(c.column) + " 列）: 不是 UTF-8 文本");
  }
}

TEST(SetPaths, CollectsTheFullPathOfEverySetEntry) {
  const JsonPatch patch{.set = {{{"model"}, "m"}, {{"env", "A"}, "a"}, {{"model"}, "n"}}};
  // Two entries set `model`, but the result is a set, so three entries give two paths.
  EXPECT_EQ(set_paths(patch), (std::set<KeyPath>{KeyPath{"model"}, KeyPath{"env", "A"}}));
}

struct RuleCase {
  std::string name;
  std::string live;
  JsonPatch patch;
  std::string expected;  // compact form of the patched document, or the error's display text
};

TEST(PatchRules, PruneRemoveSetInOrder) {
  // A name that a rule deletes but the patch also sets is left in place for the set step, so
  // `ANTHROPIC_BASE_URL` stays first while `ANTHROPIC_MODEL` goes and the new token is appended.
  // Missing containers are no error when pruning or removing, and are created when setting. A
  // value of another type on the way, `null` included, is refused, and the error names the path up
  // to that value: setting `a.b.c` in `{"a":{"b":[1]}}` reports `a.b`. In the last row `x` and `y`
  // are handled before `env` fails, yet only the error comes back.
  const std::vector<RuleCase> cases = {
      {"prune container missing changes nothing", R"({"a":1})", {.prune = {{KeyPath{"env"}, any_name}}}, R"({"a":1})"},
      {"prune keeps the order of the remaining keys",
       R"({"env":{"ANTHROPIC_X":1,"MY":2,"ANTHROPIC_Y":3,"Z":4}})",
       {.prune = {{KeyPath{"env"}, starts_with_anthropic}}},
       R"({"env":{"MY":2,"Z":4}})"},
      {"pruned and set keeps its place with the new value",
       R"({"env":{"ANTHROPIC_BASE_URL":"old","MY_VAR":"v","ANTHROPIC_MODEL":"m"}})",
       {.prune = {{KeyPath{"env"}, starts_with_anthropic}},
        .set = {{{"env", "ANTHROPIC_BASE_URL"}, "new"}, {{"env", "ANTHROPIC_AUTH_TOKEN"}, "k"}}},
       R"({"env":{"ANTHROPIC_BASE_URL":"new","MY_VAR":"v","ANTHROPIC_AUTH_TOKEN":"k"}})"},
      {"root prune",
       R"({"apiKey":1,"keep":2,"model":"old"})",
       {.prune = {{KeyPath(), [](std::string_view n) { return n == "apiKey" || n == "model"; }}},
        .set = {{{"model"}, "m"}}},
       R"({"keep":2,"model":"m"})"},
      {"remove also in set is skipped",
       R"({"a":1,"b":2})",
       {.remove = {{"a"}}, .set = {{{"a"}, 9}}},
       R"({"a":9,"b":2})"},
      {"remove deletes and keeps order", R"({"a":1,"b":2,"c":3})", {.remove = {{"b"}, {"zz"}}}, R"({"a":1,"c":3})"},
      {"remove below a missing key is silent", R"({"a":1})", {.remove = {{"x", "y", "z"}}}, R"({"a":1})"},
      {"set creates missing containers at the end",
       R"({"a":1})",
       {.set = {{{"x", "y", "z"}, true}}},
       R"({"a":1,"x":{"y":{"z":true}}})"},
      {"set replaces in place and appends new keys",
       R"({"a":1,"model":"old","b":2})",
       {.set = {{{"model"}, "new"}, {{"c"}, 3}}},
       R"({"a":1,"model":"new","b":2,"c":3})"},
      {"set replaces a whole object value",
       R"({"modelPicker":{"x":1,"y":2},"z":0})",
       {.set = {{{"modelPicker"}, parsed(R"({"replaceBuiltInOptions":true,"options":[]})")}}},
       R"({"modelPicker":{"replaceBuiltInOptions":true,"options":[]},"z":0})"},
      {"later set entries win", R"({})", {.set = {{{"a"}, 1}, {{"a"}, 2}}}, R"({"a":2})"},
      {"prune rules apply in order",
       R"({"env":{"A":1,"B":2}})",
       {.prune = {{KeyPath{"env"}, [](std::string_view n) { return n == "A"; }}, {KeyPath(), any_name}}},
       R"({})"},
      {"set below a string",
       R"({"env":"oops"})",
       {.set = {{{"env", "ANTHROPIC_BASE_URL"}, "u"}}},
       "/home/u/.claude/settings.json 里的 env 不是对象，为避免覆盖你的配置，没有写入"},
      {"set below a deeper non-object names the full path to it",
       R"({"a":{"b":[1]}})",
       {.set = {{{"a", "b", "c"}, 1}}},
       "/home/u/.claude/settings.json 里的 a.b 不是对象，为避免覆盖你的配置，没有写入"},
      {"prune container that is an array",
       R"({"env":[]})",
       {.prune = {{KeyPath{"env"}, any_name}}},
       "/home/u/.claude/settings.json 里的 env 不是对象，为避免覆盖你的配置，没有写入"},
      {"prune walk through a number",
       R"({"a":5})",
       {.prune = {{KeyPath{"a", "b"}, any_name}}},
       "/home/u/.claude/settings.json 里的 a 不是对象，为避免覆盖你的配置，没有写入"},
      {"remove with a parent that is not an object",
       R"({"a":{"b":null}})",
       {.remove = {{"a", "b", "c"}}},
       "/home/u/.claude/settings.json 里的 a.b 不是对象，为避免覆盖你的配置，没有写入"},
      {"an error after successful edits yields no content",
       R"({"x":1,"env":"s"})",
       {.remove = {{"x"}}, .set = {{{"y"}, 1}, {{"env", "K"}, "v"}}},
       "/home/u/.claude/settings.json 里的 env 不是对象，为避免覆盖你的配置，没有写入"},
  };
  for (const RuleCase& c : cases) {
    const LiveResult result = c.patch.apply(kFile, c.live);
    // Parsing and dumping again removes the layout, so rows needn't know about indentation or line
    // ends.
    const std::string got =
        result ? ::zenvra::json::dump_compact(*::zenvra::json::parse(*result)) : result.error().display();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(PatchRules, ApplyingDoesNotChangeThePatch) {
  const JsonPatch patch{.prune = {{KeyPath(), any_name}}, .set = {{{"a", "b"}, parsed(R"({"c":[1]})")}}};
  const LiveResult first = patch.apply(kFile, R"({"x":1})");
  // Applying the same patch twice to the same input shows that the first call left no trace in it,
  // for example by moving a value out into the document.
  const LiveResult second = patch.apply(kFile, R"({"x":1})");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(patch.set.front().value, parsed(R"({"c":[1]})"));
}

// Google Test runs suites whose names end in `DeathTest` before the others, as forking is more
// reliable before threads exist.
TEST(PatchRulesDeathTest, PathsWithoutNamesAreAProgrammingError) {
  // The root path is valid as a prune container but not for a set or remove entry. Such an entry
  // aborts instead of returning a `LiveWriteError`, even when there is no file.
  const JsonPatch empty_set{.set = {{KeyPath(), 1}}};
  // The statement runs in a child process, so the abort doesn't end the test run.
  EXPECT_DEATH((void)empty_set.apply(kFile, std::nullopt), "patch paths must name a key, not the document root");
  const JsonPatch empty_remove{.remove = {KeyPath()}};
  EXPECT_DEATH((void)empty_remove.apply(kFile, std::nullopt), "patch paths must name a key, not the document root");
}

}  // namespace
}  // namespace zenvra::patch
