#pragma once
// The Codex rule set: the changes an import makes to Codex's configuration directory.
//
//   codex_changes(paths, selection)   CodexCatalog (when the selection carries a catalog),
//                                     CodexAuth, CodexConfig, in that order; or a message

#include "adapter/plan.hpp"
#include "models.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

[[nodiscard]] Result<FileChanges> codex_changes(const storage::Paths& paths,
                                                const models::PreparedSelection& selection);

}  // namespace zenvra::adapter
