// The TOML patcher: input text → patch → exact output text (or exact error text).

#include "patch/toml_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/file_text_leak.hpp"

namespace zenvra::patch::toml_edit {
namespace {

// Feeds small TOML texts and a patch through the patcher and compares the entire result, so blank
// lines, comments, quoting, line breaks and key order are all part of what is checked. A patch is
// written as three brace lists in a fixed order: prune rules, removals, then assignments. Most
// tests go through `applied` for a text result or `refusal` for an error message, while two near
// the end call `parse` and `apply_to` directly. The path is a fixed label that has to reappear
// word for word in the error messages, and the text to patch is passed in beside it.
const fs::path kFile = "/home/u/.codex/config.toml";

// The argument must be valid JSON, since `value()` is taken without a check. A typo in a test
// literal therefore shows up here and not as a wrong patch result.
JsonValue json_of(std::string_view text) { return ::zenvra::json::parse(text).value(); }

// A path is a list of separate segments, so `{"model_providers", "zenvra-connect"}` is a key
// inside a table and nothing is split at dots. The value is given as JSON text, which is why a
// string needs its own quotes inside the raw literal.
Assignment<JsonValue> set(KeyPath path, std::string_view json) { return {std::move(path), json_of(json)}; }

// Reports a refused patch with its message but does not stop the test. The fallback "<error>" then
// fails the caller's comparison too, so a loop over cases goes on and still names the case.
// Callers may pass an optional string: the view made from it is used only during this call.
std::string applied(const TomlPatch& patch, std::optional<std::string_view> live) {
  const LiveResult result = patch.apply(kFile, live);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  return result.value_or("<error>");
}

// The reverse of `applied`: success is the failure here, and the unexpected output is printed.
// "<applied>" can match no expected message, so a patch that went through by mistake also fails
// the comparison at the caller.
std::string refusal(const TomlPatch& patch, std::optional<std::string_view> live) {
  const LiveResult result = patch.apply(kFile, live);
  EXPECT_FALSE(result.has_value()) << *result;
  return result ? "<applied>" : result.error().display();
}

// Member order matters, because the expected texts list the keys in this same order. The line
// break and indentation inside the raw string lie between JSON members and have no effect on the
// value.
const char* const kProvider =
    R"({"name": "Zenvra Zizadaz", "base_url": "https://relay.example/v1", "wire_api": "responses",
        "requires_openai_auth": true, "supports_websockets": false})";

// Filled by position in the tables below, so a new field belongs at the end or every case has to
// change. `name` is printed when a comparison fails and is the only hint at which row broke.
struct Case {
  std::string name;
  // `std::nullopt` stands for a file that does not exist and "" for one that is empty. Both are
  // tested, and both must give the same text.
  std::optional<std::string> live;
  TomlPatch patch;
  std::string expected;
};

// Placement follows from TOML itself: a key written after a header belongs to that header's table.
// New root keys therefore go after the last root key, before the first header and the comments
// above it. With `model = "m"`, an empty line, `# providers` and a header, both added keys land
// directly under `model`, and the empty line still separates them from the comment.
TEST(PatchToml, GivesExactTextForEachCase) {
  // Changing the kind of a value forces a move. From `v = 1` and `[t]`, setting `v` to a table and
  // `t` to a string gives `t = "now a string"`, an empty line, then `[v]`: a header left in the
  // place of `v` would claim the lines after it. TOML has no null, so a null assignment acts as a
  // removal, a null member is skipped, and `[1, null]` is written as `[1]`.
  const std::vector<Case> cases = {
      {"no file: assigned keys, then the new table after an empty line, without a header for its parent",
       std::nullopt,
       {{}, {}, {set({"model"}, R"("gpt-5")"), set({"model_providers", "zenvra-connect"}, R"({"name": "Z"})")}},
       "model = \"gpt-5\"\n\n[model_providers.zenvra-connect]\nname = \"Z\"\n"},
      {"an empty file is like no file",
       "",
       {{}, {}, {set({"model"}, R"("gpt-5")"), set({"model_providers", "zenvra-connect"}, R"({"name": "Z"})")}},
       "model = \"gpt-5\"\n\n[model_providers.zenvra-connect]\nname = \"Z\"\n"},
      {"a new table that opens the document has no empty line before it",
       std::nullopt,
       {{}, {}, {set({"t"}, R"({"a": 1, "b": [1.5, "x"], "c": {"d": true}})")}},
       "[t]\na = 1\nb = [1.5, \"x\"]\n\n[t.c]\nd = true\n"},
      {"a replaced value keeps its comment, its key text and its place",
       "# top\n  'model'   =   'old'   # chosen by hand\nother = 1\n",
       {{}, {}, {set({"model"}, R"("new")")}},
       "# top\n  'model'   =   \"new\"   # chosen by hand\nother = 1\n"},
      {"new root keys follow the root's keys, before the first header and its comments",
       "model = \"m\"\n\n# providers\n[model_providers.other]\nname = \"o\"\n",
       {{}, {}, {set({"web_search"}, R"("disabled")"), set({"cli_auth_credentials_store"}, R"("file")")}},
       "model = \"m\"\nweb_search = \"disabled\"\ncli_auth_credentials_store = \"file\"\n\n# providers\n"
       "[model_providers.other]\nname = \"o\"\n"},
      {"a replaced table keeps the comments above its header, its header line and its place; its old keys go",
       "[a]\nx = 1\n\n# ours\n[model_providers.zenvra-connect] # keep\nname = \"old\"\nextra = 1\n\n[z]\ny = 2\n",
       {{}, {}, {set({"model_providers", "zenvra-connect"}, kProvider)}},
       "[a]\nx = 1\n\n# ours\n[model_providers.zenvra-connect] # keep\nname = \"Zenvra Zizadaz\"\n"
       "base_url = \"https://relay.example/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"
       "supports_websockets = false\n\n[z]\ny = 2\n"},
      {"a table added under an existing parent comes after that parent's existing sub-tables",
       "[model_providers.a]\nname = \"a\"\n[profiles.p]\nmodel = \"m\"\n[model_providers.b]\nname = \"b\"\n",
       {{}, {}, {set({"model_providers", "zenvra-connect"}, R"({"name": "Z"})")}},
       "[model_providers.a]\nname = \"a\"\n[profiles.p]\nmodel = \"m\"\n[model_providers.b]\nname = \"b\"\n"
       "\n[model_providers.zenvra-connect]\nname = \"Z\"\n"},
      {"a table added to the root comes after all existing tables",
       "[b.x]\n[a]\n[b.y]\nk = 1\n",
       {{}, {}, {set({"c"}, R"({"k": 2})")}},
       "[b.x]\n[a]\n[b.y]\nk = 1\n\n[c]\nk = 2\n"},
      {"a sub-key below an inline table goes into it, and a table assigned there is inline too",
       "model_providers = { other = { name = \"o\" } }\n",
       {{}, {}, {set({"model_providers", "zenvra-connect"}, R"({"name": "Z", "flag": true})")}},
       "model_providers = { other = { name = \"o\" }, zenvra-connect = { name = \"Z\", flag = true } }\n"},
      {"a path through a missing key below an inline table creates an inline table",
       "p = {}\n",
       {{}, {}, {set({"p", "q", "r"}, R"("v")")}},
       "p = { q = { r = \"v\" } }\n"},
      {"a key set below a dotted-key table is written as a dotted key",
       "model_providers.other.name = \"o\"\nmodel = \"m\"\n",
       {{}, {}, {set({"model_providers", "other", "base_url"}, R"("u")")}},
       "model_providers.other.name = \"o\"\nmodel = \"m\"\nmodel_providers.other.base_url = \"u\"\n"},
      {"a key set in an implicit table gives that table its header where it stands",
       "[x]\n[agents.worker]\nk = 1\n",
       {{}, {}, {set({"agents", "enabled"}, "true")}},
       "[x]\n\n[agents]\nenabled = true\n[agents.worker]\nk = 1\n"},
      {"removals take the key and its line; missing keys and missing parents change nothing",
       "model_reasoning_effort = \"high\" # slow\nkeep = 1\n[agents]\ndefault_subagent_model = \"m\"\nmax = 2\n",
       {{},
        {{"model_reasoning_effort"},
         {"agents", "default_subagent_model"},
         {"memories", "extract_model"},
         {"review_model"}},
        {}},
       "keep = 1\n[agents]\nmax = 2\n"},
      {"removing a table takes its header, its keys and its sub-tables",
       "a = 1\n[t]\nx = 1\n[t.sub]\ny = 2\n[u]\nz = 3\n",
       {{}, {{"t"}}, {}},
       "a = 1\n[u]\nz = 3\n"},
      {"a key both removed and set keeps its place and gets the new value",
       "model_catalog_json = \"/old.json\" # note\nmodel = \"m\"\n",
       {{}, {{"model_catalog_json"}}, {set({"model_catalog_json"}, R"("/new.json")")}},
       "model_catalog_json = \"/new.json\" # note\nmodel = \"m\"\n"},
      {"prune deletes matching keys except those that are set, in a missing container it does nothing",
       "env_a = 1\nkeep = 2\nenv_b = 3\n[t]\nenv_c = 4\n",
       {{PruneRule{{}, [](std::string_view name) { return name.starts_with("env_"); }},
         PruneRule{{"missing"}, [](std::string_view) { return true; }}},
        {},
        {set({"env_b"}, "30")}},
       "keep = 2\nenv_b = 30\n[t]\nenv_c = 4\n"},
      {"a value replaced by a table becomes a table after the others; a table replaced by a value a root key",
       "v = 1\n[t]\nx = 1\n",
       {{}, {}, {set({"v"}, R"({"k": 1})"), set({"t"}, R"("now a string")")}},
       "t = \"now a string\"\n\n[v]\nk = 1\n"},
      {"a last line without a line break gets one before what follows",
       "model = \"m\"",
       {{}, {}, {set({"web_search"}, R"("disabled")")}},
       "model = \"m\"\nweb_search = \"disabled\"\n"},
      {"strings that need escapes are written as escaped basic strings",
       std::nullopt,
       {{}, {}, {set({"p"}, R"("C:\\dir\\\"x\"\n\u0001")")}},
       "p = \"C:\\\\dir\\\\\\\"x\\\"\\n\\u0001\"\n"},
      {"a null assignment removes the key, null members are left out",
       "a = 1\nb = 2\n",
       {{}, {}, {set({"a"}, "null"), set({"t"}, R"({"x": null, "y": [1, null]})")}},
       "b = 2\n\n[t]\ny = [1]\n"},
  };
  // Each case parses its own text, so no row depends on an earlier one and rows may be reordered
  // freely.
  for (const Case& c : cases) {
    EXPECT_EQ(applied(c.patch, c.live), c.expected) << c.name;
  }
}

// An empty line decides what belongs to a key. Comment lines touching the key go with it, and a
// comment above an empty line stays together with that line. From `# file note`, an empty line, `#
// about review` and the key, only the last two lines go. This text must survive even when the key
// was the last one in its table, in which case it stands before the next header.
TEST(PatchToml, RemovingAKeyTakesOnlyTheCommentsAttachedToIt) {
  // Shared by the rows that differ only in the text around this one root key. The rows for tables,
  // dotted keys and pruning bring their own patch.
  const TomlPatch remove_review{{}, {{"review_model"}}, {}};
  // An empty line with no note above it goes with the key. In `a = 1`, empty, `# review`,
  // `review_model = 1`, empty, `b = 2`, one of the two empty lines disappears, so `a` and `b` end
  // up separated by one and not two. The row that removes `y` before `x` shows that kept notes
  // follow the order of the file, not the order of the removals.
  const std::vector<Case> cases = {
      {"a note that a blank line sets apart stays, with that blank line",
       "# Codex settings - keep this note\n# (written by me)\n\nreview_model = \"o3\"\nmodel = \"a\"\n", remove_review,
       "# Codex settings - keep this note\n# (written by me)\n\nmodel = \"a\"\n"},
      {"comment lines directly above the key go with it",
       "model = \"a\"\n# the reviewer\n# (slow)\nreview_model = \"o3\"\nkeep = 1\n", remove_review,
       "model = \"a\"\nkeep = 1\n"},
      {"of a note and an attached comment, only the attached comment goes",
       "# file note\n\n# about review\nreview_model = \"o3\"\nmodel = \"a\"\n", remove_review,
       "# file note\n\nmodel = \"a\"\n"},
      {"blank lines alone go with the key they set apart", "a = 1\n\n# review\nreview_model = 1\n\nb = 2\n",
       remove_review, "a = 1\n\nb = 2\n"},
      {"the note above the last key of a table stays before the next header",
       "[agents]\n# agents note\n\ndefault_subagent_model = \"o3\"\n[memories]\nenabled = true\n",
       {{}, {{"agents", "default_subagent_model"}}, {}},
       "[agents]\n# agents note\n\n[memories]\nenabled = true\n"},
      {"a note above a dotted key stays in the body of its table",
       "# note\n\nagents.default_subagent_model = \"o3\"\nagents.max_depth = 2\n",
       {{}, {{"agents", "default_subagent_model"}}, {}},
       "# note\n\nagents.max_depth = 2\n"},
      {"notes of neighbouring removed keys all stay, in their order",
       "# one\n\nx = 1\n# two\n\ny = 2\nz = 3\n",
       {{}, {{"y"}, {"x"}}, {}},
       "# one\n\n# two\n\nz = 3\n"},
      {"pruned keys keep detached notes too",
       "# env notes\n\nenv_a = 1\n# b\nenv_b = 2\nkeep = 3\n",
       {{PruneRule{{}, [](std::string_view name) { return name.starts_with("env_"); }}}, {}, {}},
       "# env notes\n\nkeep = 3\n"},
      {"a note in a CRLF file stays with its own line breaks", "# note\r\n\r\nreview_model = 1\r\nmodel = 2\r\n",
       remove_review, "# note\r\n\r\nmodel = 2\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(applied(c.patch, c.live), c.expected) << c.name;
}

// Text already in the file keeps its own line breaks, and only lines the patch adds need a choice.
// In the mixed case the first line ends in a line feed and the replaced table's header in CRLF:
// the header keeps its CRLF, while both new keys get line feeds.
TEST(PatchToml, NewLinesFollowTheLineBreakOfTheFile) {
  // One root key and one new table together produce the kinds of line that need a break: a key
  // line, the empty line before a table, a header, and a key below it.
  const TomlPatch add_key_and_table{
      {}, {}, {set({"web_search"}, R"("disabled")"), set({"model_providers", "zenvra-connect"}, R"({"name": "Z"})")}};
  // The byte-order mark has to stay in front of the first key even when that key's value is
  // replaced. In these literals the escape `\xBF` ends where it does only because `m` is not a hex
  // digit; a key starting with a letter from a to f would be swallowed by it.
  const std::vector<Case> cases = {
      {"a CRLF file gets CRLF lines, a CRLF empty line and a CRLF header", "model = \"m\"\r\n[t]\r\nx = 1\r\n",
       add_key_and_table,
       "model = \"m\"\r\nweb_search = \"disabled\"\r\n[t]\r\nx = 1\r\n\r\n[model_providers.zenvra-connect]\r\n"
       "name = \"Z\"\r\n"},
      {"a byte-order mark and replaced values stay, new lines follow the file",
       "\xEF\xBB\xBFmodel = \"m\"\r\n# c\r\n[t]\r\nx = 1\r\n",
       {{}, {}, {set({"model"}, R"("n")"), set({"web_search"}, R"("disabled")")}},
       "\xEF\xBB\xBFmodel = \"n\"\r\nweb_search = \"disabled\"\r\n# c\r\n[t]\r\nx = 1\r\n"},
      {"a replaced table keeps its header's CRLF, its new keys follow the file",
       "a = 1\n[model_providers.zenvra-connect]\r\nname = \"old\"\r\n",
       {{}, {}, {set({"model_providers", "zenvra-connect"}, R"({"name": "Z", "x": 1})")}},
       "a = 1\n[model_providers.zenvra-connect]\r\nname = \"Z\"\nx = 1\n"},
      {"a CRLF file whose last line has no line break gets a CRLF before what follows",
       "model = \"m\"\r\nx = 1",
       {{}, {}, {set({"web_search"}, R"("disabled")")}},
       "model = \"m\"\r\nx = 1\r\nweb_search = \"disabled\"\r\n"},
      {"a new file gets line feeds", std::nullopt, add_key_and_table,
       "web_search = \"disabled\"\n\n[model_providers.zenvra-connect]\nname = \"Z\"\n"},
      {"a file of line feeds keeps line feeds", "model = \"m\"\n", add_key_and_table,
       "model = \"m\"\nweb_search = \"disabled\"\n\n[model_providers.zenvra-connect]\nname = \"Z\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(applied(c.patch, c.live), c.expected) << c.name;
}

// These tables have no header line of their own. In an inline table a removed member must take its
// comma along, whether it stands first or last: both rows end as `memories = { enabled = true }`.
// A dotted-key table exists only through its keys, so removing its only key leaves nothing behind,
// not even an empty table.
TEST(PatchToml, RemovesAndPrunesInsideInlineAndDottedTables) {
  // Names a key in two different tables, while the files it is used on contain just one of them.
  // Each of those rows thus also checks that the path with the missing parent is ignored.
  const TomlPatch remove_models{{}, {{"memories", "extract_model"}, {"agents", "default_subagent_model"}}, {}};
  // The rule's path picks the container and this test looks at the names in it. Of
  // `extract_model`, `enabled` and `consolidation_model`, only `enabled` stays.
  const auto models = [](std::string_view name) { return name.ends_with("_model"); };
  const std::vector<Case> cases = {
      {"a key removed from an inline table", "memories = { extract_model = \"x\", enabled = true }\n", remove_models,
       "memories = { enabled = true }\n"},
      {"the last key removed from an inline table", "memories = { enabled = true, extract_model = \"x\" }\n",
       remove_models, "memories = { enabled = true }\n"},
      {"keys pruned from an inline table",
       "memories = { extract_model = \"x\", enabled = true, consolidation_model = \"y\" }\n",
       {{PruneRule{{"memories"}, models}}, {}, {}},
       "memories = { enabled = true }\n"},
      {"a key removed from a dotted-key table at the root",
       "agents.default_subagent_model = \"x\"\nagents.max_depth = 2\nmodel = \"m\"\n", remove_models,
       "agents.max_depth = 2\nmodel = \"m\"\n"},
      {"the only key of a dotted-key table removed leaves no trace",
       "model = \"m\"\nagents.default_subagent_model = \"x\"\nkeep = 1\n", remove_models, "model = \"m\"\nkeep = 1\n"},
      {"keys pruned from a dotted-key table",
       "agents.default_subagent_model = \"x\"\nagents . max_depth = 2\nagents.review_model = \"y\"\n",
       {{PruneRule{{"agents"}, models}}, {}, {}},
       "agents . max_depth = 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(applied(c.patch, c.live), c.expected) << c.name;
}

// The parser has to keep the raw text and not only the values, since printing rebuilds the file
// from it.
TEST(PatchToml, UntouchedDocumentComesBackByteForByte) {
  // Mixes things a formatter would even out: CRLF beside line feeds, single quotes, extra spaces
  // before a comment, an array over several lines with a comment inside, and a last line without a
  // break.
  const std::string text =
      "# Codex\r\nmodel = 'o3'   # mine\n\n[profiles.work]\nmodel = \"x\"\n\n[[mcp_servers.list]]\n"
      "args = [\n  \"a\", # first\n]\n\n[tui]\nnotifications = { enabled = true }\n# end";
  // The three paths miss in different ways: an absent root key, an absent key in a table that
  // exists, and an absent parent. None may create a table or touch the text on the way.
  const TomlPatch patch{{}, {{"not_there"}, {"tui", "missing"}, {"nothing", "here"}}, {}};
  EXPECT_EQ(applied(patch, text), text);
}

// A missing parent is fine, but a parent that exists and is not a table stops the patch. The
// message names the path only as far as the step that failed.
TEST(PatchToml, RefusesPathsThroughValuesAndArraysOfTables) {
  EXPECT_EQ(refusal({{}, {}, {set({"model_providers", "zenvra-connect"}, R"({"name": "Z"})")}},
                    "model_providers = \"oops\"\n"),
            "/home/u/.codex/config.toml 里的 model_providers 不是表，为避免覆盖你的配置，没有写入");
  // An array of tables counts as not being a table, because the path does not say which element is
  // meant. Even a removal is refused here, though it would quietly do nothing if `agents` were
  // absent.
  EXPECT_EQ(refusal({{}, {{"agents", "default_subagent_model"}}, {}}, "[[agents]]\nname = \"a\"\n"),
            "/home/u/.codex/config.toml 里的 agents 不是表，为避免覆盖你的配置，没有写入");
  // `a` is a table and passes, `b` is an array, so the message says `a.b` and not the full
  // `a.b.c`.
  EXPECT_EQ(refusal({{}, {}, {set({"a", "b", "c"}, "1")}}, "[a]\nb = [1]\n"),
            "/home/u/.codex/config.toml 里的 a.b 不是表，为避免覆盖你的配置，没有写入");
  // The predicate accepts any name, so the refusal can only come from the container itself being a
  // number.
  EXPECT_EQ(refusal({{PruneRule{{"model"}, [](std::string_view) { return true; }}}, {}, {}}, "model = 1\n"),
            "/home/u/.codex/config.toml 里的 model 不是表，为避免覆盖你的配置，没有写入");
}

// The patch plays no part in these results, since the text already fails to parse. Lines and
// columns count from 1.
TEST(PatchToml, RefusesUnreadableTextWithItsPosition) {
  const TomlPatch patch{{}, {}, {set({"model"}, R"("m")")}};
  // `x` and `y` are columns 1 and 2 of the third line, so the invalid byte is column 3.
  EXPECT_EQ(refusal(patch, "a = 1\nb = 2\nxy\xFFz = 3\n"),
            "无法解析 /home/u/.codex/config.toml（第 3 行第 3 列）: 不是 UTF-8 文本");
  EXPECT_EQ(refusal(patch, "model = \"m\"\nmodel = \"n\"\n"),
            "无法解析 /home/u/.codex/config.toml（第 2 行第 1 列）: duplicate key");
  // The same letter is accepted in the comment but not as an unquoted key, which TOML limits to
  // ASCII letters, digits, `_` and `-`.
  EXPECT_EQ(refusal(patch, "# é\n[t]\né = 1\n"),
            "无法解析 /home/u/.codex/config.toml（第 3 行第 1 列）: expected a key");
  // The position is where the string opens and not where the line ends: `s`, space, `=` and space
  // take columns 1 to 4, the quote is column 5.
  EXPECT_EQ(refusal(patch, "s = \"\xC3\xA9\xC3\xA9\n"),
            "无法解析 /home/u/.codex/config.toml（第 1 行第 5 列）: unterminated string");
}

// A configuration can hold tokens, so an error that quoted the offending text would carry them
// wherever the message is shown. The reason for a syntax error may therefore use only fixed words.
TEST(PatchToml, ASyntaxErrorNamesPositionAndKindButNoTextOfTheFile) {
  const TomlPatch patch{{}, {}, {set({"model"}, R"("m")")}};
  // The same marker sits where different errors would be tempted to quote it: a bad escape, an
  // unterminated string, a bare word as value, a control character, a repeated key, a repeated
  // header, a header below a plain value, and a dotted key that extends an inline table. A new
  // kind of syntax error needs a row here.
  const std::vector<std::string> files = {
      "experimental_bearer_token = \"sk-live-SECRET\\q\"\n",
      "experimental_bearer_token = \"sk-live-SECRET\n",
      "experimental_bearer_token = sk-live-SECRET\n",
      "experimental_bearer_token = 'sk-live-SECRET\x01'\n",
      "\"sk-live-SECRET\" = 1\n\"sk-live-SECRET\" = 2\n",
      "[sk-live-SECRET]\n[sk-live-SECRET]\n",
      "sk-live-SECRET = 1\n[sk-live-SECRET.x]\n",
      "sk-live-SECRET = { a = 1 }\nsk-live-SECRET.b = 2\n",
  };
  for (const std::string& file : files) {
    const std::string message = refusal(patch, file);
    // Only the text after the position is examined, since path and position are meant to be in the
    // message. The length comes from the same literal because the full-width bracket takes several
    // bytes in UTF-8.
    const std::string description = message.substr(message.find("）: ") + std::string("）: ").size());
    // An empty optional means that no text of the file was found in the description. The entire
    // message is printed on failure to show what was quoted.
    EXPECT_EQ(testing::file_text_in(description, file), std::nullopt) << message;
  }
}

// A missing file parses to an empty document and not to an error, so callers can inspect the
// result the same way in both cases.
TEST(PatchToml, ParseGivesTheDocumentForInspection) {
  const auto missing = parse(kFile, std::nullopt);
  // ASSERT and not EXPECT, because the next line dereferences the result.
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->root().empty());
  const auto document = parse(kFile, std::string_view("profile = \"work\"\n"));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document->root().get("profile")->as_value()->as_string(), "work");
}

// `apply_to` edits the document in place and returns only success or an error, so the caller can
// go on using the document and print it later.
TEST(PatchToml, ApplyToLeavesTheDocumentReadyToPrint) {
  auto document = parse(kFile, std::string_view("[a]\nx = 1\n"));
  ASSERT_TRUE(document.has_value());
  // Takes the only key out of `[a]` and puts another in. The header has to survive the moment in
  // which its table has no keys.
  const TomlPatch patch{{}, {{"a", "x"}}, {set({"a", "y"}, "2")}};
  ASSERT_TRUE(apply_to(patch, kFile, *document).has_value());
  EXPECT_EQ(::zenvra::toml::print(*document), "[a]\ny = 2\n");
}

// Many removals and assignments at once on one file, and a second run changing nothing. The list is written
// out here on purpose: the Codex rule set's own list is checked against its fixture by the adapter's tests.
TEST(PatchToml, ManyRulesOnOneRealisticFileKeepEverythingElseAndSettle) {
  // Several names occur twice on purpose: `wire_api` at the root and below
  // `[model_providers.other]`, `model` at the root and in `[profiles.work]`. Paths are absolute,
  // so only the root ones may change.
  const std::string live =
      "# Codex configuration\n"
      "model = \"o3\"  # default\n"
      "model_provider = \"openai\"\n"
      "model_reasoning_effort = \"high\"\n"
      "wire_api = \"chat\"\n"
      "\n"
      "[agents]\n"
      "default_subagent_model = \"o4-mini\"\n"
      "max_depth = 2\n"
      "\n"
      "# Providers\n"
      "[model_providers.other]\n"
      "name = \"Other\"\n"
      "wire_api = \"chat\"\n"
      "\n"
      "[profiles.work]\n"
      "model = \"gpt-4.1\"\n";
  TomlPatch patch;
  // Most of these keys are absent from the file, and so is the whole `memories` table. They must
  // leave no trace in the result.
  for (const KeyPath& path : std::vector<KeyPath>{{"agents", "default_subagent_model"},
                                                  {"agents", "default_subagent_reasoning_effort"},
                                                  {"memories", "extract_model"},
                                                  {"memories", "consolidation_model"},
                                                  {"model_reasoning_effort"},
                                                  {"plan_mode_reasoning_effort"},
                                                  {"review_model"},
                                                  {"model_catalog_json"},
                                                  {"openai_base_url"},
                                                  {"experimental_bearer_token"},
                                                  {"base_url"},
                                                  {"wire_api"}}) {
    patch.remove.push_back(path);
  }
  // `model_catalog_json` comes after the provider table in this list but still lands among the
  // root keys. New root keys keep the order of the list among themselves, and `model` and
  // `model_provider` stay where they were.
  patch.set = {set({"model"}, R"("gpt-5")"),
               set({"model_provider"}, R"("zenvra-connect")"),
               set({"cli_auth_credentials_store"}, R"("file")"),
               set({"web_search"}, R"("disabled")"),
               set({"model_providers", "zenvra-connect"}, kProvider),
               set({"model_catalog_json"}, R"("/home/u/.codex/zenvra-models.json")")};
  // The provider table goes after its sibling `[model_providers.other]` and before
  // `[profiles.work]`, not to the end of the file.
  EXPECT_EQ(applied(patch, live),
            "# Codex configuration\n"
            "model = \"gpt-5\"  # default\n"
            "model_provider = \"zenvra-connect\"\n"
            "cli_auth_credentials_store = \"file\"\n"
            "web_search = \"disabled\"\n"
            "model_catalog_json = \"/home/u/.codex/zenvra-models.json\"\n"
            "\n"
            "[agents]\n"
            "max_depth = 2\n"
            "\n"
            "# Providers\n"
            "[model_providers.other]\n"
            "name = \"Other\"\n"
            "wire_api = \"chat\"\n"
            "\n"
            "[model_providers.zenvra-connect]\n"
            "name = \"Zenvra Zizadaz\"\n"
            "base_url = \"https://relay.example/v1\"\n"
            "wire_api = \"responses\"\n"
            "requires_openai_auth = true\n"
            "supports_websockets = false\n"
            "\n"
            "[profiles.work]\n"
            "model = \"gpt-4.1\"\n");
  // Applying the same patch to its own output changes nothing.
  const std::string once = applied(patch, live);
  // The second run takes other paths than the first: keys that were added are now replaced, and
  // `model_catalog_json` is present while being both removed and set. Repeated keys or a growing
  // number of empty lines would show here.
  EXPECT_EQ(applied(patch, once), once);
}

TEST(PatchToml, ApplyPrintsThePatchedDocumentAndStopsAtAParseError) {
  const TomlPatch patch{{}, {}, {set({"seen"}, "true")}};
  EXPECT_EQ(patch.apply(kFile, std::string_view("a = 1\n")).value(), "a = 1\nseen = true\n");
  // A key without a value does not parse, so the result is an error and no partly patched text.
  EXPECT_FALSE(patch.apply(kFile, std::string_view("a = \n")).has_value());
}

}  // namespace
}  // namespace zenvra::patch::toml_edit
