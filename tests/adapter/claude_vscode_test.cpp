#include "adapter/claude_vscode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/temp_home.hpp"

namespace zenvra::adapter {
namespace {

namespace fs = std::filesystem;
using models::PreparedSelection;
using storage::FileKind;

const testing::FixtureReader fixture("adapter");

const PreparedSelection kSelection{"sk-zen-4f1c9a7e",   "https://relay.zenvra.example", "m", {"m"}, std::nullopt,
                                   Client::ClaudeVscode};

// The three variables we own, as the editor lays them out at two spaces below a root property.
const std::string kOwnedTail =
    "    {\n"
    "      \"name\": \"ANTHROPIC_BASE_URL\",\n"
    "      \"value\": \"https://relay.zenvra.example\"\n"
    "    },\n"
    "    {\n"
    "      \"name\": \"ANTHROPIC_AUTH_TOKEN\",\n"
    "      \"value\": \"sk-zen-4f1c9a7e\"\n"
    "    },\n"
    "    {\n"
    "      \"name\": \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\",\n"
    "      \"value\": \"1\"\n"
    "    }\n"
    "  ]";

std::string outcome(const std::optional<std::string>& live) {
  const auto text = vscode_settings_text(live, kSelection);
  return text ? *text : text.error();
}

TEST(VscodeConfig, RealisticFilesKeepEveryOtherByte) {
  for (const std::string name : {"vscode-settings", "vscode-settings-append"}) {
    EXPECT_EQ(outcome(fixture(name + ".json")), fixture(name + ".expected.json")) << name;
  }
}

TEST(VscodeConfig, ListIsRebuiltAroundTheUsersOwnEntries) {
  struct Case {
    std::string name;
    std::string live;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"FOO and an old relay entry; provider entries dropped",
       "{\n  \"claudeCode.environmentVariables\": [{\"name\": \"FOO\", \"value\": \"bar\", \"extra\": [1, null]},"
       " {\"name\": \"ANTHROPIC_BASE_URL\", \"value\": \"old\"}, {\"name\": \"AWS_REGION\", \"value\": \"x\"},"
       " {\"name\": \"ANTHROPIC_MODEL\", \"value\": \"y\"}]\n}",
       "{\n  \"claudeCode.environmentVariables\": [{\"name\": \"FOO\", \"value\": \"bar\", \"extra\": [1, null]},"
       " {\"name\": \"ANTHROPIC_BASE_URL\", \"value\": \"https://relay.zenvra.example\"}, {\"name\": "
       "\"ANTHROPIC_AUTH_TOKEN\", \"value\": \"sk-zen-4f1c9a7e\"}, {\"name\": "
       "\"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\", \"value\": \"1\"}]\n}"},
      {"the traffic switch moves to the end with \"1\"",
       "{\n  \"claudeCode.environmentVariables\": [{\"name\": \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\", "
       "\"value\": \"0\"}, {\"name\": \"FOO\", \"value\": \"\"}]\n}",
       "{\n  \"claudeCode.environmentVariables\": [{\"name\": \"FOO\", \"value\": \"\"},\n" + kOwnedTail + "\n}"},
      {"the shared name test: skip-auth switches go, look-alikes stay",
       "{\n  \"claudeCode.environmentVariables\": [{\"name\": \"CLAUDE_CODE_SKIP_AUTH\", \"value\": \"1\"}, "
       "{\"name\": \"CLAUDE_CODE_SKIP_X\", \"value\": \"1\"}, {\"name\": \"CLAUDE_CODE_USE_VERTEX\", \"value\": "
       "\"1\"}]\n}",
       "{\n  \"claudeCode.environmentVariables\": [{\"name\": \"CLAUDE_CODE_SKIP_X\", \"value\": \"1\"}, "
       "{\"name\": \"ANTHROPIC_BASE_URL\", \"value\": \"https://relay.zenvra.example\"},\n" +
           kOwnedTail.substr(kOwnedTail.find("    {\n      \"name\": \"ANTHROPIC_AUTH_TOKEN")) + "\n}"},
      {"an empty list", "{\n  \"a\": 1,\n  \"claudeCode.environmentVariables\": []\n}",
       "{\n  \"a\": 1,\n  \"claudeCode.environmentVariables\": [\n" + kOwnedTail + "\n}"},
      {"the name keeps its own escaped spelling and the comments around it stay",
       "{\n  \"claudeCode\\u002eenvironmentVariables\" /* a */ : /* b */ [] /* c */, // d\n  \"z\": 0\n}",
       "{\n  \"claudeCode\\u002eenvironmentVariables\" /* a */ : /* b */ [\n" + kOwnedTail +
           " /* c */, // d\n  \"z\": 0\n}"},
      {"byte-order mark and tabs", "\xEF\xBB\xBF{\n\t\"a\": 1\n}",
       "\xEF\xBB\xBF{\n\t\"a\": 1,\n\t\"claudeCode.environmentVariables\": [\n"
       "\t\t{\n\t\t\t\"name\": \"ANTHROPIC_BASE_URL\",\n\t\t\t\"value\": \"https://relay.zenvra.example\"\n\t\t},\n"
       "\t\t{\n\t\t\t\"name\": \"ANTHROPIC_AUTH_TOKEN\",\n\t\t\t\"value\": \"sk-zen-4f1c9a7e\"\n\t\t},\n"
       "\t\t{\n\t\t\t\"name\": \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\",\n\t\t\t\"value\": \"1\"\n\t\t}\n"
       "\t]\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.live), c.expected) << c.name;
}

// VS Code writes its own settings with four spaces, so a new file gets them too.
TEST(VscodeConfig, NothingToKeepGivesTheListAlone) {
  const std::string alone =
      "{\n"
      "    \"claudeCode.environmentVariables\": [\n"
      "        {\n"
      "            \"name\": \"ANTHROPIC_BASE_URL\",\n"
      "            \"value\": \"https://relay.zenvra.example\"\n"
      "        },\n"
      "        {\n"
      "            \"name\": \"ANTHROPIC_AUTH_TOKEN\",\n"
      "            \"value\": \"sk-zen-4f1c9a7e\"\n"
      "        },\n"
      "        {\n"
      "            \"name\": \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\",\n"
      "            \"value\": \"1\"\n"
      "        }\n"
      "    ]\n"
      "}";
  EXPECT_EQ(outcome(std::nullopt), alone);
  for (const std::string live : {"", " \n\t\r\n", "\xE3\x80\x80\n"}) EXPECT_EQ(outcome(live), alone) << live;
}

TEST(VscodeConfig, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{ \"a\": 1 ", "VS Code 用户设置不是有效 JSONC，未修改配置。"},
      {"{ a: 1 }", "VS Code 用户设置不是有效 JSONC，未修改配置。"},
      {"{ \"a\": 1 \"b\": 2 }", "VS Code 用户设置不是有效 JSONC，未修改配置。"},
      {"{ \"a\": 'x' }", "VS Code 用户设置不是有效 JSONC，未修改配置。"},
      {"[] // list", "VS Code 用户设置必须是对象，未修改配置。"},
      {"\"text\"", "VS Code 用户设置必须是对象，未修改配置。"},
      {"{ \"claudeCode.environmentVariables\": {} }", "claudeCode.environmentVariables 必须是数组，未修改配置。"},
      {"{ \"claudeCode.environmentVariables\": null }", "claudeCode.environmentVariables 必须是数组，未修改配置。"},
      {"{ \"claudeCode.environmentVariables\": [{\"name\": \"FOO\", \"value\": 1}] }",
       "Claude VS Code 环境变量格式无效，未修改配置。"},
      {"{ \"claudeCode.environmentVariables\": [{\"name\": \"FOO\"}] }",
       "Claude VS Code 环境变量格式无效，未修改配置。"},
      {"{ \"claudeCode.environmentVariables\": [\"FOO=1\"] }", "Claude VS Code 环境变量格式无效，未修改配置。"},
      {"{\n  \"claudeCode.environmentVariables\": {},\n  \"claudeCode.environmentVariables\": [],\n}",
       "VS Code 中有重复的 claudeCode.environmentVariables 设置，请合并后再导入。"},
      {"{ \"claudeCode.environmentVariables\": [], \"claudeCode\\u002eenvironmentVariables\": [] }",
       "VS Code 中有重复的 claudeCode.environmentVariables 设置，请合并后再导入。"},
  };
  for (const auto& [live, message] : cases) EXPECT_EQ(outcome(live), message) << live;
}

class VscodeFile : public ::testing::Test {
 protected:
  [[nodiscard]] storage::Paths paths() const { return temp_.paths(); }
  const testing::TempHome temp_;
};

TEST_F(VscodeFile, ChangeCarriesTheTextItWasComputedFrom) {
  const fs::path file = paths().target(FileKind::ClaudeVscode);
  const auto absent = vscode_settings_change(file, kSelection);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->path, file);
  EXPECT_EQ(absent->kind, FileKind::ClaudeVscode);
  EXPECT_EQ(absent->before, std::nullopt);

  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << fixture("vscode-settings.json");
  const auto present = vscode_settings_change(file, kSelection);
  ASSERT_TRUE(present) << present.error();
  EXPECT_EQ(present->content, fixture("vscode-settings.expected.json"));
  EXPECT_EQ(present->before, fixture("vscode-settings.json"));

  std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"a\": \"\xC0\"}";
  EXPECT_EQ(vscode_settings_change(file, kSelection),
            std::unexpected("无法读取 " + file.string() + "，请检查文件权限与 UTF-8 编码。"));
}

}  // namespace
}  // namespace zenvra::adapter
