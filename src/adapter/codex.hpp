#pragma once
// The Codex rule set: the changes an import makes to Codex's configuration directory.
//
//   codex_changes(paths, selection)   CodexCatalog (when the selection carries a catalog),
//                                     CodexAuth, CodexConfig, in that order; or a message
//   codex_settings(paths)             what the import sets besides the relay, the key and the
//                                     model list, for the user to read
//   kCodexClient, kCodexDesktopClient the rows of "codex" and "codex-desktop"
//   kCodexProviderId                  the provider's id, which Codex shows in /status

#include <string>
#include <string_view>
#include <vector>

#include "adapter/plan.hpp"
#include "client.hpp"
#include "models.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

inline constexpr std::string_view kCodexProviderId = "zenvra-connect";

[[nodiscard]] Result<FileChanges> codex_changes(const storage::Paths& paths,
                                                const models::PreparedSelection& selection);
[[nodiscard]] std::vector<std::string> codex_settings(const storage::Paths& paths);

// The terminal and the desktop app read the same files: both rows own them, and the desktop
// app's shares the terminal's backup, marker and lock entry.
extern const ClientRow kCodexClient;
extern const ClientRow kCodexDesktopClient;

}  // namespace zenvra::adapter
