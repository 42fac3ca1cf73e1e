// VS Code's user settings: the Claude Code extension's environment list, edited as text so
// that comments, blank lines and every other setting stay byte for byte.

#include "adapter/claude_vscode.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "adapter/claude_code.hpp"
#include "patch/json_members.hpp"
#include "platform/json.hpp"
#include "platform/jsonc.hpp"
#include "platform/text.hpp"

namespace zenvra::adapter {
namespace {

constexpr std::string_view kEnvironmentKey = "claudeCode.environmentVariables";
// VS Code writes its own settings with four spaces, so a file that shows no indentation gets them too.
constexpr std::string_view kVscodeIndent = "    ";

constexpr std::string_view kNotJsonc = "VS Code 用户设置不是有效 JSONC，未修改配置。";
constexpr std::string_view kRootNotObject = "VS Code 用户设置必须是对象，未修改配置。";
constexpr std::string_view kListNotArray = "claudeCode.environmentVariables 必须是数组，未修改配置。";
constexpr std::string_view kEntryInvalid = "Claude VS Code 环境变量格式无效，未修改配置。";
constexpr std::string_view kTreeUnreadable = "无法解析 VS Code 设置。";
constexpr std::string_view kDuplicateKey = "VS Code 中有重复的 claudeCode.environmentVariables 设置，请合并后再导入。";

using Variable = std::pair<std::string_view, std::string>;

bool is_string_member(const json::Value& object, std::string_view name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string();
}

bool is_variable(const json::Value& element) {
  return element.is_object() && is_string_member(element, "name") && is_string_member(element, "value");
}

const std::string& name_of(const json::Value& element) { return element.at("name").get_ref<const std::string&>(); }

json::Value variable(std::string_view name, const std::string& value) {
  json::Value element = json::Value::object();
  element["name"] = name;
  element["value"] = value;
  return element;
}

// An empty or blank file has nothing to keep, so it is edited as an empty object.
std::string_view source_text(const std::optional<std::string>& live) {
  if (!live || text::trim_white_space(*live).empty()) return "{}";
  return *live;
}

// The new list: the user's own entries, then the three we own; or a message when the
// current value has the wrong shape.
Result<json::Value> variables(const json::Value& root, const models::PreparedSelection& selection) {
  if (!root.is_object()) return fail(std::string(kRootNotObject));
  json::Value current = json::Value::array();
  if (const auto found = root.find(kEnvironmentKey); found != root.end()) current = *found;
  if (!current.is_array()) return fail(std::string(kListNotArray));
  if (!std::ranges::all_of(current, is_variable)) return fail(std::string(kEntryInvalid));

  const std::array<Variable, 3> owned = {Variable{"ANTHROPIC_BASE_URL", selection.base_url},
                                         Variable{"ANTHROPIC_AUTH_TOKEN", selection.api_key},
                                         Variable{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
  const auto ours = [&](const json::Value& element) {
    const std::string& name = name_of(element);
    return is_managed_claude_env(name) ||
           std::ranges::any_of(owned, [&](const Variable& v) { return v.first == name; });
  };
  json::Value list = json::Value::array();
  for (const json::Value& element : current) {
    if (!ours(element)) list.push_back(element);
  }
  for (const auto& [name, value] : owned) list.push_back(variable(name, value));
  return list;
}

}  // namespace

Result<std::string> vscode_settings_text(const std::optional<std::string>& live,
                                         const models::PreparedSelection& selection) {
  const std::string_view source = source_text(live);
  auto root = jsonc::read(source);
  if (!root) return fail(std::string(kNotJsonc));
  auto list = variables(*root, selection);
  if (!list) return fail(std::move(list.error()));

  // The value reading above lets a repeated name through (the later one counts); the
  // tree shows both, and we will not guess which of them the user means to keep.
  auto tree = jsonc::Tree::parse(source);
  if (!tree) return fail(std::string(kTreeUnreadable));
  if (tree->count_root_properties(kEnvironmentKey) >= 2) return fail(std::string(kDuplicateKey));
  const patch::json_edit::JsonPatch members{.set = {{patch::KeyPath{std::string(kEnvironmentKey)}, std::move(*list)}},
                                            .syntax = patch::json_edit::JsonSyntax::WithComments,
                                            .default_indent = std::string(kVscodeIndent)};
  auto text = members.apply({}, live_bytes(live));
  if (!text) {
    // The text was read above, so only a value that cannot be written as UTF-8 is left to fail.
    const bool unwritable = std::holds_alternative<patch::LiveWriteError::Io>(text.error().detail());
    return fail(std::string(unwritable ? kEncodingError : kTreeUnreadable));
  }
  return std::move(*text);
}

Result<storage::FileChange> vscode_settings_change(const std::filesystem::path& settings,
                                                   const models::PreparedSelection& selection) {
  return plan_change_at(storage::FileKind::ClaudeVscode, settings,
                        [&](const std::filesystem::path&, const storage::Contents& live) {
                          return vscode_settings_text(live, selection);
                        });
}

// The Claude Code settings come first so that a broken settings.json is what the user
// hears about, even when the VS Code file is broken as well.
std::vector<std::string> claude_vscode_settings() {
  std::vector<std::string> settings = claude_code_settings();
  settings.push_back(
      "VS Code 用户设置的 claudeCode.environmentVariables：ANTHROPIC_BASE_URL、ANTHROPIC_AUTH_TOKEN 与 "
      "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC = 1，列表中其他服务商与密钥的变量被移除");
  return settings;
}

Result<FileChanges> claude_vscode_changes(const storage::Paths& paths, const models::PreparedSelection& selection,
                                          EditorSettingsFiles editor_settings) {
  auto settings = claude_settings_change(paths, selection);
  if (!settings) return fail(std::move(settings.error()));
  FileChanges changes{std::move(*settings)};
  for (const std::filesystem::path& file : editor_settings) {
    auto vscode = vscode_settings_change(file, selection);
    // With several files, the refusal alone would not say which of them it is about.
    if (!vscode && editor_settings.size() > 1) return fail(text::path_text(file) + "：" + vscode.error());
    if (!vscode) return fail(std::move(vscode.error()));
    changes.push_back(std::move(*vscode));
  }
  return changes;
}

namespace {

// The first is the one written when no editor of the family is found.
constexpr std::array<Editor, 6> kEditors = {
    Editor{"code", "VS Code", "Code", "code", "code.desktop", ".vscode/extensions", "com.visualstudio.code",
           ".vscode-server"},
    Editor{"code-insiders", "VS Code Insiders", "Code - Insiders", "code-insiders", "code-insiders.desktop",
           ".vscode-insiders/extensions", "", ".vscode-server-insiders"},
    Editor{"vscodium", "VSCodium", "VSCodium", "codium", "codium.desktop", ".vscode-oss/extensions",
           "com.vscodium.codium", ".vscodium-server"},
    Editor{"code-oss", "Code - OSS", "Code - OSS", "code-oss", "code-oss.desktop", ".vscode-oss/extensions",
           "com.visualstudio.code-oss", ""},
    Editor{"cursor", "Cursor", "Cursor", "cursor", "cursor.desktop", ".cursor/extensions", "", ".cursor-server"},
    Editor{"windsurf", "Windsurf", "Windsurf", "windsurf", "windsurf.desktop", ".windsurf/extensions", "",
           ".windsurf-server"},
};

constexpr std::array<ClientFile, 2> kFiles = {
    ClientFile{FileKind::ClaudeVscode, "ClaudeVscode", "VS Code 原有用户设置", {Root::AppData, "Code/User/settings.json"},
               FileFormat::Jsonc, kEditors},
    kClaudeSettingsFile,
};

constexpr std::array<std::string_view, 1> kNotices = {
    "写入所选编辑器的用户设置与 Profile，并同步 Claude Code 模型设置。Remote SSH 连接的服务器请在该服务器上导入；WSL "
    "需要在对应环境配置。",
};

constexpr std::array<std::string_view, 2> kNextSteps = {
    "在编辑器中执行 Developer: Reload Window，再新建 Claude Code 会话。",
    "工作区设置可能覆盖用户设置。",
};

// The extension runs Claude Code, which reads the same managed settings.
constexpr Detection kDetection = [] {
  Detection detection = detect_editor_extension("anthropic.claude-code-");
  detection.managed_overridable_env = kWrittenEnvironment;
  return detection;
}();

}  // namespace

constinit const ClientRow kClaudeVscodeClient{
    .client = Client::ClaudeVscode,
    .name = "claude-vscode",
    .display_name = "Claude Code · VS Code",
    .family = Family::Claude,
    .edition_label = "VS Code 扩展",
    .hint = "VS Code、Cursor 等编辑器的用户设置",
    .icon = "editor",
    .shares_with = Client::ClaudeVscode,
    .configuration_name = "Claude Code · VS Code",
    .files = kFiles,
    .rules = claude_vscode_changes,
    .settings_written = [](const storage::Paths&) { return claude_vscode_settings(); },
    .detection = kDetection,
    .notices = kNotices,
    .next_steps = {.macos = kNextSteps, .linux_steps = {}},
};

}  // namespace zenvra::adapter
