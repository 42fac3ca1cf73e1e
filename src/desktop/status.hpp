#pragma once
// The status report behind `app_status`: one card per client, read-only.
//
//   ClientStatus                      one client's backup, pending and file state with its detection,
//                                     and the editor settings files an import would choose from
//   AppStatus                      the sandbox flag and the five cards; to_json in fixed key order
//                                     (cards in the client table's order), from_json its inverse
//   status_report(paths)              the report over the real detection places
//   status_report(paths, places)      the same over given places
//
// The five clients are inspected concurrently, so a report takes about as long as its slowest
// client. The report takes no lock and writes nothing.

#include <array>
#include <string>
#include <vector>

#include "client.hpp"
#include "compatibility.hpp"
#include "editors.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::desktop {

struct ClientStatus {
  Client client = Client::Claude;
  bool has_backup = false;
  bool pending = false;
  bool config_exists = false;
  std::string config_path;
  std::vector<editors::Target> targets;  // the editor settings files found; empty for most clients
  compatibility::Compatibility compatibility;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<ClientStatus> from_json(const json::Value& value, std::string path = {});
};

struct AppStatus {
  bool sandbox = false;
  std::vector<ClientStatus> clients;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<AppStatus> from_json(const json::Value& value, std::string path = {});
};

[[nodiscard]] AppStatus status_report(const storage::Paths& paths);
[[nodiscard]] AppStatus status_report(const storage::Paths& paths, const compatibility::Places& places);

}  // namespace zenvra::desktop
