// The TOML patcher: input text → patch → exact output text (or exact error text).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "patch/toml.hpp"

namespace zenvra::patch::toml {
namespace {

// Drives patches through the whole sequence and compares exact text: the live text is parsed into
// a document, `apply_to` edits that document, and the result is printed. The table-driven tests
// use `applied` and `refusal` for this, while the later ones call `parse`, `apply_to` and
// `apply_live` themselves. The last test plugs in a patch type of its own to show that the
// sequence is not tied to `TomlPatch` and that a parse error ends it before the patch runs.
// Patches are written as prune rules, removals and assignments, in that order.
const fs::path kFile = "/home/u/.codex/config.toml";

// Unchecked `value()`: the literals in this file have to be valid JSON.
JsonValue json_of(std::string_view text) { return ::zenvra::json::parse(text).value(); }

// The first argument is a path of segments, one per table level, and the second is JSON text, so
// `"true"` is a boolean while `R"("true")"` would be a string.
Assignment<JsonValue> set(KeyPath path, std::string_view json) { return {std::move(path), json_of(json)}; }

std::string applied(const TomlPatch& patch, std::optional<std::string_view> live) {
  const LiveResult result = patch.apply(kFile, live);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  return result.value_or("<error>");
}

// Dereferences the result only where it holds a value, and asks for the error only where it does
// not. The text returned for an unexpected success cannot equal a real message.
std::string refusal(const TomlPatch& patch, std::optional<std::string_view> live) {
  const LiveResult result = patch.apply(kFile, live);
  EXPECT_FALSE(result.has_value()) << *result;
  return result ? "<applied>" : result.error().display();
}

// The booleans are unquoted here and must come out as bare `true` and `false` in the TOML text, in
// this member order.
const char* const kProvider =
    R"({"name": "Zenvra Zizadaz", "base_url": "https://relay.example/v1", "wire_api": "responses",
        "requires_openai_auth": true, "supports_websockets": false})";

// The rows below rely on the field order. `live` separates a missing file (`std::nullopt`) from an
// empty one, and `name` identifies the row in a failure.
struct Case {
  std::string name;
  std::optional<std::string> live;
  TomlPatch patch;
  std::string expected;
};

// How a key is added depends on how its table is written. Below an inline table it goes inside the
// braces, so `p = {}` with `p.q.r` set becomes `p = { q = { r = "v" } }`. Below a dotted-key table
// it becomes another dotted key after the last root key. A table that exists only through
// `[agents.worker]` gets its own `[agents]` header directly before that one.
TEST(PatchToml, GivesExactTextForEachCase) {
  // Lines the patch adds end in a line feed even in a CRLF file: in the row with the byte-order
  // mark, the new `web_search` line has a bare `\n` between lines that keep `\r\n`. A prune rule
  // skips keys that are also assigned, so `env_b` stays in its place with the value 30 while
  // `env_a` goes; `env_c` is untouched because the rule looks at the root only and not at `[t]`.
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
      {"line breaks, a byte-order mark and untouched text stay as they were; new lines end with a line feed",
       "\xEF\xBB\xBFmodel = \"m\"\r\n# c\r\n[t]\r\nx = 1\r\n",
       {{}, {}, {set({"model"}, R"("n")"), set({"web_search"}, R"("disabled")")}},
       "\xEF\xBB\xBFmodel = \"n\"\r\nweb_search = \"disabled\"\n# c\r\n[t]\r\nx = 1\r\n"},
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
  // The name is attached to the comparison, as the line number is the same for each row.
  for (const Case& c : cases) {
    EXPECT_EQ(applied(c.patch, c.live), c.expected) << c.name;
  }
}

// Printing a document that no rule changed must reproduce the input exactly, which only works if
// spacing, quotes and comments are kept as raw text.
TEST(PatchToml, UntouchedDocumentComesBackByteForByte) {
  // The last line is a comment without a line break. None may be added, since a break is supplied
  // only when something follows.
  const std::string text =
      "# Codex\r\nmodel = 'o3'   # mine\n\n[profiles.work]\nmodel = \"x\"\n\n[[mcp_servers.list]]\n"
      "args = [\n  \"a\", # first\n]\n\n[tui]\nnotifications = { enabled = true }\n# end";
  // Covers an absent root key, an absent key inside `[tui]`, and a path whose first segment is
  // already absent.
  const TomlPatch patch{{}, {{"not_there"}, {"tui", "missing"}, {"nothing", "here"}}, {}};
  EXPECT_EQ(applied(patch, text), text);
}

// Going through a value would mean replacing it, so the patch is refused with the path up to the
// obstacle. This holds for assignments, removals and prune rules alike.
TEST(PatchToml, RefusesPathsThroughValuesAndArraysOfTables) {
  EXPECT_EQ(refusal({{}, {}, {set({"model_providers", "zenvra-connect"}, R"({"name": "Z"})")}},
                    "model_providers = \"oops\"\n"),
            "/home/u/.codex/config.toml 里的 model_providers 不是表，为避免覆盖你的配置，没有写入");
  // `[[agents]]` is a list of tables, so a key path alone does not pick one of them.
  EXPECT_EQ(refusal({{}, {{"agents", "default_subagent_model"}}, {}}, "[[agents]]\nname = \"a\"\n"),
            "/home/u/.codex/config.toml 里的 agents 不是表，为避免覆盖你的配置，没有写入");
  // The walk gets through `a` and stops at the array, hence `a.b` in the message although the
  // assignment was for `a.b.c`.
  EXPECT_EQ(refusal({{}, {}, {set({"a", "b", "c"}, "1")}}, "[a]\nb = [1]\n"),
            "/home/u/.codex/config.toml 里的 a.b 不是表，为避免覆盖你的配置，没有写入");
  EXPECT_EQ(refusal({{PruneRule{{"model"}, [](std::string_view) { return true; }}}, {}, {}}, "model = 1\n"),
            "/home/u/.codex/config.toml 里的 model 不是表，为避免覆盖你的配置，没有写入");
}

TEST(PatchToml, RefusesUnreadableTextWithItsPosition) {
  const TomlPatch patch{{}, {}, {set({"model"}, R"("m")")}};
  // The escape `\xFF` stops before `z` because `z` is not a hex digit. The two letters in front of
  // the byte put it in column 3.
  EXPECT_EQ(refusal(patch, "a = 1\nb = 2\nxy\xFFz = 3\n"),
            "无法解析 /home/u/.codex/config.toml（第 3 行第 3 列）: 不是 UTF-8 文本");
  // The position is that of the second `model`, and this message repeats the key's name.
  EXPECT_EQ(refusal(patch, "model = \"m\"\nmodel = \"n\"\n"),
            "无法解析 /home/u/.codex/config.toml（第 2 行第 1 列）: duplicate key `model`");
  EXPECT_EQ(refusal(patch, "# é\n[t]\né = 1\n"),
            "无法解析 /home/u/.codex/config.toml（第 3 行第 1 列）: expected a key");
  // The reported column 5 is the opening quote, after `s`, a space, `=` and another space.
  EXPECT_EQ(refusal(patch, "s = \"\xC3\xA9\xC3\xA9\n"),
            "无法解析 /home/u/.codex/config.toml（第 1 行第 5 列）: unterminated string");
}

// Shows both ways in: no file gives an empty root, and a text gives a document whose values can be
// read without applying a patch.
TEST(PatchToml, ParseGivesTheDocumentForInspection) {
  const auto missing = parse(kFile, std::nullopt);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->root().empty());
  const auto document = parse(kFile, std::string_view("profile = \"work\"\n"));
  ASSERT_TRUE(document.has_value());
  // Each step of this chain is dereferenced unchecked, which holds only because `profile` is
  // present and is a string.
  EXPECT_EQ(*document->root().get("profile")->as_value()->as_string(), "work");
}

// No step is needed between editing and printing. The table's only key is removed and a different
// one set, and the `[a]` header must still be there.
TEST(PatchToml, ApplyToLeavesTheDocumentReadyToPrint) {
  auto document = parse(kFile, std::string_view("[a]\nx = 1\n"));
  ASSERT_TRUE(document.has_value());
  const TomlPatch patch{{}, {{"a", "x"}}, {set({"a", "y"}, "2")}};
  ASSERT_TRUE(apply_to(patch, kFile, *document).has_value());
  // Fully qualified because a plain `toml::` would name the enclosing `zenvra::patch::toml` here.
  EXPECT_EQ(::zenvra::toml::print(*document), "[a]\ny = 2\n");
}

// Combines removals, replacements and additions on one file, where a mistake in the placement of
// one rule would disturb the result of another.
TEST(PatchToml, TheCodexPatchOnARealisticConfiguration) {
  // `wire_api` appears at the root and in the other provider's table. The removal path has one
  // segment, so only the root key goes.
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
  // `model_catalog_json` is listed here and also assigned below. The assignment wins, so the key
  // is in the result.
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
  // Root keys that are new to the file are added in list order. The provider table between them
  // has no effect on that, because it is placed beside `[model_providers.other]`.
  patch.set = {set({"model"}, R"("gpt-5")"),
               set({"model_provider"}, R"("zenvra-connect")"),
               set({"cli_auth_credentials_store"}, R"("file")"),
               set({"web_search"}, R"("disabled")"),
               set({"model_providers", "zenvra-connect"}, kProvider),
               set({"model_catalog_json"}, R"("/home/u/.codex/zenvra-models.json")")};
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
  // On this run nothing is new any more, so keys and the provider table are replaced in place. An
  // extra empty line or a moved key would make the texts differ.
  EXPECT_EQ(applied(patch, once), once);
}

// Holds a pointer because `apply_to` receives the patch as const: the count lives with the caller
// and must outlive the patch.
struct CountingPatch {
  int* calls;
};

// This overload is what makes `CountingPatch` usable with `apply_live`. It stands in the same
// namespace as the type so that argument-dependent lookup can find it.
std::expected<void, LiveWriteError> apply_to(const CountingPatch& patch, const fs::path&, Document& document) {
  ++*patch.calls;
  // Appends without looking for an existing `seen`, so the input must not contain that key
  // already.
  document.root().append(::zenvra::toml::Key("seen"), ::zenvra::toml::Value::boolean(true));
  return {};
}

// The counter shows whether the patch was reached, which the returned text alone cannot show when
// parsing fails.
TEST(PatchToml, AnyDocumentPatchGetsTheLiveSequence) {
  int calls = 0;
  // A count of 1 after this call means the patch ran exactly once, and the output shows that its
  // edit was printed.
  EXPECT_EQ(apply_live(CountingPatch{&calls}, kFile, std::string_view("a = 1\n")).value(), "a = 1\nseen = true\n");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(apply_live(CountingPatch{&calls}, kFile, std::string_view("a = \n")).has_value());
  // Still 1: the text without a value failed to parse, so `apply_to` was not called for it.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zenvra::patch::toml
