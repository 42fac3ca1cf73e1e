// Codex's three files: the model catalog written whole, the credentials file replaced,
// and config.toml patched in place so that every key the import does not own stays.

#include "adapter/codex.hpp"

#include <array>

#include "patch/toml_keys.hpp"
#include "platform/text.hpp"

namespace zenvra::adapter {
namespace {

using patch::KeyPath;

constexpr std::string_view kProviderId = kCodexProviderId;
constexpr std::string_view kProviderName = "Zenvra Zizadaz";
constexpr std::string_view kProfileInUse = "Codex 当前启用了自定义 profile，请先切回默认配置后再导入，避免配置被覆盖。";
constexpr std::string_view kAuthNotJson = "原 auth.json 不是有效 JSON，导入已停止。";
constexpr std::string_view kCredentialsUnprintable = "无法生成凭据文件。";

// A named profile makes Codex read its settings from the profile's table, where an
// import would not reach: such a configuration is left alone.
Status check_no_profile(const std::filesystem::path& path, const storage::Contents& live) {
  auto document = patch::toml_edit::parse(path, live_bytes(live));
  if (!document) return fail(document.error().display());
  const zenvra::toml::Item* profile = document->root().get("profile");
  if (profile == nullptr || profile->as_value() == nullptr) return {};
  const std::string* name = profile->as_value()->as_string();
  if (name != nullptr && !text::trim_white_space(*name).empty()) return fail(std::string(kProfileInUse));
  return {};
}

json::Value provider_table(const models::PreparedSelection& selection) {
  json::Value table = json::Value::object();
  table["name"] = kProviderName;
  table["base_url"] = selection.base_url + "/v1";
  table["wire_api"] = "responses";
  table["requires_openai_auth"] = true;
  table["supports_websockets"] = false;
  return table;
}

patch::toml_edit::TomlPatch config_patch(const models::PreparedSelection& selection,
                                         const std::optional<std::filesystem::path>& catalog_path) {
  patch::toml_edit::TomlPatch patch{
      .prune = {},
      .remove =
          {
              KeyPath{"agents", "default_subagent_model"},
              KeyPath{"agents", "default_subagent_reasoning_effort"},
              KeyPath{"memories", "extract_model"},
              KeyPath{"memories", "consolidation_model"},
              KeyPath{"model_reasoning_effort"},
              KeyPath{"plan_mode_reasoning_effort"},
              KeyPath{"review_model"},
              KeyPath{"model_catalog_json"},
              KeyPath{"openai_base_url"},
              KeyPath{"experimental_bearer_token"},
              KeyPath{"base_url"},
              KeyPath{"wire_api"},
          },
      .set =
          {
              {KeyPath{"model"}, selection.model},
              {KeyPath{"model_provider"}, kProviderId},
              {KeyPath{"cli_auth_credentials_store"}, "file"},
              {KeyPath{"web_search"}, "disabled"},
              {KeyPath{"model_providers", std::string(kProviderId)}, provider_table(selection)},
          },
  };
  if (catalog_path) patch.set.push_back({KeyPath{"model_catalog_json"}, text::path_text(*catalog_path)});
  return patch;
}

// Whatever the old credentials file held is replaced, but only when it is a file
// Codex itself could have written: anything else may be a file the user is editing.
Status check_auth_is_json(const storage::Contents& live) {
  if (live && !json::parse(*live)) return fail(std::string(kAuthNotJson));
  return {};
}

Result<std::string> credentials_text(const std::string& api_key) {
  json::Value credentials = json::Value::object();
  credentials["OPENAI_API_KEY"] = api_key;
  try {
    return json::dump_pretty(credentials, "  ");
  } catch (const std::exception&) {
    return fail(std::string(kCredentialsUnprintable));
  }
}

// Refused before anything is patched when a profile is in use.
Result<storage::FileChange> config_change(const storage::Paths& paths, const models::PreparedSelection& selection,
                                          const std::optional<std::filesystem::path>& catalog_path) {
  const FileEdit patch_config = patch_edit(config_patch(selection, catalog_path));
  return plan_change(paths, storage::FileKind::CodexConfig,
                     [&](const std::filesystem::path& path, const storage::Contents& live) -> Result<std::string> {
                       if (auto guard = check_no_profile(path, live); !guard) return fail(std::move(guard.error()));
                       return patch_config(path, live);
                     });
}

// The catalog is written whole: whatever the file held is replaced.
Result<storage::FileChange> catalog_change(const storage::Paths& paths, const std::string& catalog) {
  return plan_change(
      paths, storage::FileKind::CodexCatalog,
      [&](const std::filesystem::path&, const storage::Contents&) -> Result<std::string> { return catalog; });
}

Result<storage::FileChange> auth_change(const storage::Paths& paths, const std::string& api_key) {
  return plan_change(paths, storage::FileKind::CodexAuth,
                     [&](const std::filesystem::path&, const storage::Contents& live) -> Result<std::string> {
                       if (auto valid = check_auth_is_json(live); !valid) return fail(std::move(valid.error()));
                       return credentials_text(api_key);
                     });
}

}  // namespace

std::vector<std::string> codex_settings(const storage::Paths& paths) {
  const std::string provider(kProviderId);
  return {"config.toml 的 model_provider = \"" + provider + "\"，以及 [model_providers." + provider + "]：名称 " +
              std::string(kProviderName) +
              "，wire_api = \"responses\"，requires_openai_auth = true，supports_websockets = false",
          "模型目录 " + text::path_text(paths.target(storage::FileKind::CodexCatalog)) +
              "（model_catalog_json 指向它）：每个所选模型的名称、上下文窗口（中转站未提供时为 32768）、"
              "输入类型和推理等级，整个文件被替换",
          "web_search = \"disabled\"：关闭 Codex 的网页搜索（中转站通常不提供）",
          "cli_auth_credentials_store = \"file\"：从 auth.json 读取密钥",
          "auth.json 整个替换为只含 OPENAI_API_KEY 的文件（原文件已备份）",
          "移除 model_reasoning_effort、plan_mode_reasoning_effort、review_model、"
          "agents.default_subagent_model 等指向其他模型或服务的设置"};
}

Result<FileChanges> codex_changes(const storage::Paths& paths, const models::PreparedSelection& selection) {
  std::optional<std::filesystem::path> catalog_path;
  if (selection.codex_catalog) catalog_path = paths.target(storage::FileKind::CodexCatalog);
  auto config = config_change(paths, selection, catalog_path);
  if (!config) return fail(std::move(config.error()));

  FileChanges changes;
  if (selection.codex_catalog) {
    auto catalog = catalog_change(paths, *selection.codex_catalog);
    if (!catalog) return fail(std::move(catalog.error()));
    changes.push_back(std::move(*catalog));
  }
  auto auth = auth_change(paths, selection.api_key);
  if (!auth) return fail(std::move(auth.error()));
  changes.push_back(std::move(*auth));
  changes.push_back(std::move(*config));
  return changes;
}

namespace {

constexpr std::array<ClientFile, 3> kFiles = {
    ClientFile{FileKind::CodexConfig, "CodexConfig", "Codex 原有服务商、模型与设置", {Root::CodexHome, "config.toml"}, FileFormat::Toml, {}},
    ClientFile{FileKind::CodexAuth, "CodexAuth", "Codex 原有登录或 API 凭据", {Root::CodexHome, "auth.json"}, FileFormat::Json, {}},
    ClientFile{FileKind::CodexCatalog, "CodexCatalog", "Codex 模型目录", {Root::CodexHome, "zenvra-models.json"}, FileFormat::Json, {}},
};

// "ChatGPT.app" is only the Codex app when it says so.
constexpr std::array<Bundle, 2> kBundles = {Bundle{"Codex.app", ""}, Bundle{"ChatGPT.app", "com.openai.codex"}};

constexpr std::array<std::string_view, 1> kNotices = {
    "Codex 桌面版和终端版共用配置；导入与恢复会同时影响两者的本地会话。",
};

constexpr std::array<std::string_view, 2> kTerminalNextSteps = {
    "退出当前 Codex 进程并重新运行 codex。",
    "输入 /status，确认 Model provider 一行显示 zenvra-connect，模型为所选的默认模型。桌面版也需重启后生效。",
};

constexpr std::array<std::string_view, 2> kDesktopNextSteps = {
    "完全退出 Codex 桌面应用，再重新打开，新建本地会话。",
    "确认使用 API Key 登录方式、Zenvra Zizadaz 服务和所选模型；已有会话或云端任务不会自动迁移。",
};

}  // namespace

constinit const ClientRow kCodexClient{
    .client = Client::Codex,
    .name = "codex",
    .display_name = "Codex 终端版",
    .family = Family::Codex,
    .edition_label = "终端版",
    .hint = "CLI，与桌面版共用配置",
    .icon = "terminal",
    .shares_with = Client::Codex,
    .configuration_name = "Codex · 桌面与终端",
    .files = kFiles,
    .rules = [](const storage::Paths& paths, const models::PreparedSelection& selection,
                EditorSettingsFiles) { return codex_changes(paths, selection); },
    .settings_written = codex_settings,
    .detection = detect_command("codex"),
    .notices = kNotices,
    .next_steps = {.macos = kTerminalNextSteps, .linux_steps = {}},
};

constinit const ClientRow kCodexDesktopClient{
    .client = Client::CodexDesktop,
    .name = "codex-desktop",
    .display_name = "Codex 桌面版",
    .family = Family::Codex,
    .edition_label = "桌面版",
    .hint = "本地会话，与终端共用配置",
    .icon = "desktop",
    .shares_with = Client::Codex,
    .configuration_name = {},
    .files = kFiles,
    .rules = [](const storage::Paths& paths, const models::PreparedSelection& selection,
                EditorSettingsFiles) { return codex_changes(paths, selection); },
    .settings_written = codex_settings,
    .detection = detect_desktop_app("Codex", kBundles),
    .notices = kNotices,
    .next_steps = {.macos = kDesktopNextSteps, .linux_steps = {}},
};

}  // namespace zenvra::adapter
