// Claude Code's settings.json: the settings that pick a provider, a credential or a model
// are pruned, and the relay, the key and the chosen models are written in their place.

#include "adapter/claude_code.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>

#include "patch/json_members.hpp"

namespace zenvra::adapter {
namespace {

using patch::KeyPath;

constexpr std::array<std::string_view, 13> kManagedRootKeys = {
    "apiKeyHelper",   "apiBaseUrl",          "primaryModel",   "smallFastModel", "apiKey",
    "model",          "fallbackModel",       "modelOverrides", "modelPicker",    "advisorModel",
    "awsAuthRefresh", "awsCredentialExport", "gcpAuthRefresh"};

constexpr std::array<std::string_view, 3> kManagedEnvPrefixes = {"ANTHROPIC_", "AWS_", "VERTEX_REGION_"};

constexpr std::array<std::string_view, 15> kManagedEnvNames = {
    // provider switches
    "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY", "CLAUDE_CODE_USE_GATEWAY",
    "CLAUDE_CODE_USE_MANTLE", "CLAUDE_CODE_USE_ANTHROPIC_AWS", "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD",
    // model, region and credential settings
    "CLAUDE_CODE_SUBAGENT_MODEL", "CLAUDE_CODE_SUBAGENT_MODEL_FORCE", "CLOUD_ML_REGION",
    "GOOGLE_APPLICATION_CREDENTIALS", "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
    "CLAUDE_CODE_OAUTH_SCOPES", "CLAUDE_CODE_API_KEY_HELPER_TTL_MS"};

constexpr std::string_view kSkipAuthStart = "CLAUDE_CODE_SKIP_";
constexpr std::string_view kSkipAuthEnd = "_AUTH";

constexpr std::string_view kOptionDescription = "通过所选中转站调用";

bool listed(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

json::Value model_picker(const std::vector<std::string>& models) {
  json::Value options = json::Value::array();
  for (const std::string& id : models) {
    json::Value option = json::Value::object();
    option["model"] = id;
    option["label"] = id;
    option["description"] = kOptionDescription;
    options.push_back(std::move(option));
  }
  json::Value picker = json::Value::object();
  picker["replaceBuiltInOptions"] = true;
  picker["options"] = std::move(options);
  return picker;
}

KeyPath env(std::string name) { return KeyPath{"env", std::move(name)}; }

}  // namespace

bool is_managed_claude_root_key(std::string_view name) { return listed(name, kManagedRootKeys); }

bool is_managed_claude_env(std::string_view name) {
  const bool prefixed =
      std::ranges::any_of(kManagedEnvPrefixes, [&](std::string_view p) { return name.starts_with(p); });
  // Tested on the whole name, so the prefix's final "_" may also open "_AUTH":
  // CLAUDE_CODE_SKIP_AUTH is one of these switches too.
  const bool skips_auth = name.starts_with(kSkipAuthStart) && name.ends_with(kSkipAuthEnd);
  return prefixed || listed(name, kManagedEnvNames) || skips_auth;
}

patch::json_edit::JsonPatch claude_settings_patch(const models::PreparedSelection& selection) {
  const std::string& model = selection.model;
  return {
      .prune = {{KeyPath{}, is_managed_claude_root_key}, {KeyPath{"env"}, is_managed_claude_env}},
      .remove = {},
      .set =
          {
              {KeyPath{"model"}, model},
              {KeyPath{"modelPicker"}, model_picker(selection.models)},
              {KeyPath{"availableModels"}, string_array(selection.models)},
              {env("ANTHROPIC_BASE_URL"), selection.base_url},
              {env("ANTHROPIC_AUTH_TOKEN"), selection.api_key},
              {env("ANTHROPIC_DEFAULT_HAIKU_MODEL"), model},
              {env("ANTHROPIC_DEFAULT_SONNET_MODEL"), model},
              {env("ANTHROPIC_DEFAULT_OPUS_MODEL"), model},
              {env("ANTHROPIC_DEFAULT_FABLE_MODEL"), model},
              {env("CLAUDE_CODE_SUBAGENT_MODEL"), model},
              {env("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), "1"},
          },
  };
}

Result<storage::FileChange> claude_settings_change(const storage::Paths& paths,
                                                   const models::PreparedSelection& selection) {
  return plan_change(paths, storage::FileKind::ClaudeSettings, patch_edit(claude_settings_patch(selection)));
}

// Worded for the user from the patch above: the model slots, the traffic switch and the pruning.
std::vector<std::string> claude_code_settings() {
  return {
      "settings.json 的 model 与 env 中的 ANTHROPIC_DEFAULT_HAIKU_MODEL、ANTHROPIC_DEFAULT_SONNET_MODEL、"
      "ANTHROPIC_DEFAULT_OPUS_MODEL、ANTHROPIC_DEFAULT_FABLE_MODEL、CLAUDE_CODE_SUBAGENT_MODEL：都设为默认模型",
      "env 中的 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC = 1：关闭遥测、错误报告等非必要的网络请求",
      "移除选择其他服务商、密钥或模型的设置（如 apiKeyHelper、ANTHROPIC_*、AWS_*、CLAUDE_CODE_USE_*）"};
}

Result<FileChanges> claude_code_changes(const storage::Paths& paths, const models::PreparedSelection& selection) {
  auto settings = claude_settings_change(paths, selection);
  if (!settings) return fail(std::move(settings.error()));
  return FileChanges{std::move(*settings)};
}

namespace {

constexpr std::array<ClientFile, 1> kFiles = {kClaudeSettingsFile};

constexpr std::array<std::string_view, 2> kNextSteps = {
    "退出当前 Claude Code 进程，在新终端重新运行 claude。",
    "输入 /status，确认 API 地址；使用 /model 检查模型。旧版请先升级。",
};

// Version 1 reads the relay and the default model, not the model menu.
constexpr Detection kDetection = [] {
  Detection detection = detect_command("claude");
  detection.outdated_version_prefix = "1.";
  detection.outdated_warning =
      "检测到旧版 Claude Code 1.x：可读取中转站和默认模型，但不支持所选模型菜单。请升级 Claude Code 后再使用多模型选择。";
  detection.managed_overridable_env = kWrittenEnvironment;
  return detection;
}();

}  // namespace

constinit const ClientRow kClaudeCodeClient{
    .client = Client::Claude,
    .name = "claude",
    .display_name = "Claude Code 终端版",
    .family = Family::Claude,
    .edition_label = "终端版",
    .hint = "Claude Code CLI，也适用于 IDE 内终端",
    .icon = "terminal",
    .shares_with = Client::Claude,
    .configuration_name = "Claude Code · 终端",
    .files = kFiles,
    .rules = [](const storage::Paths& paths, const models::PreparedSelection& selection,
                EditorSettingsFiles) { return claude_code_changes(paths, selection); },
    .settings_written = [](const storage::Paths&) { return claude_code_settings(); },
    .detection = kDetection,
    .notices = {},
    .next_steps = {.macos = kNextSteps, .linux_steps = {}},
};

}  // namespace zenvra::adapter
