#include "adapter/codex.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapter.hpp"
#include "patch/toml_keys.hpp"
#include "support/fixtures.hpp"
#include "support/temp_home.hpp"

namespace zenvra::adapter {
namespace {

namespace fs = std::filesystem;
using storage::FileKind;
using testing::write_file;

const testing::FixtureReader fixture("codex");

class CodexRules : public ::testing::Test {
 protected:
  models::PreparedSelection selection(Client client = Client::Codex) const {
    return {.api_key = "sk-relay-123",
            .base_url = "https://relay.example/openai",
            .model = "gpt-5.1",
            .models = {"gpt-5.1", "gpt-5.1-mini"},
            .codex_catalog = std::string("{\n  \"models\": []\n}"),
            .client = client};
  }

  const testing::TempHome temp_;
  const fs::path home_ = temp_.home();
  const storage::Paths paths_ = temp_.paths();
};

TEST_F(CodexRules, NoFilesGivesThreeFreshDocuments) {
  auto changes = codex_changes(paths_, selection());
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_EQ(changes->size(), 3u);
  EXPECT_EQ((*changes)[0].kind, FileKind::CodexCatalog);
  EXPECT_EQ((*changes)[0].content, "{\n  \"models\": []\n}");
  EXPECT_EQ((*changes)[1].kind, FileKind::CodexAuth);
  EXPECT_EQ((*changes)[1].content, "{\n  \"OPENAI_API_KEY\": \"sk-relay-123\"\n}");
  EXPECT_EQ((*changes)[2].kind, FileKind::CodexConfig);
  const std::string catalog = paths_.target(FileKind::CodexCatalog).string();
  EXPECT_EQ((*changes)[2].content,
            "model = \"gpt-5.1\"\n"
            "model_provider = \"zenvra-connect\"\n"
            "cli_auth_credentials_store = \"file\"\n"
            "web_search = \"disabled\"\n"
            "model_catalog_json = \"" +
                catalog +
                "\"\n"
                "\n"
                "[model_providers.zenvra-connect]\n"
                "name = \"Zenvra Zizadaz\"\n"
                "base_url = \"https://relay.example/openai/v1\"\n"
                "wire_api = \"responses\"\n"
                "requires_openai_auth = true\n"
                "supports_websockets = false\n");
  for (const auto& change : *changes) EXPECT_FALSE(change.before.has_value());
}

TEST_F(CodexRules, RealisticFilesKeepEverythingTheImportDoesNotOwn) {
  // One file keeps the agents and memories settings as dotted keys and an inline table, the other as tables.
  for (const std::string name : {"config", "config-tables"}) {
    write_file(paths_.target(FileKind::CodexConfig), fixture(name + ".toml"));
    write_file(paths_.target(FileKind::CodexAuth), fixture("auth.json"));
    auto changes = codex_changes(paths_, selection());
    ASSERT_TRUE(changes) << name << ": " << changes.error();
    ASSERT_EQ(changes->size(), 3u);
    EXPECT_EQ((*changes)[1].content, "{\n  \"OPENAI_API_KEY\": \"sk-relay-123\"\n}");
    EXPECT_EQ((*changes)[1].before, fixture("auth.json"));
    EXPECT_EQ((*changes)[2].before, fixture(name + ".toml"));

    std::string expected = fixture(name + ".expected.toml");
    const std::string placeholder = "@CATALOG@";
    expected.replace(expected.find(placeholder), placeholder.size(), paths_.target(FileKind::CodexCatalog).string());
    EXPECT_EQ((*changes)[2].content, expected) << name;
  }
}

// The item a path names, looking through standard, dotted and inline tables alike.
const zenvra::toml::Item* item_at(const zenvra::toml::Document& document, const std::vector<std::string>& path) {
  const zenvra::toml::Table* table = &document.root();
  const zenvra::toml::Item* item = nullptr;
  for (const std::string& name : path) {
    if (table == nullptr) return nullptr;
    item = table->get(name);
    if (item == nullptr) return nullptr;
    table = item->as_table_like();
  }
  return item;
}

// A leftover bearer token or base address would send Codex past the relay, so every key the rule set
// takes away is in the fixture, in the forms people write it, and gone from what the import writes.
TEST_F(CodexRules, EveryKeyTheImportTakesAwayIsGone) {
  const std::vector<std::vector<std::string>> taken_away = {
      {"agents", "default_subagent_model"},
      {"agents", "default_subagent_reasoning_effort"},
      {"memories", "extract_model"},
      {"memories", "consolidation_model"},
      {"model_reasoning_effort"},
      {"plan_mode_reasoning_effort"},
      {"review_model"},
      {"openai_base_url"},
      {"experimental_bearer_token"},
      {"base_url"},
      {"wire_api"},
  };
  const std::string live = fixture("config.toml");
  const auto before = patch::toml_edit::parse(paths_.target(FileKind::CodexConfig), live);
  ASSERT_TRUE(before);
  write_file(paths_.target(FileKind::CodexConfig), live);
  auto changes = codex_changes(paths_, selection());
  ASSERT_TRUE(changes) << changes.error();
  const auto after = patch::toml_edit::parse(paths_.target(FileKind::CodexConfig), (*changes)[2].content);
  ASSERT_TRUE(after);
  for (const auto& path : taken_away) {
    const std::string shown = path.size() == 1 ? path[0] : path[0] + "." + path[1];
    EXPECT_NE(item_at(*before, path), nullptr) << shown << " is missing from the fixture";
    EXPECT_EQ(item_at(*after, path), nullptr) << shown << " is still there";
  }
  // The twelfth, model_catalog_json, is also assigned: it stays, pointing at our catalog.
  const zenvra::toml::Item* catalog = item_at(*after, {"model_catalog_json"});
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(*catalog->as_value()->as_string(), paths_.target(FileKind::CodexCatalog).string());
  EXPECT_NE(item_at(*before, {"model_catalog_json"}), nullptr);
}

TEST_F(CodexRules, TerminalAndDesktopProduceIdenticalChanges) {
  write_file(paths_.target(FileKind::CodexConfig), fixture("config.toml"));
  auto terminal = codex_changes(paths_, selection(Client::Codex));
  auto desktop = codex_changes(paths_, selection(Client::CodexDesktop));
  ASSERT_TRUE(terminal && desktop);
  ASSERT_EQ(terminal->size(), desktop->size());
  for (std::size_t i = 0; i < terminal->size(); ++i) {
    EXPECT_EQ((*terminal)[i].kind, (*desktop)[i].kind);
    EXPECT_EQ((*terminal)[i].content, (*desktop)[i].content);
  }
}

TEST_F(CodexRules, OnlyANonBlankProfileNameStopsTheImport) {
  const std::string refused = "Codex 当前启用了自定义 profile，请先切回默认配置后再导入，避免配置被覆盖。";
  const struct {
    std::string config;
    bool stops;
  } cases[] = {
      {"profile = \"work\"\n", true},          {"profile = \"\\u3000work \"\n", true},    {"profile = \"\"\n", false},
      {"profile = \"   \"\n", false},          {"profile = \"\\u3000\\u00a0\"\n", false}, {"profile = 3\n", false},
      {"[profile]\nname = \"work\"\n", false},
  };
  for (const auto& c : cases) {
    write_file(paths_.target(FileKind::CodexConfig), c.config);
    auto changes = codex_changes(paths_, selection());
    if (c.stops) {
      ASSERT_FALSE(changes) << c.config;
      EXPECT_EQ(changes.error(), refused);
    } else {
      EXPECT_TRUE(changes) << c.config << (changes ? "" : changes.error());
    }
  }
}

TEST_F(CodexRules, CredentialsFileMustHoldOneJsonValue) {
  const std::string refused = "原 auth.json 不是有效 JSON，导入已停止。";
  const struct {
    std::string auth;
    bool accepted;
  } cases[] = {
      {"", false},  {"  \n", false},   {"{", false},        {"{} {}", false},
      {"[]", true}, {" null\n", true}, {"\"token\"", true}, {"42", true},
  };
  for (const auto& c : cases) {
    write_file(paths_.target(FileKind::CodexAuth), c.auth);
    auto changes = codex_changes(paths_, selection());
    if (c.accepted) {
      ASSERT_TRUE(changes) << c.auth;
      EXPECT_EQ((*changes)[1].before, c.auth);
    } else {
      ASSERT_FALSE(changes) << c.auth;
      EXPECT_EQ(changes.error(), refused) << c.auth;
    }
  }
}

TEST_F(CodexRules, ConfigurationProblemsComeBeforeCredentialProblems) {
  const fs::path config = paths_.target(FileKind::CodexConfig);
  write_file(paths_.target(FileKind::CodexAuth), "");

  write_file(config, "model = \n");
  auto broken = codex_changes(paths_, selection());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("无法解析 " + config.string() + "（第 1 行第 ")) << broken.error();

  write_file(config, "model_providers = \"none\"\n");
  auto not_table = codex_changes(paths_, selection());
  ASSERT_FALSE(not_table);
  EXPECT_EQ(not_table.error(), config.string() + " 里的 model_providers 不是表，为避免覆盖你的配置，没有写入");

  write_file(config, "[[agents]]\nname = \"a\"\n");
  auto array_of_tables = codex_changes(paths_, selection());
  ASSERT_FALSE(array_of_tables);
  EXPECT_EQ(array_of_tables.error(), config.string() + " 里的 agents 不是表，为避免覆盖你的配置，没有写入");
}

TEST_F(CodexRules, ASymlinkedCodexDirectoryIsRefused) {
  const fs::path elsewhere = home_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, paths_.codex_dir);
  auto changes = codex_changes(paths_, selection());
  ASSERT_FALSE(changes);
  EXPECT_EQ(changes.error(), paths_.codex_dir.string() + " 是符号链接，首版不会修改它。");
}

}  // namespace
}  // namespace zenvra::adapter
