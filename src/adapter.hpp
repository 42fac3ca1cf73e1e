#pragma once
// One import: the lock, the compatibility gate, the client's rule sets, one commit, the result.
//
// Orchestration
//   ImportResult                       what import_config answers; to_json in its fixed key order
//   apply(paths, selection)            the whole import over the real detection places; or a message
//   apply(paths, selection, places)    the same with detection looking at given places
//   ImportPlan                         the writes an import would make, and the result it would answer
//   plan(paths, selection[, places])   the import up to its commit, without the lock: writes nothing
//
// Claude Code settings (settings.json in the Claude Code configuration directory)
//   is_managed_claude_root_key(name)   the 13 root settings that choose a provider, key or model
//   is_managed_claude_env(name)        the environment names that choose a provider, key or model;
//                                      shared with the VS Code variable list
//   claude_settings_patch(selection)   the two prune rules and the eleven assignments
//   claude_settings_change(paths, s)   the FileChange for settings.json, or a message
//
// The Codex rule set lives in adapter/codex.hpp, the Claude desktop one in adapter/claude_desktop.hpp
// and the VS Code one in adapter/claude_vscode.hpp.

#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"
#include "compatibility.hpp"
#include "models.hpp"
#include "patch/patch.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

// Patched text that is not UTF-8 cannot be handed to the transaction.
inline constexpr std::string_view kEncodingError = "配置编码错误。";

struct ImportResult {
  Client client = Client::Claude;
  std::string model;
  std::vector<std::string> selected_models;
  std::string base_url;
  bool changed = false;
  std::string config_path;
  std::vector<std::string> next_steps;
  std::vector<std::string> warnings;

  [[nodiscard]] json::Value to_json() const;
};

[[nodiscard]] Result<ImportResult> apply(const storage::Paths& paths, models::PreparedSelection selection);
[[nodiscard]] Result<ImportResult> apply(const storage::Paths& paths, models::PreparedSelection selection,
                                         const compatibility::Places& places);

struct ImportPlan {
  std::vector<storage::FileChange> changes;  // only those that change a file, in write order
  ImportResult result;                       // "changed" is whether `changes` holds anything
};

[[nodiscard]] Result<ImportPlan> plan(const storage::Paths& paths, models::PreparedSelection selection);
[[nodiscard]] Result<ImportPlan> plan(const storage::Paths& paths, models::PreparedSelection selection,
                                      const compatibility::Places& places);

[[nodiscard]] bool is_managed_claude_root_key(std::string_view name);
[[nodiscard]] bool is_managed_claude_env(std::string_view name);
[[nodiscard]] patch::json::JsonPatch claude_settings_patch(const models::PreparedSelection& selection);
[[nodiscard]] Result<storage::FileChange> claude_settings_change(const storage::Paths& paths,
                                                                 const models::PreparedSelection& selection);

// A patcher's output as the text of a FileChange: kEncodingError unless it is UTF-8.
[[nodiscard]] Result<std::string> patched_text(std::string bytes);

}  // namespace zenvra::adapter
