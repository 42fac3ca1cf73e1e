#pragma once
// The work behind the commands, as the dispatcher sees it. The dispatcher
// owns the rules around the work (guard, session, threads); this interface is
// the work itself, so that those rules can be exercised with stand-ins.
//
//   Operations               status, discovery, import, import preview and its commit, restore list,
//                            restore, model check
//   product_operations()     the program's own implementation
//
// Every member may be called from several threads at once and answers with a
// value or one ready-to-show message; none of them touches AppState.

#include <memory>
#include <string>
#include <vector>

#include "adapter.hpp"
#include "client.hpp"
#include "desktop/status.hpp"
#include "models.hpp"
#include "platform/result.hpp"
#include "restore.hpp"
#include "storage.hpp"

namespace zenvra::desktop {

class Operations {
 public:
  virtual ~Operations() = default;

  // The status report over a private copy of the locations.
  [[nodiscard]] virtual Result<AppStatus> status(const storage::Paths& paths) = 0;
  // Key and relay checks and the model-list fetch: what a new session is made of.
  [[nodiscard]] virtual Result<models::Discovery> discover(const models::DiscoveryInput& input) = 0;
  // Writes the client's configuration; the import result.
  [[nodiscard]] virtual Result<adapter::ImportResult> import(const storage::Paths& paths,
                                                             const models::PreparedSelection& selection) = 0;
  // What the import would write and answer, leaving everything as it is.
  [[nodiscard]] virtual Result<adapter::ImportPlan> plan_import(const storage::Paths& paths,
                                                                const models::PreparedSelection& selection) = 0;
  // Writes exactly the plan, or nothing when a file it was computed from changed since; the import result.
  [[nodiscard]] virtual Result<adapter::ImportResult> commit_import(const storage::Paths& paths,
                                                                    const adapter::ImportPlan& plan) = 0;
  // The four restore points; problems of one client are inside its entry.
  [[nodiscard]] virtual Result<std::vector<restore::RestorePoint>> restore_points(const storage::Paths& paths) = 0;
  // Puts a client's files back; the restore result.
  [[nodiscard]] virtual Result<restore::RestoreResult> restore(const storage::Paths& paths, Client client,
                                                               const std::string& review_id,
                                                               restore::ModifiedFiles modified_files) = 0;
  // One request through the client's API with the given model; the check's answer.
  [[nodiscard]] virtual Result<models::ModelCheck> check_model(const models::CheckTarget& target) = 0;
};

[[nodiscard]] std::unique_ptr<Operations> product_operations();

}  // namespace zenvra::desktop
