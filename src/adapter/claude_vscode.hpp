#pragma once
// The Claude Code extension in the editors of the VS Code family: Claude Code's own settings.json,
// then each chosen editor settings file (JSON with comments: user settings, a profile's, a remote
// server's machine settings), whose environment-variable list "claudeCode.environmentVariables" is
// pointed at the relay. Only that one property's value is rewritten; every other byte is kept.
//
//   vscode_settings_text(live, sel)      the file's new text from its current text; or a message
//   vscode_settings_change(file, sel)    the FileChange for one editor settings file; or a message
//   claude_vscode_changes(paths, sel, files)
//                                        Claude Code's settings, then each editor settings file in
//                                        order; or the first message
//   claude_vscode_settings()             what the import sets besides the relay, the key and the
//                                        model list, for the user to read
//   kClaudeVscodeClient                  the client's row: "claude-vscode"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapter/plan.hpp"
#include "client.hpp"
#include "models.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

// `live` is the file's text; absent when there is no file.
[[nodiscard]] Result<std::string> vscode_settings_text(const std::optional<std::string>& live,
                                                       const models::PreparedSelection& selection);
[[nodiscard]] Result<storage::FileChange> vscode_settings_change(const std::filesystem::path& settings,
                                                                 const models::PreparedSelection& selection);
[[nodiscard]] Result<FileChanges> claude_vscode_changes(const storage::Paths& paths,
                                                        const models::PreparedSelection& selection,
                                                        EditorSettingsFiles editor_settings);
[[nodiscard]] std::vector<std::string> claude_vscode_settings();

extern const ClientRow kClaudeVscodeClient;

}  // namespace zenvra::adapter
