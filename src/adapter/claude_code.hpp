#pragma once
// The Claude Code rule set: settings.json in the Claude Code configuration directory.
//
//   is_managed_claude_root_key(name)   the 13 root settings that choose a provider, key or model
//   is_managed_claude_env(name)        the environment names that choose a provider, key or model;
//                                      shared with the VS Code variable list
//   claude_settings_patch(selection)   the two prune rules and the eleven assignments
//   claude_settings_change(paths, s)   the FileChange for settings.json, or a message
//   claude_code_changes(paths, s)      that one change, as the client's rule set
//   claude_code_settings()             what the import sets besides the relay, the key and the
//                                      model list, for the user to read
//   kWrittenEnvironment                the "env" names an import assigns in settings.json
//   kClaudeSettingsFile                that file, as both Claude Code rows own it
//   kClaudeCodeClient                  the client's row: "claude", the terminal edition

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/plan.hpp"
#include "client.hpp"
#include "models.hpp"
#include "patch/patch.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

[[nodiscard]] bool is_managed_claude_root_key(std::string_view name);
[[nodiscard]] bool is_managed_claude_env(std::string_view name);
[[nodiscard]] patch::json_edit::JsonPatch claude_settings_patch(const models::PreparedSelection& selection);
[[nodiscard]] Result<storage::FileChange> claude_settings_change(const storage::Paths& paths,
                                                                 const models::PreparedSelection& selection);
[[nodiscard]] Result<FileChanges> claude_code_changes(const storage::Paths& paths,
                                                      const models::PreparedSelection& selection);
[[nodiscard]] std::vector<std::string> claude_code_settings();

// The names settings.json's "env" receives from an import, in the order it assigns them.
inline constexpr std::array<std::string_view, 8> kWrittenEnvironment = {
    "ANTHROPIC_BASE_URL",           "ANTHROPIC_AUTH_TOKEN",         "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL",
    "CLAUDE_CODE_SUBAGENT_MODEL",   "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"};

// Shared with the VS Code extension, which reads the same settings.json.
inline constexpr ClientFile kClaudeSettingsFile{FileKind::ClaudeSettings, "ClaudeSettings", "Claude Code 的 API、模型及原有设置",
                                                {Root::ClaudeConfig, "settings.json"}, FileFormat::Json, {}};

extern const ClientRow kClaudeCodeClient;

}  // namespace zenvra::adapter
