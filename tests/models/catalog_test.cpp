// The Codex model catalog document, compared as exact text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "models.hpp"
#include "support/fixtures.hpp"

namespace zenvra::models {
namespace {

const testing::FixtureReader fixture("models");

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

json::Value entry(const Result<std::string>& catalog, std::size_t index) {
  EXPECT_TRUE(catalog.has_value());
  return parsed(*catalog).at("models").at(index);
}

TEST(ModelsCodexCatalog, OpenAiStyleListingGivesTemplateEntriesNamedByTheirIds) {
  const Result<std::string> catalog =
      build_codex_catalog(parsed(R"({"data":[{"id":"gpt-5","context_window":1}]})"), {"gpt-5", "模型-二"});
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(*catalog, fixture("catalog_openai_style.json"));
  EXPECT_FALSE(catalog->ends_with("\n"));
}

// The listing holds a non-object, a numeric slug, an entry that overrides
// priority, visibility and upgrade and adds a key, one with its own context
// windows, a near miss for " p", and a second "m" that must not be consulted.
TEST(ModelsCodexCatalog, CodexStyleListingOverlaysTheRelayEntries) {
  const Result<std::string> catalog =
      build_codex_catalog(parsed(fixture("catalog_codex_style_listing.json")), {"m", "n", " p"});
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(*catalog, fixture("catalog_codex_style.json"));
}

TEST(ModelsCodexCatalog, ContextWindowRules) {
  struct Case {
    const char* name;
    const char* relay_entry;
    std::int64_t context_window;
    std::int64_t max_context_window;
  };
  const Case cases[] = {
      {"relay context window copied to the maximum", R"({"slug":"m","context_window":200000})", 200000, 200000},
      {"relay maximum kept", R"({"slug":"m","context_window":200000,"max_context_window":400000})", 200000, 400000},
      {"maximum alone", R"({"slug":"m","max_context_window":400000})", 32768, 400000},
      {"neither: the fallback", R"({"slug":"m"})", 32768, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value model =
        entry(build_codex_catalog(parsed(std::string(R"({"models":[)") + c.relay_entry + "]}"), {"m"}), 0);
    EXPECT_EQ(model.at("context_window"), c.context_window);
    EXPECT_EQ(model.at("max_context_window"), c.max_context_window);
  }
}

TEST(ModelsCodexCatalog, DisplayNameRules) {
  struct Case {
    const char* name;
    const char* listing;
    const char* display_name;
    const char* description;
  };
  const Case cases[] = {
      {"relay name without description keeps the template description",
       R"({"models":[{"slug":"m","display_name":"X"}]})", "X", "native-responses-template"},
      {"relay name and description", R"({"models":[{"slug":"m","display_name":"X","description":"D"}]})", "X", "D"},
      {"bidi controls and zero-width characters written out",
       R"({"models":[{"slug":"m","display_name":"X\u202e","description":"\u200bD"}]})", "X<U+202E>", "<U+200B>D"},
      {"relay name equal to the template's counts as untouched",
       R"({"models":[{"slug":"m","display_name":"native-responses-template","description":"D"}]})", "m", "m"},
      {"relay description alone is replaced", R"({"models":[{"slug":"m","description":"D"}]})", "m", "m"},
      {"slug matched exactly, not trimmed", R"({"models":[{"slug":" m","display_name":"X"}]})", "m", "m"},
      {"id is not a slug", R"({"models":[{"id":"m","display_name":"X"}]})", "m", "m"},
      {"models not an array", R"({"models":{"slug":"m","display_name":"X"}})", "m", "m"},
      {"not an object at all", R"([{"slug":"m","display_name":"X"}])", "m", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value model = entry(build_codex_catalog(parsed(c.listing), {"m"}), 0);
    EXPECT_EQ(model.at("display_name"), c.display_name);
    EXPECT_EQ(model.at("description"), c.description);
  }
}

TEST(ModelsCodexCatalog, FixedFieldsWinOverTheRelay) {
  const json::Value listing =
      parsed(R"({"models":[{"slug":"c","priority":7,"visibility":"hide","supported_in_api":false,"upgrade":"x"},)"
             R"({"slug":"a"},{"slug":"b"}]})");
  const Result<std::string> catalog = build_codex_catalog(listing, {"a", "b", "c"});
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json::Value model = entry(catalog, i);
    EXPECT_EQ(model.at("priority"), i);
    EXPECT_EQ(model.at("visibility"), "list");
    EXPECT_EQ(model.at("supported_in_api"), true);
    EXPECT_TRUE(model.at("upgrade").is_null());
  }
  EXPECT_EQ(entry(catalog, 2).at("slug"), "c");
}

}  // namespace
}  // namespace zenvra::models
