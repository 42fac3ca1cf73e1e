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

}  // namespace zenvra::adapter
