#pragma once
// The import: the lock, the compatibility gate, the client's rule set, one commit, the result.
//
// Orchestration
//   ImportResult                       what import_config answers; to_json in its fixed key order,
//                                      from_json its inverse
//   apply(paths, selection)            the whole import over the real detection places; or a message
//   apply(paths, selection, places)    the same with detection looking at given places
//   ImportPlan                         the writes an import would make, and the result it would answer
//   plan(paths, selection[, places])   the import up to its commit, without the lock: writes nothing
//   settings_written(client, paths)    what an import sets besides the relay, the key and the model
//                                      list, one line each, for the user to read
//   commit(paths, plan)                writes exactly that plan under the lock, or nothing when a file
//                                      it was computed from has changed since; the import result
//   changed_since_preview(path)        the refusal that names such a file
//
// Rule sets, one per client, each a RuleSet: paths, selection and the chosen editor settings files
// in, the FileChanges in write order or a message out
//   claude_code_changes      Claude Code's settings.json                   adapter/claude_code.hpp
//   claude_vscode_changes    that settings.json, then each chosen editor    adapter/claude_vscode.hpp
//                            settings file (editors.hpp finds them)
//   claude_desktop_changes   the Claude desktop app's profile, its meta     adapter/claude_desktop.hpp
//                            file and both mode switches
//   codex_changes            Codex's catalog, credentials and config.toml   adapter/codex.hpp
//
// What the rule sets share: RuleSet, planning one file's change, the UTF-8 check   adapter/plan.hpp

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/claude_code.hpp"
#include "adapter/claude_desktop.hpp"
#include "adapter/claude_vscode.hpp"
#include "adapter/codex.hpp"
#include "adapter/plan.hpp"
#include "client.hpp"
#include "compatibility.hpp"
#include "models.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

struct ImportResult {
  Client client = Client::Claude;
  std::string model;
  std::vector<std::string> selected_models;
  std::string base_url;
  bool changed = false;
  std::string config_path;
  std::vector<std::string> files;  // every file written, in write order; empty when nothing changed
  std::vector<std::string> next_steps;
  std::vector<std::string> warnings;
  // settings_written(client, paths) of the machine that imported, whose folders it may name
  std::vector<std::string> settings_written;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<ImportResult> from_json(const json::Value& value, std::string path = {});
};

[[nodiscard]] Result<ImportResult> apply(const storage::Paths& paths, models::PreparedSelection selection);
[[nodiscard]] Result<ImportResult> apply(const storage::Paths& paths, models::PreparedSelection selection,
                                         const compatibility::Places& places);

struct ImportPlan {
  FileChanges changes;  // only those that change a file, in write order
  ImportResult result;  // "changed" is whether `changes` holds anything
  // Every change the rule sets computed, those that leave a file as it is too: each `before` is
  // what the plan was computed from, so that a commit can tell that nobody changed it since.
  FileChanges computed;
};

[[nodiscard]] Result<ImportPlan> plan(const storage::Paths& paths, models::PreparedSelection selection);
[[nodiscard]] std::vector<std::string> settings_written(Client client, const storage::Paths& paths);
[[nodiscard]] Result<ImportPlan> plan(const storage::Paths& paths, models::PreparedSelection selection,
                                      const compatibility::Places& places);
// No probe runs again: what was checked for the plan is what the user saw.
[[nodiscard]] Result<ImportResult> commit(const storage::Paths& paths, const ImportPlan& plan);
[[nodiscard]] std::string changed_since_preview(const std::filesystem::path& path);

}  // namespace zenvra::adapter
