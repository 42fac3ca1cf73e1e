#include "adapter/claude_desktop.hpp"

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

const std::string kModelMessage =
    "Claude 桌面版需要 claude-sonnet-*、claude-opus-*、claude-haiku-* 或 claude-fable-* 模型 ID。"
    "请只勾选兼容模型；其他别名需要中转站提供 Claude 路由。";

const testing::FixtureReader fixture("adapter");

PreparedSelection selection(std::vector<std::string> models = {"claude-opus-4-1", "claude-sonnet-4-5",
                                                               "Claude-Haiku-4-5"},
                            std::string model = "claude-sonnet-4-5") {
  return {"sk-zen-4f1c9a7e", "https://relay.zenvra.example", std::move(model), std::move(models),
          std::nullopt,      Client::ClaudeDesktop};
}

class DesktopConfig : public ::testing::Test {
 protected:
  [[nodiscard]] storage::Paths paths() const { return temp_.paths(); }
  [[nodiscard]] fs::path target(FileKind kind) const { return temp_.target(kind); }
  void write(FileKind kind, std::string_view content) const { testing::write_file(target(kind), content); }

  const testing::TempHome temp_;
};

TEST(SupportedModelId, ClaudeFamiliesOnly) {
  for (const std::string id :
       {"claude-sonnet-4-5", "Claude-Sonnet-4-5", "anthropic/claude-opus-4", "ANTHROPIC/CLAUDE-HAIKU-4-5",
        "claude-fable-1", "claude-opus-4-1-20250805", "claude-sonnet-x"}) {
    EXPECT_TRUE(supported_desktop_model(id)) << id;
  }
  for (const std::string id :
       {"claude-sonnet-", "Claude-Opus-", "anthropic/claude-haiku-", "gpt-4o", "sonnet", "claude-sonnet-4[1m]",
        "claude-sonnet-4-5[1m]", "claude-3-5-sonnet-20241022", "anthropic/anthropic/claude-sonnet-4",
        "bedrock/claude-sonnet-4", " claude-sonnet-4", "claude-instant-1", ""}) {
    EXPECT_FALSE(supported_desktop_model(id)) << id;
  }
}

TEST_F(DesktopConfig, NoGatewayDirectoryGivesFourFreshFiles) {
  const auto planned = claude_desktop_changes(paths(), selection({"claude-opus-4-1", "claude-sonnet-4-5"}));
  ASSERT_TRUE(planned) << planned.error();
  ASSERT_EQ(planned->size(), 4u);
  const std::vector<FileKind> order = {FileKind::ClaudeDesktopProfile, FileKind::ClaudeDesktopMeta,
                                       FileKind::ClaudeThreepConfig, FileKind::ClaudeDesktopConfig};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*planned)[i].kind, order[i]);
    EXPECT_EQ((*planned)[i].before, std::nullopt);
  }
  EXPECT_EQ((*planned)[0].content,
            "{\n"
            "  \"inferenceProvider\": \"gateway\",\n"
            "  \"inferenceGatewayBaseUrl\": \"https://relay.zenvra.example\",\n"
            "  \"inferenceGatewayApiKey\": \"sk-zen-4f1c9a7e\",\n"
            "  \"inferenceGatewayAuthScheme\": \"bearer\",\n"
            "  \"inferenceCredentialKind\": \"static\",\n"
            "  \"modelDiscoveryEnabled\": false,\n"
            "  \"inferenceModels\": [\n"
            "    \"claude-sonnet-4-5\",\n"
            "    \"claude-opus-4-1\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ((*planned)[1].content,
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"id\": \"761c488f-5a98-4c98-bac9-8b667c5be40a\",\n"
            "      \"name\": \"Zenvra Zizadaz\"\n"
            "    }\n"
            "  ],\n"
            "  \"appliedId\": \"761c488f-5a98-4c98-bac9-8b667c5be40a\"\n"
            "}");
  EXPECT_EQ((*planned)[2].content, "{\n  \"deploymentMode\": \"3p\"\n}");
  EXPECT_EQ((*planned)[3].content, "{\n  \"deploymentMode\": \"3p\"\n}");
}

TEST_F(DesktopConfig, RealisticFilesKeepEverythingElse) {
  write(FileKind::ClaudeDesktopProfile, fixture("desktop-profile.json"));
  write(FileKind::ClaudeDesktopMeta, fixture("desktop-meta.json"));
  write(FileKind::ClaudeDesktopConfig, fixture("desktop-config.json"));
  const auto planned = claude_desktop_changes(paths(), selection());
  ASSERT_TRUE(planned) << planned.error();
  ASSERT_EQ(planned->size(), 4u);
  EXPECT_EQ((*planned)[0].content, fixture("desktop-profile.expected.json"));
  EXPECT_EQ((*planned)[0].before, fixture("desktop-profile.json"));
  EXPECT_EQ((*planned)[1].content, fixture("desktop-meta.expected.json"));
  EXPECT_EQ((*planned)[1].before, fixture("desktop-meta.json"));
  EXPECT_EQ((*planned)[2].before, std::nullopt);
  EXPECT_EQ((*planned)[3].content, fixture("desktop-config.expected.json"));
  EXPECT_EQ((*planned)[3].before, fixture("desktop-config.json"));
}

TEST(DesktopMeta, OurEntryIsRenamedInPlace) {
  const std::string live =
      R"({"entries":[{"id":"a","name":"A"},{"id":"761c488f-5a98-4c98-bac9-8b667c5be40a","name":"Old name",)"
      R"("color":"blue"},{"id":"761c488f-5a98-4c98-bac9-8b667c5be40a","name":"second copy"}],)"
      R"("appliedId":"a","zoom":1.0})";
  // The file's one line stays one line: only our entry's name and the applied id change.
  EXPECT_EQ(desktop_meta_text(live),
            std::string(R"({"entries":[{"id":"a","name":"A"},{"id":"761c488f-5a98-4c98-bac9-8b667c5be40a",)"
                        R"("name":"Zenvra Zizadaz","color":"blue"},{"id":"761c488f-5a98-4c98-bac9-8b667c5be40a",)"
                        R"("name":"second copy"}],"appliedId":"761c488f-5a98-4c98-bac9-8b667c5be40a","zoom":1.0})"));
}

TEST(DesktopMeta, MissingMembersAreAppended) {
  EXPECT_EQ(desktop_meta_text(R"({"version":2,"entries":[{"id":"761c488f-5a98-4c98-bac9-8b667c5be40a"}]})"),
            std::string(R"({"version":2,"entries":[{"id":"761c488f-5a98-4c98-bac9-8b667c5be40a",)"
                        "\n      \"name\": \"Zenvra Zizadaz\"\n    }],"
                        "\n  \"appliedId\": \"761c488f-5a98-4c98-bac9-8b667c5be40a\"\n}"));
  EXPECT_EQ(desktop_meta_text(R"({"version":2})"),
            std::string("{\"version\":2,\n  \"entries\": [\n    {\n"
                        "      \"id\": \"761c488f-5a98-4c98-bac9-8b667c5be40a\",\n"
                        "      \"name\": \"Zenvra Zizadaz\"\n    }\n  ],\n"
                        "  \"appliedId\": \"761c488f-5a98-4c98-bac9-8b667c5be40a\"\n}"));
}

TEST(DesktopMeta, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Claude 桌面配置不是有效 JSON，未修改配置。"},
      {"{\"entries\": [],}", "Claude 桌面配置不是有效 JSON，未修改配置。"},
      {"{} {}", "Claude 桌面配置不是有效 JSON，未修改配置。"},
      {"[]", "Claude 桌面配置格式不正确，未修改配置。"},
      {"null", "Claude 桌面配置格式不正确，未修改配置。"},
      {R"({"entries": {}})", "Claude 桌面配置目录的 entries 格式无效，未修改配置。"},
      {R"({"entries": null})", "Claude 桌面配置目录的 entries 格式无效，未修改配置。"},
      {R"({"entries": [1]})", "Claude 桌面配置目录包含无法识别的条目，未修改配置。"},
      {R"({"entries": [{"id": "a"}, {"name": "no id"}]})", "Claude 桌面配置目录包含无法识别的条目，未修改配置。"},
      {R"({"entries": [{"id": 7}]})", "Claude 桌面配置目录包含无法识别的条目，未修改配置。"},
  };
  for (const auto& [live, message] : cases) {
    EXPECT_EQ(desktop_meta_text(live), std::unexpected(message)) << live;
  }
}

TEST_F(DesktopConfig, ModelCheckComesBeforeAnyRead) {
  // A symbolic link at the profile would be refused by the read; the model message must win.
  fs::create_directories(target(FileKind::ClaudeDesktopProfile).parent_path());
  fs::create_symlink("/etc/hosts", target(FileKind::ClaudeDesktopProfile));
  for (const auto& models : std::vector<std::vector<std::string>>{
           {"claude-sonnet-4-5", "gpt-4o"}, {"sonnet"}, {"claude-sonnet-4[1m]", "claude-sonnet-4-5"}}) {
    EXPECT_EQ(claude_desktop_changes(paths(), selection(models, models.front())), std::unexpected(kModelMessage));
  }
  EXPECT_EQ(claude_desktop_changes(paths(), selection()),
            std::unexpected(target(FileKind::ClaudeDesktopProfile).string() + " 是符号链接，首版不会修改它。"));
}

TEST_F(DesktopConfig, FilesAreCheckedInOrder) {
  write(FileKind::ClaudeDesktopProfile, "{\"a\": 1,}");
  write(FileKind::ClaudeDesktopMeta, "[]");
  write(FileKind::ClaudeThreepConfig, "\"3p\"");
  write(FileKind::ClaudeDesktopConfig, "[]");
  const auto refused = [&] {
    const auto planned = claude_desktop_changes(paths(), selection());
    return planned ? std::string("(planned)") : planned.error();
  };
  EXPECT_TRUE(refused().starts_with("无法解析 " + target(FileKind::ClaudeDesktopProfile).string() + "（第 1 行第 "))
      << refused();
  write(FileKind::ClaudeDesktopProfile, "{}");
  EXPECT_EQ(refused(), "Claude 桌面配置格式不正确，未修改配置。");
  write(FileKind::ClaudeDesktopMeta, "{}");
  EXPECT_EQ(refused(),
            target(FileKind::ClaudeThreepConfig).string() + " 里的 <root> 不是对象，为避免覆盖你的配置，没有写入");
  write(FileKind::ClaudeThreepConfig, "{}");
  EXPECT_EQ(refused(),
            target(FileKind::ClaudeDesktopConfig).string() + " 里的 <root> 不是对象，为避免覆盖你的配置，没有写入");
}

TEST_F(DesktopConfig, MergeNeedsAnObject) {
  EXPECT_EQ(merge_at_root(paths(), FileKind::ClaudeThreepConfig, json::Value::array()),
            std::unexpected(std::string("桌面配置字段无效。")));
  EXPECT_EQ(merge_at_root(paths(), FileKind::ClaudeThreepConfig, json::Value("3p")),
            std::unexpected(std::string("桌面配置字段无效。")));
}

TEST_F(DesktopConfig, MergeSetsEachMemberInOrder) {
  write(FileKind::ClaudeThreepConfig, "{\n\t\"b\": 1,\n\t\"deploymentMode\": \"1p\"\n}\n");
  json::Value object = json::Value::object();
  object["c"] = true;
  object["deploymentMode"] = "3p";
  object["a"] = json::Value::array();
  const auto merged = merge_at_root(paths(), FileKind::ClaudeThreepConfig, object);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->kind, FileKind::ClaudeThreepConfig);
  EXPECT_EQ(merged->content, "{\n\t\"b\": 1,\n\t\"deploymentMode\": \"3p\",\n\t\"c\": true,\n\t\"a\": []\n}\n");
}

}  // namespace
}  // namespace zenvra::adapter
