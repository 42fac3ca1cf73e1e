#pragma once
// VS Code's user settings.json (JSON with comments): the Claude Code extension's
// environment-variable list, `claudeCode.environmentVariables`, pointed at the relay.
// Only that one property's value is rewritten; every other byte of the file is kept.
//
//   kEnvironmentKey              "claudeCode.environmentVariables"
//   variables(root, selection)   the new list: the user's own entries, then the three we own;
//                                or a message when the current value has the wrong shape
//   updated_text(live, sel)      the file's new text from its current text; or a message
//   change(paths, selection)     the FileChange for the VS Code settings; or a message

#include <optional>
#include <string>
#include <string_view>

#include "models.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::vscode_config {

inline constexpr std::string_view kEnvironmentKey = "claudeCode.environmentVariables";

inline constexpr std::string_view kNotJsonc = "VS Code 用户设置不是有效 JSONC，未修改配置。";
inline constexpr std::string_view kRootNotObject = "VS Code 用户设置必须是对象，未修改配置。";
inline constexpr std::string_view kListNotArray = "claudeCode.environmentVariables 必须是数组，未修改配置。";
inline constexpr std::string_view kEntryInvalid = "Claude VS Code 环境变量格式无效，未修改配置。";
inline constexpr std::string_view kTreeUnreadable = "无法解析 VS Code 设置。";
inline constexpr std::string_view kDuplicateKey =
    "VS Code 中有重复的 claudeCode.environmentVariables 设置，请合并后再导入。";

[[nodiscard]] Result<json::Value> variables(const json::Value& root, const models::PreparedSelection& selection);
// `live` is the file's text; absent when there is no file.
[[nodiscard]] Result<std::string> updated_text(const std::optional<std::string>& live,
                                               const models::PreparedSelection& selection);
[[nodiscard]] Result<storage::FileChange> change(const storage::Paths& paths,
                                                 const models::PreparedSelection& selection);

}  // namespace zenvra::vscode_config
