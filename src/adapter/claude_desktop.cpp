// The Claude desktop app's gateway mode: our profile, the meta file, the two mode switches.

#include "adapter/claude_desktop.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "patch/json_members.hpp"

namespace zenvra::adapter {
namespace {

using storage::FileChange;
using storage::FileKind;

constexpr std::string_view kProfileName = "Zenvra Zizadaz";

constexpr std::string_view kUnsupportedModel =
    "Claude 桌面版需要 claude-sonnet-*、claude-opus-*、claude-haiku-* 或 claude-fable-* 模型 ID。"
    "请只勾选兼容模型；其他别名需要中转站提供 Claude 路由。";
constexpr std::string_view kFieldsInvalid = "桌面配置字段无效。";
constexpr std::string_view kMetaNotJson = "Claude 桌面配置不是有效 JSON，未修改配置。";
constexpr std::string_view kMetaNotObject = "Claude 桌面配置格式不正确，未修改配置。";
constexpr std::string_view kEntriesNotArray = "Claude 桌面配置目录的 entries 格式无效，未修改配置。";
constexpr std::string_view kEntryUnrecognised = "Claude 桌面配置目录包含无法识别的条目，未修改配置。";
constexpr std::string_view kMetaUnwritable = "无法生成桌面配置目录。";

constexpr std::string_view kVendorPrefix = "anthropic/";
constexpr std::array<std::string_view, 4> kFamilyPrefixes = {"claude-sonnet-", "claude-opus-", "claude-haiku-",
                                                             "claude-fable-"};

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

json::Value gateway_mode() {
  json::Value object = json::Value::object();
  object["deploymentMode"] = "3p";
  return object;
}

// Every element must be an object with a string `id`: anything else is a profile
// entry we do not understand and must not rewrite.
bool entries_recognised(const json::Value& entries) {
  return std::ranges::all_of(entries, [](const json::Value& entry) {
    if (!entry.is_object()) return false;
    const auto id = entry.find("id");
    return id != entry.end() && id->is_string();
  });
}

void name_our_entry(json::Value& entries) {
  for (json::Value& entry : entries) {
    if (entry.at("id").get_ref<const std::string&>() == storage::kDesktopProfileId) {
      entry["name"] = kProfileName;
      return;
    }
  }
  json::Value entry = json::Value::object();
  entry["id"] = storage::kDesktopProfileId;
  entry["name"] = kProfileName;
  entries.push_back(std::move(entry));
}

Result<FileChange> meta_change(const storage::Paths& paths) {
  return plan_change(
      paths, FileKind::ClaudeDesktopMeta,
      [](const std::filesystem::path&, const storage::Contents& live) { return desktop_meta_text(live); });
}

}  // namespace

bool supported_desktop_model(std::string_view id) {
  const std::string lowered = ascii_lower(id);
  std::string_view name = lowered;
  if (name.starts_with(kVendorPrefix)) name.remove_prefix(kVendorPrefix.size());
  for (std::string_view prefix : kFamilyPrefixes) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    return !rest.empty() && rest.find('[') == std::string_view::npos;
  }
  return false;
}

json::Value desktop_profile(const models::PreparedSelection& selection) {
  json::Value models = json::Value::array();
  models.push_back(selection.model);
  for (const std::string& id : selection.models) {
    if (id != selection.model) models.push_back(id);
  }
  json::Value object = json::Value::object();
  object["inferenceProvider"] = "gateway";
  object["inferenceGatewayBaseUrl"] = selection.base_url;
  object["inferenceGatewayApiKey"] = selection.api_key;
  object["inferenceGatewayAuthScheme"] = "bearer";
  object["inferenceCredentialKind"] = "static";
  object["modelDiscoveryEnabled"] = false;
  object["inferenceModels"] = std::move(models);
  return object;
}

Result<FileChange> merge_at_root(const storage::Paths& paths, FileKind kind, const json::Value& object) {
  if (!object.is_object()) return fail(std::string(kFieldsInvalid));
  patch::json_edit::JsonPatch members;
  for (const auto& [name, value] : object.items()) members.set.push_back({patch::KeyPath{name}, value});
  return plan_change(paths, kind, patch_edit(std::move(members)));
}

Result<std::string> desktop_meta_text(const std::optional<std::string>& live) {
  auto parsed = json::parse(live ? std::string_view(*live) : std::string_view("{}"));
  if (!parsed) return fail(std::string(kMetaNotJson));
  const json::Value& meta = *parsed;
  if (!meta.is_object()) return fail(std::string(kMetaNotObject));

  json::Value entries = json::Value::array();
  if (const auto found = meta.find("entries"); found != meta.end()) entries = *found;
  if (!entries.is_array()) return fail(std::string(kEntriesNotArray));
  if (!entries_recognised(entries)) return fail(std::string(kEntryUnrecognised));
  name_our_entry(entries);

  // The list is compared entry by entry, so the other profiles' entries keep their text.
  const patch::json_edit::JsonPatch members{
      .set = {{patch::KeyPath{"entries"}, std::move(entries)},
              {patch::KeyPath{"appliedId"}, json::Value(storage::kDesktopProfileId)}}};
  auto text = members.apply({}, live_bytes(live));
  if (!text) return fail(std::string(kMetaUnwritable));
  return std::move(*text);
}

std::vector<std::string> claude_desktop_settings() {
  return {"配置库中的 “" + std::string(kProfileName) +
              "” 配置（bearer 认证、静态密钥、关闭模型自动发现），并在配置列表中设为当前使用",
          "两个 claude_desktop_config.json 中的 deploymentMode = \"3p\"：切换到第三方推理模式"};
}

Result<FileChanges> claude_desktop_changes(const storage::Paths& paths, const models::PreparedSelection& selection) {
  // Checked before any file is read: the app would refuse these models anyway.
  if (!std::ranges::all_of(selection.models, [](const std::string& id) { return supported_desktop_model(id); })) {
    return fail(std::string(kUnsupportedModel));
  }
  FileChanges planned;
  auto profile_change = merge_at_root(paths, FileKind::ClaudeDesktopProfile, desktop_profile(selection));
  if (!profile_change) return fail(std::move(profile_change.error()));
  planned.push_back(std::move(*profile_change));

  auto meta = meta_change(paths);
  if (!meta) return fail(std::move(meta.error()));
  planned.push_back(std::move(*meta));

  for (const FileKind kind : {FileKind::ClaudeThreepConfig, FileKind::ClaudeDesktopConfig}) {
    auto mode = merge_at_root(paths, kind, gateway_mode());
    if (!mode) return fail(std::move(mode.error()));
    planned.push_back(std::move(*mode));
  }
  return planned;
}

namespace {

constexpr std::string_view kProfilePlace = "Claude-3p/configLibrary/761c488f-5a98-4c98-bac9-8b667c5be40a.json";
static_assert(kProfilePlace.find(storage::kDesktopProfileId) != std::string_view::npos);

// The profile first: it is the file the status card and the import result name.
constexpr std::array<ClientFile, 4> kFiles = {
    ClientFile{FileKind::ClaudeDesktopProfile, "ClaudeDesktopProfile", "Claude 桌面版网关、密钥与模型", {Root::AppData, kProfilePlace},
               FileFormat::Json, {}},
    ClientFile{FileKind::ClaudeDesktopConfig, "ClaudeDesktopConfig", "Claude 桌面版原有模式与偏好",
               {Root::AppData, "Claude/claude_desktop_config.json"}, FileFormat::Json, {}},
    ClientFile{FileKind::ClaudeThreepConfig, "ClaudeThreepConfig", "Claude 第三方模式设置",
               {Root::AppData, "Claude-3p/claude_desktop_config.json"}, FileFormat::Json, {}},
    ClientFile{FileKind::ClaudeDesktopMeta, "ClaudeDesktopMeta", "Claude 桌面版启用的网关", {Root::AppData, "Claude-3p/configLibrary/_meta.json"},
               FileFormat::Json, {}},
};

constexpr std::array<Bundle, 1> kBundles = {Bundle{"Claude.app", ""}};

constexpr std::array<std::string_view, 3> kNextStepsMacos = {
    "完全退出 Claude（macOS 使用 ⌘Q），再打开桌面应用。",
    "进入第三方推理模式；若显示部署方式选择器，请选第三方服务。Chat、Cowork 和本地 Code 使用同一中转站。",
    "新建会话，确认模型菜单后发送测试消息。原 Claude.ai 云端聊天仍保留在原模式中。",
};
constexpr std::array<std::string_view, 3> kNextStepsLinux = {
    "完全退出 Claude，再打开桌面应用。",
    kNextStepsMacos[1],
    kNextStepsMacos[2],
};

// An organisation that sets the app's inference provider overrides whatever is written locally.
constexpr Detection kDetection = [] {
  Detection detection = detect_desktop_app("Claude", kBundles);
  detection.managed_preferences = "com.anthropic.claudefordesktop.plist";
  detection.managed_message = "Claude 桌面版的推理服务由组织管理，本地导入不会生效。请由管理员调整网关配置。";
  return detection;
}();

}  // namespace

constinit const ClientRow kClaudeDesktopClient{
    .client = Client::ClaudeDesktop,
    .name = "claude-desktop",
    .display_name = "Claude 桌面版",
    .family = Family::Claude,
    .edition_label = "桌面版",
    .hint = "Chat · Cowork · 本地 Code",
    .icon = "desktop",
    .shares_with = Client::ClaudeDesktop,
    .configuration_name = "Claude 桌面版",
    .files = kFiles,
    .rules = [](const storage::Paths& paths, const models::PreparedSelection& selection,
                EditorSettingsFiles) { return claude_desktop_changes(paths, selection); },
    .settings_written = [](const storage::Paths&) { return claude_desktop_settings(); },
    .detection = kDetection,
    .notices = {},
    .next_steps = {.macos = kNextStepsMacos, .linux_steps = kNextStepsLinux},
};

}  // namespace zenvra::adapter
