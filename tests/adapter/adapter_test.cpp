#include "adapter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapter/claude_code.hpp"
#include "adapter/plan.hpp"
#include "platform/json.hpp"
#include "platform/jsonc.hpp"
#include "support/fixtures.hpp"
#include "support/temp_home.hpp"

namespace zenvra::adapter {
namespace {

namespace fs = std::filesystem;
using models::PreparedSelection;
using storage::FileKind;

const std::string kKey = "sk-zen-4f1c9a7e";
const std::string kRelay = "https://relay.zenvra.example";
const std::string kIsolated = "隔离测试：配置不会写入真实用户目录。";

const testing::FixtureReader fixture("adapter");

PreparedSelection selection(Client client,
                            std::vector<std::string> models = {"claude-opus-4-1", "claude-sonnet-4-5", "deepseek-chat"},
                            std::string model = "claude-sonnet-4-5") {
  return {kKey, kRelay, std::move(model), std::move(models), std::nullopt, client};
}

// A fresh home per test; every location of the program lies inside it.
class Home : public ::testing::Test {
 protected:
  [[nodiscard]] storage::Paths paths() const { return storage::Paths::for_home(home_); }
  [[nodiscard]] fs::path target(FileKind kind) const { return paths().target(kind); }
  static void write(const fs::path& file, std::string_view content) { testing::write_file(file, content); }
  static storage::Contents read(const fs::path& file) { return testing::read_file(file); }

  // Every file below the root, with its content, so that a refusal can be shown to leave
  // the disk exactly as it was (apart from the lock file the import takes first).
  [[nodiscard]] testing::Tree snapshot() const {
    testing::Tree files = testing::snapshot(root_);
    std::erase_if(files, [](const auto& file) { return fs::path(file.first).filename() == "write.lock"; });
    return files;
  }

  const testing::TempHome temp_{"home/alice"};
  const fs::path root_ = temp_.root();
  fs::path home_ = temp_.home();
};

// ---- Claude Code settings ----

using ClaudeSettings = Home;

TEST_F(ClaudeSettings, RealisticFilesInEveryStyle) {
  for (const std::string variant :
       {"", "-tabs", "-crlf", "-bom", "-one-line", "-spacing", "-repeated", "-repeated-env"}) {
    const std::string live = fixture("claude-settings" + variant + ".json");
    write(target(FileKind::ClaudeSettings), live);
    const auto change = claude_settings_change(paths(), selection(Client::Claude));
    ASSERT_TRUE(change) << variant << ": " << change.error();
    EXPECT_EQ(change->kind, FileKind::ClaudeSettings);
    EXPECT_EQ(change->content, fixture("claude-settings" + variant + ".expected.json")) << variant;
    EXPECT_EQ(change->before, live) << variant;
  }
}

// A reader that takes the first occurrence of a repeated name (the JSON reader takes the last).
json::Value first_occurrences(std::string_view text, const jsonc::Node& node) {
  switch (node.kind) {
    case jsonc::Node::Kind::Object: {
      json::Value object = json::Value::object();
      for (const jsonc::Node& property : node.children) {
        if (!object.contains(property.name)) object[property.name] = first_occurrences(text, property.children.back());
      }
      return object;
    }
    case jsonc::Node::Kind::Array: {
      json::Value array = json::Value::array();
      for (const jsonc::Node& element : node.children) array.push_back(first_occurrences(text, element));
      return array;
    }
    default: return *jsonc::read(text.substr(node.offset, node.length));
  }
}

TEST_F(ClaudeSettings, EveryReaderOfARepeatedNameSeesTheImport) {
  for (const std::string variant : {"-repeated", "-repeated-env"}) {
    write(target(FileKind::ClaudeSettings), fixture("claude-settings" + variant + ".json"));
    const auto change = claude_settings_change(paths(), selection(Client::Claude));
    ASSERT_TRUE(change) << variant << ": " << change.error();
    const auto tree = jsonc::Tree::parse(change->content);
    ASSERT_TRUE(tree) << variant;
    const json::Value last = *json::parse(change->content);
    const json::Value first = first_occurrences(tree->text(), tree->root());
    for (const json::Value& reading : {first, last}) {
      EXPECT_EQ(reading.at("model"), "claude-sonnet-4-5") << variant;
      EXPECT_EQ(reading.at("env").at("ANTHROPIC_BASE_URL"), "https://relay.zenvra.example") << variant;
      EXPECT_EQ(reading.at("env").at("ANTHROPIC_AUTH_TOKEN"), "sk-zen-4f1c9a7e") << variant;
      EXPECT_FALSE(reading.contains("apiKeyHelper")) << variant;
      EXPECT_FALSE(reading.at("env").contains("AWS_PROFILE")) << variant;
    }
    // What the import does not own may stay repeated, but no owned name is left twice.
    EXPECT_EQ(tree->count_root_properties("model"), 1u) << variant;
  }
}

TEST_F(ClaudeSettings, NoFileGivesTheOwnedKeysAlone) {
  const auto change = claude_settings_change(paths(), selection(Client::Claude, {"glm-4.6"}, "glm-4.6"));
  ASSERT_TRUE(change) << change.error();
  EXPECT_EQ(change->before, std::nullopt);
  EXPECT_EQ(change->content,
            "{\n"
            "  \"model\": \"glm-4.6\",\n"
            "  \"modelPicker\": {\n"
            "    \"replaceBuiltInOptions\": true,\n"
            "    \"options\": [\n"
            "      {\n"
            "        \"model\": \"glm-4.6\",\n"
            "        \"label\": \"glm-4.6\",\n"
            "        \"description\": \"通过所选中转站调用\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"availableModels\": [\n"
            "    \"glm-4.6\"\n"
            "  ],\n"
            "  \"env\": {\n"
            "    \"ANTHROPIC_BASE_URL\": \"https://relay.zenvra.example\",\n"
            "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-zen-4f1c9a7e\",\n"
            "    \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"glm-4.6\",\n"
            "    \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"glm-4.6\",\n"
            "    \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"glm-4.6\",\n"
            "    \"ANTHROPIC_DEFAULT_FABLE_MODEL\": \"glm-4.6\",\n"
            "    \"CLAUDE_CODE_SUBAGENT_MODEL\": \"glm-4.6\",\n"
            "    \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\"\n"
            "  }\n"
            "}");
}

const std::string kPickerAndList =
    "\"modelPicker\": {\"replaceBuiltInOptions\": true, \"options\": [{\"model\": \"m\", \"label\": \"m\", "
    "\"description\": \"通过所选中转站调用\"}]}";

TEST_F(ClaudeSettings, OwnedKeysAreReplacedWhereTheyStandAndOthersPruned) {
  struct Case {
    std::string name;
    std::string live;
    std::string expected;
  };
  // One-line inputs are rewritten with two spaces; compact picker text is compared after parsing.
  const std::vector<Case> cases = {
      {"model and modelPicker keep their places; the picker is replaced whole",
       R"({"a": 1, "model": "old", "modelPicker": {"replaceBuiltInOptions": false, "extra": 1}, "z": 2, )"
       R"("env": {"MY_VAR": "x"}})",
       R"({"a": 1, "model": "m", )" + kPickerAndList +
           R"(, "z": 2, "env": {"MY_VAR": "x", "ANTHROPIC_BASE_URL": "https://relay.zenvra.example", )"
           R"("ANTHROPIC_AUTH_TOKEN": "sk-zen-4f1c9a7e", "ANTHROPIC_DEFAULT_HAIKU_MODEL": "m", )"
           R"("ANTHROPIC_DEFAULT_SONNET_MODEL": "m", "ANTHROPIC_DEFAULT_OPUS_MODEL": "m", )"
           R"("ANTHROPIC_DEFAULT_FABLE_MODEL": "m", "CLAUDE_CODE_SUBAGENT_MODEL": "m", )"
           R"("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1"}, "availableModels": ["m"]})"},
      {"every root name we own is pruned",
       R"({"apiKeyHelper": "h", "apiBaseUrl": "u", "primaryModel": "p", "smallFastModel": "s", "apiKey": "k",
          "fallbackModel": "f", "modelOverrides": {}, "advisorModel": "a", "awsAuthRefresh": "r",
          "awsCredentialExport": "e", "gcpAuthRefresh": "g", "permissions": {"allow": []},
          "ApiKeyHelper": "other case is not ours", "env": {}})",
       R"({"permissions": {"allow": []}, "ApiKeyHelper": "other case is not ours", "env": {)"
       R"("ANTHROPIC_BASE_URL": "https://relay.zenvra.example", "ANTHROPIC_AUTH_TOKEN": "sk-zen-4f1c9a7e", )"
       R"("ANTHROPIC_DEFAULT_HAIKU_MODEL": "m", "ANTHROPIC_DEFAULT_SONNET_MODEL": "m", )"
       R"("ANTHROPIC_DEFAULT_OPUS_MODEL": "m", "ANTHROPIC_DEFAULT_FABLE_MODEL": "m", )"
       R"("CLAUDE_CODE_SUBAGENT_MODEL": "m", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1"}, "model": "m", )" +
           kPickerAndList + R"(, "availableModels": ["m"]})"},
  };
  for (const Case& c : cases) {
    write(target(FileKind::ClaudeSettings), c.live);
    const auto change = claude_settings_change(paths(), selection(Client::Claude, {"m"}, "m"));
    ASSERT_TRUE(change) << c.name << ": " << change.error();
    const auto got = json::parse(change->content);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(json::dump_compact(*got), json::dump_compact(*json::parse(c.expected))) << c.name;
  }
}

// The warning about managed settings names what the import writes: the two lists must be one.
TEST(ClaudeEnvironmentNames, TheWrittenListIsWhatThePatchAssigns) {
  std::vector<std::string> assigned;
  for (const auto& assignment : claude_settings_patch(selection(Client::Claude)).set) {
    if (assignment.path.size() == 2 && assignment.path.names().front() == "env") assigned.push_back(assignment.path.last());
  }
  EXPECT_EQ(assigned, std::vector<std::string>(kWrittenEnvironment.begin(), kWrittenEnvironment.end()));
}

TEST(ClaudeEnvironmentNames, ManagedNames) {
  const std::vector<std::string> managed = {"ANTHROPIC_",
                                            "ANTHROPIC_API_KEY",
                                            "ANTHROPIC_BASE_URL",
                                            "ANTHROPIC_CUSTOM_HEADERS",
                                            "AWS_",
                                            "AWS_REGION",
                                            "AWS_BEARER_TOKEN_BEDROCK",
                                            "VERTEX_REGION_",
                                            "VERTEX_REGION_CLAUDE_4_0_OPUS",
                                            "CLAUDE_CODE_USE_BEDROCK",
                                            "CLAUDE_CODE_USE_VERTEX",
                                            "CLAUDE_CODE_USE_FOUNDRY",
                                            "CLAUDE_CODE_USE_GATEWAY",
                                            "CLAUDE_CODE_USE_MANTLE",
                                            "CLAUDE_CODE_USE_ANTHROPIC_AWS",
                                            "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD",
                                            "CLAUDE_CODE_SUBAGENT_MODEL",
                                            "CLAUDE_CODE_SUBAGENT_MODEL_FORCE",
                                            "CLOUD_ML_REGION",
                                            "GOOGLE_APPLICATION_CREDENTIALS",
                                            "CLAUDE_CODE_OAUTH_TOKEN",
                                            "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
                                            "CLAUDE_CODE_OAUTH_SCOPES",
                                            "CLAUDE_CODE_API_KEY_HELPER_TTL_MS",
                                            "CLAUDE_CODE_SKIP_AUTH",
                                            "CLAUDE_CODE_SKIP_BEDROCK_AUTH",
                                            "CLAUDE_CODE_SKIP_VERTEX_AUTH",
                                            "CLAUDE_CODE_SKIP__AUTH"};
  const std::vector<std::string> kept = {"",
                                         "ANTHROPIC",
                                         "anthropic_base_url",
                                         "Anthropic_API_KEY",
                                         "AWS",
                                         "aws_region",
                                         "VERTEX_REGION",
                                         "VERTEX_PROJECT",
                                         "CLAUDE_CODE_USE_BEDROCK_X",
                                         "CLAUDE_CODE_USE_OPENAI",
                                         "CLAUDE_CODE_SUBAGENT",
                                         "CLOUD_ML_REGION_2",
                                         "CLAUDE_CODE_OAUTH",
                                         "CLAUDE_CODE_SKIP_",
                                         "CLAUDE_CODE_SKIP_X",
                                         "CLAUDE_CODE_SKIP_AUTH_X",
                                         "CLAUDE_CODE_SKIP_AUTh",
                                         "CLAUDE_CODE_SKIPAUTH",
                                         "CLAUDE_CODE_SKIP_UTH",
                                         "X_CLAUDE_CODE_SKIP_AUTH",
                                         "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
                                         "CLAUDE_CODE_MAX_OUTPUT_TOKENS",
                                         "HTTPS_PROXY",
                                         "MY_ANTHROPIC_KEY"};
  for (const std::string& name : managed) EXPECT_TRUE(is_managed_claude_env(name)) << name;
  for (const std::string& name : kept) EXPECT_FALSE(is_managed_claude_env(name)) << name;
}

TEST_F(ClaudeSettings, RefusalsCarryTheExactMessage) {
  const fs::path file = target(FileKind::ClaudeSettings);
  const std::string shown = file.string();
  struct Case {
    std::string name;
    std::string live;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"env is an array", R"({"env": ["ANTHROPIC_BASE_URL"]})",
       shown + " 里的 env 不是对象，为避免覆盖你的配置，没有写入"},
      {"env is a string", R"({"model": "x", "env": "A=1"})",
       shown + " 里的 env 不是对象，为避免覆盖你的配置，没有写入"},
      {"root is an array", R"([{"model": "x"}])", shown + " 里的 <root> 不是对象，为避免覆盖你的配置，没有写入"},
      {"not UTF-8", "{\"model\": \"\xFF\"}", "无法读取 " + shown + "，请检查文件权限与 UTF-8 编码。"},
  };
  for (const Case& c : cases) {
    write(file, c.live);
    const auto change = claude_settings_change(paths(), selection(Client::Claude));
    ASSERT_FALSE(change) << c.name;
    EXPECT_EQ(change.error(), c.message) << c.name;
  }
}

TEST_F(ClaudeSettings, CommentsAndTrailingCommasAreNotStrictJson) {
  for (const std::string live : {"{\n  // relay\n  \"model\": \"x\"\n}", "{\n  \"model\": \"x\",\n}"}) {
    write(target(FileKind::ClaudeSettings), live);
    const auto change = claude_settings_change(paths(), selection(Client::Claude));
    ASSERT_FALSE(change) << live;
    EXPECT_TRUE(change.error().starts_with("无法解析 " + target(FileKind::ClaudeSettings).string() + "（第 "))
        << change.error();
  }
}

TEST(PatchedText, RefusesBytesThatAreNotUtf8) {
  EXPECT_EQ(patched_text("{\"a\": \"\xC3\"}"), std::unexpected(std::string("配置编码错误。")));
  EXPECT_EQ(patched_text("\xEF\xBB\xBF{}"), std::string("\xEF\xBB\xBF{}"));
}

// ---- The import as a whole ----

using AdapterImport = Home;

TEST_F(AdapterImport, FirstImportWritesAndAnswersTheResult) {
  const auto result = apply(paths(), selection(Client::Claude));
  ASSERT_TRUE(result) << result.error();
  const std::string path = target(FileKind::ClaudeSettings).string();
  EXPECT_EQ(
      json::dump_compact(result->to_json()),
      R"({"client":"claude","model":"claude-sonnet-4-5","selectedModels":["claude-opus-4-1",)"
      R"("claude-sonnet-4-5","deepseek-chat"],"baseUrl":"https://relay.zenvra.example","changed":true,)"
      R"("configPath":")" +
          path + R"(","files":[")" + path +
          R"("],"nextSteps":["退出当前 Claude Code 进程，在新终端重新运行 claude。",)"
          R"("输入 /status，确认 API 地址；使用 /model 检查模型。旧版请先升级。"],)"
          R"("warnings":["隔离测试：配置不会写入真实用户目录。"],)"
          R"("settingsWritten":["settings.json 的 model 与 env 中的 ANTHROPIC_DEFAULT_HAIKU_MODEL、)"
          R"(ANTHROPIC_DEFAULT_SONNET_MODEL、ANTHROPIC_DEFAULT_OPUS_MODEL、ANTHROPIC_DEFAULT_FABLE_MODEL、)"
          R"(CLAUDE_CODE_SUBAGENT_MODEL：都设为默认模型",)"
          R"("env 中的 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC = 1：关闭遥测、错误报告等非必要的网络请求",)"
          R"("移除选择其他服务商、密钥或模型的设置（如 apiKeyHelper、ANTHROPIC_*、AWS_*、CLAUDE_CODE_USE_*）"]})");
  const auto written = read(target(FileKind::ClaudeSettings));
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->starts_with("{\n  \"model\": \"claude-sonnet-4-5\",\n"));
  EXPECT_TRUE(fs::is_regular_file(paths().manifest_path(Client::Claude, storage::Manifest::Backup)));
  EXPECT_FALSE(fs::exists(paths().manifest_path(Client::Claude, storage::Manifest::Pending)));
}

TEST_F(AdapterImport, SecondIdenticalImportChangesNothing) {
  struct Case {
    Client client;
    std::vector<std::pair<FileKind, std::string>> files;  // what the user had, from the fixtures
    std::vector<std::string> models;
  };
  const std::vector<std::string> claude_models = {"claude-opus-4-1", "claude-sonnet-4-5"};
  const std::vector<Case> cases = {
      {Client::Claude, {{FileKind::ClaudeSettings, "claude-settings-crlf.json"}}, {"claude-sonnet-4-5", "glm-4.6"}},
      {Client::ClaudeVscode,
       {{FileKind::ClaudeSettings, "claude-settings-bom.json"}, {FileKind::ClaudeVscode, "vscode-settings.json"}},
       {"claude-sonnet-4-5", "glm-4.6"}},
      {Client::ClaudeDesktop,
       {{FileKind::ClaudeDesktopProfile, "desktop-profile.json"},
        {FileKind::ClaudeDesktopMeta, "desktop-meta.json"},
        {FileKind::ClaudeDesktopConfig, "desktop-config.json"}},
       claude_models},
  };
  for (const Case& c : cases) {
    const std::string name(client_name(c.client));
    for (const auto& [kind, file] : c.files) write(target(kind), fixture(file));
    const auto first = apply(paths(), selection(c.client, c.models));
    ASSERT_TRUE(first) << name << ": " << first.error();
    EXPECT_TRUE(first->changed) << name;
    const auto before = snapshot();
    struct stat main_file_before {};
    ASSERT_EQ(::stat(target(storage::main_file_kind(c.client)).c_str(), &main_file_before), 0) << name;

    const auto again = apply(paths(), selection(c.client, c.models));
    ASSERT_TRUE(again) << name << ": " << again.error();
    EXPECT_FALSE(again->changed) << name;
    EXPECT_EQ(again->next_steps, first->next_steps) << name;
    EXPECT_EQ(again->warnings, std::vector<std::string>{kIsolated}) << name;
    EXPECT_EQ(snapshot(), before) << name;
    struct stat main_file_after {};
    ASSERT_EQ(::stat(target(storage::main_file_kind(c.client)).c_str(), &main_file_after), 0) << name;
    EXPECT_EQ(main_file_after.st_ino, main_file_before.st_ino) << name << ": replaced although nothing changed";
  }
}

TEST_F(AdapterImport, VscodeWritesBothSettingsFiles) {
  write(target(FileKind::ClaudeVscode), fixture("vscode-settings.json"));
  const auto result = apply(paths(), selection(Client::ClaudeVscode));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->config_path, target(FileKind::ClaudeVscode).string());
  EXPECT_EQ(read(target(FileKind::ClaudeVscode)), fixture("vscode-settings.expected.json"));
  const auto settings = read(target(FileKind::ClaudeSettings));
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->starts_with("{\n  \"model\": \"claude-sonnet-4-5\",\n")) << *settings;
  EXPECT_TRUE(fs::is_regular_file(paths().manifest_path(Client::ClaudeVscode, storage::Manifest::Backup)));
}

TEST_F(AdapterImport, VscodeReportsBrokenClaudeSettingsFirst) {
  write(target(FileKind::ClaudeSettings), "[]");
  write(target(FileKind::ClaudeVscode), "{ \"a\": ");
  const auto before = snapshot();
  const auto result = apply(paths(), selection(Client::ClaudeVscode));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            target(FileKind::ClaudeSettings).string() + " 里的 <root> 不是对象，为避免覆盖你的配置，没有写入");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(AdapterImport, RefusedRuleSetsWriteNothing) {
  struct Case {
    Client client;
    FileKind kind;
    std::string live;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Client::Claude, FileKind::ClaudeSettings, R"({"env": []})",
       target(FileKind::ClaudeSettings).string() + " 里的 env 不是对象，为避免覆盖你的配置，没有写入"},
      {Client::ClaudeDesktop, FileKind::ClaudeDesktopMeta, R"({"entries": [42]})",
       "Claude 桌面配置目录包含无法识别的条目，未修改配置。"},
      {Client::ClaudeVscode, FileKind::ClaudeVscode,
       "{\n  \"claudeCode.environmentVariables\": [],\n  // again\n  \"claudeCode.environmentVariables\": [],\n}",
       "VS Code 中有重复的 claudeCode.environmentVariables 设置，请合并后再导入。"},
      {Client::ClaudeVscode, FileKind::ClaudeVscode,
       R"({"claudeCode.environmentVariables": [{"name": "FOO", "value": 1}]})",
       "Claude VS Code 环境变量格式无效，未修改配置。"},
  };
  for (const Case& c : cases) {
    write(target(c.kind), c.live);
    const auto before = snapshot();
    const auto result = apply(paths(), selection(c.client, {"claude-sonnet-4-5"}));
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(snapshot(), before) << c.message;
    fs::remove(target(c.kind));
  }
  for (const Client client : {Client::Claude, Client::ClaudeDesktop, Client::ClaudeVscode}) {
    EXPECT_FALSE(paths().has_backup(client)) << client_name(client);
  }
}

TEST_F(AdapterImport, AnotherHolderOfTheLockRefusesAtOnce) {
  const auto held = paths().lock();
  ASSERT_TRUE(held);
  const auto result = apply(paths(), selection(Client::Claude));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "另一个导入操作正在进行，请稍后重试。");
  EXPECT_FALSE(fs::exists(target(FileKind::ClaudeSettings)));
}

TEST_F(AdapterImport, InterruptedImportIsRefusedEvenWhenNothingWouldChange) {
  ASSERT_TRUE(apply(paths(), selection(Client::Claude)));
  write(paths().manifest_path(Client::Claude, storage::Manifest::Pending), "{}");
  const auto before = snapshot();
  const auto result = apply(paths(), selection(Client::Claude));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "上次导入被中断，请先点击恢复配置。");
  EXPECT_EQ(snapshot(), before);
}

// A backup manifest cannot record a path that is not UTF-8, so only an import with nothing
// to write gets as far as the result here; its path text carries U+FFFD.
TEST_F(AdapterImport, HomeWithBytesThatAreNotUtf8) {
  home_ = root_ / "h\xFFme";
  fs::create_directories(home_);
  const auto current = claude_settings_change(paths(), selection(Client::Claude));
  ASSERT_TRUE(current) << current.error();
  write(home_ / ".claude/settings.json", current->content);
  const auto result = apply(paths(), selection(Client::Claude));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->changed);
  EXPECT_EQ(result->config_path, (root_ / "h\xEF\xBF\xBDme/.claude/settings.json").string());
  EXPECT_EQ(json::dump_compact(result->to_json()["configPath"]),
            "\"" + (root_ / "h\xEF\xBF\xBDme/.claude/settings.json").string() + "\"");
}

TEST_F(AdapterImport, DesktopWritesItsFourFiles) {
  const auto result =
      apply(paths(), selection(Client::ClaudeDesktop, {"claude-opus-4-1", "claude-sonnet-4-5"}, "claude-sonnet-4-5"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->changed);
  EXPECT_EQ(result->config_path, target(FileKind::ClaudeDesktopProfile).string());
  EXPECT_EQ(result->next_steps.size(), 3u);
  for (const FileKind kind : {FileKind::ClaudeDesktopProfile, FileKind::ClaudeDesktopMeta, FileKind::ClaudeThreepConfig,
                              FileKind::ClaudeDesktopConfig}) {
    EXPECT_TRUE(fs::is_regular_file(target(kind))) << storage::file_kind_name(kind);
  }
  EXPECT_EQ(read(target(FileKind::ClaudeDesktopConfig)), "{\n  \"deploymentMode\": \"3p\"\n}");
}

TEST_F(AdapterImport, RefusedDesktopModelWritesNothing) {
  const auto result = apply(paths(), selection(Client::ClaudeDesktop, {"claude-sonnet-4-5", "gpt-4o"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Claude 桌面版需要 claude-sonnet-*、claude-opus-*、claude-haiku-* 或 claude-fable-* 模型 ID。"
            "请只勾选兼容模型；其他别名需要中转站提供 Claude 路由。");
  EXPECT_TRUE(snapshot().empty());
}

// Detection is real here: the home is not marked isolated, and the managed-preferences folder
// and the property-list tool are stand-ins inside the test root.
class AdapterGate : public Home {
 protected:
  [[nodiscard]] storage::Paths real_paths() const {
    storage::Paths paths = storage::Paths::for_home(home_);
    paths.isolated = false;
    return paths;
  }
  [[nodiscard]] compatibility::Places places() const {
    compatibility::Places places;
    places.search_path = std::nullopt;
    places.fallback_bin_dirs = {};
    places.applications = root_ / "Applications";
    places.managed_preferences = root_ / "Managed Preferences";
    places.plist_buddy = root_ / "PlistBuddy";
    return places;
  }
  void manage_desktop_inference() const {
    write(root_ / "Managed Preferences/com.anthropic.claudefordesktop.plist", "inferenceProvider gateway\n");
    write(root_ / "PlistBuddy", "#!/bin/sh\n[ \"$2\" = \"Print :inferenceProvider\" ] && echo gateway\n");
    fs::permissions(root_ / "PlistBuddy", fs::perms(0755));
  }
};

TEST_F(AdapterGate, BlockedClientWritesNothing) {
  manage_desktop_inference();
  write(target(FileKind::ClaudeDesktopConfig), "{\"deploymentMode\": \"1p\"}");
  const auto before = snapshot();
  const auto result =
      apply(real_paths(), selection(Client::ClaudeDesktop, {"claude-sonnet-4-5"}, "claude-sonnet-4-5"), places());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Claude 桌面版的推理服务由组织管理，本地导入不会生效。请由管理员调整网关配置。");
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(target(FileKind::ClaudeDesktopProfile)));
}

TEST_F(AdapterGate, WarningsOfTheReportReachTheResult) {
  const std::vector<std::pair<Client, std::vector<std::string>>> cases = {
      {Client::Claude,
       {"未在常用位置检测到Claude Code 终端版。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。"}},
      {Client::ClaudeVscode,
       {"未在常用位置检测到Claude Code · VS Code。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。",
        "写入所选编辑器的用户设置与 Profile，并同步 Claude Code 模型设置。Remote SSH 连接的服务器请在该服务器上导入；WSL "
        "需要在对应环境配置。"}},
  };
  for (const auto& [client, warnings] : cases) {
    const auto result = apply(real_paths(), selection(client), places());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->changed);
    EXPECT_EQ(result->warnings, warnings) << client_name(client);
  }
}

}  // namespace
}  // namespace zenvra::adapter
