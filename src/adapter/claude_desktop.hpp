#pragma once
// The Claude desktop app's gateway mode ("3p"): our own profile in its configuration library,
// the meta file that lists and applies profiles, and the deployment-mode switch in both
// claude_desktop_config.json files.
//
//   supported_desktop_model(id)          whether the app accepts the id (Claude families only)
//   desktop_profile(selection)           the seven profile keys, in order
//   merge_at_root(paths, kind, object)   one FileChange: each member of `object` set at the root
//                                        of that file, everything else kept; or a message
//   desktop_meta_text(live)              the meta file's new text (entry added or renamed,
//                                        appliedId set), pretty with two spaces; or a message
//   claude_desktop_changes(paths, sel)   profile, meta, Claude-3p config, Claude config; or a message
//   claude_desktop_settings()            what the import sets besides the relay, the key and the
//                                        model list, for the user to read
//   kClaudeDesktopClient                 the client's row: "claude-desktop"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/plan.hpp"
#include "client.hpp"
#include "models.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

[[nodiscard]] bool supported_desktop_model(std::string_view id);
[[nodiscard]] json::Value desktop_profile(const models::PreparedSelection& selection);
[[nodiscard]] Result<storage::FileChange> merge_at_root(const storage::Paths& paths, storage::FileKind kind,
                                                        const json::Value& object);
// `live` is the meta file's text; absent when there is no file.
[[nodiscard]] Result<std::string> desktop_meta_text(const std::optional<std::string>& live);
[[nodiscard]] Result<FileChanges> claude_desktop_changes(const storage::Paths& paths,
                                                         const models::PreparedSelection& selection);
[[nodiscard]] std::vector<std::string> claude_desktop_settings();

extern const ClientRow kClaudeDesktopClient;

}  // namespace zenvra::adapter
