/*
 * Builds the report on every client's state and converts it to and from JSON. status_report starts
 * one inspection per client, each filling a ClientStatus of its own, then collects the futures in
 * the order they were started, so the cards keep the order of all_clients() whichever finishes
 * first. The inspections share only the const paths and places, held by reference, so both must
 * outlive the futures. to_json and from_json spell the same keys, so a key changed in one has to
 * change in the other.
 */
#include "desktop/status.hpp"

#include <future>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "record_reader.hpp"

namespace zenvra::desktop {
namespace {

ClientStatus client_status(const storage::Paths& paths, Client client, const compatibility::Places& places) {
  const std::filesystem::path target = paths.target(storage::main_file_kind(client));
  ClientStatus status;
  status.client = client;
  status.has_backup = paths.has_backup(client);
  status.pending = paths.pending(client);
  status.config_exists = posix::is_regular_file(target);
  status.config_path = text::path_text(target);
  status.compatibility = compatibility::inspect(paths, client, places);
  // Only clients with editors are surveyed. The survey's warnings are appended to those inspect
  // returned, so this must follow the assignment of compatibility, which would otherwise overwrite
  // them.
  if (const std::span<const Editor> editors = editors_of(client); !editors.empty()) {
    const editors::Survey found = editors::survey(paths, editors, places);
    std::vector<std::string> warnings = editors::warnings(found, found.targets);
    auto& shown = status.compatibility.warnings;
    shown.insert(shown.end(), warnings.begin(), warnings.end());
    status.targets = found.targets;
  }
  return status;
}

// One thread per client; when no thread can be had, that client is inspected when its card
// is collected instead, so the report is slower but still complete.
std::future<ClientStatus> start_client_status(const storage::Paths& paths, Client client,
                                              const compatibility::Places& places) {
  // std::async reports a thread it cannot start as std::system_error. The deferred future made
  // instead runs client_status inside get(), on the collecting thread.
  try {
    return std::async(std::launch::async, client_status, std::cref(paths), client, std::cref(places));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, client_status, std::cref(paths), client, std::cref(places));
  }
}

}  // namespace

json::Value ClientStatus::to_json() const {
  json::Value value = json::Value::object();
  value["client"] = std::string(client_name(client));
  value["hasBackup"] = has_backup;
  value["pending"] = pending;
  value["configExists"] = config_exists;
  value["configPath"] = config_path;
  value["targets"] = json::Value::array();
  for (const editors::Target& target : targets) value["targets"].push_back(target.to_json());
  value["compatibility"] = compatibility.to_json();
  return value;
}

// The clients array is created even when there are no cards, so the key holds an empty list
// instead of being absent.
json::Value AppStatus::to_json() const {
  json::Value value = json::Value::object();
  value["sandbox"] = sandbox;
  value["clients"] = json::Value::array();
  for (const ClientStatus& client : clients) value["clients"].push_back(client.to_json());
  return value;
}

// The first field that cannot be read ends the decoding with its error, so a partly filled card is
// not returned.
Result<ClientStatus> ClientStatus::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  ClientStatus status;
  TRY_ASSIGN(status.client, object.client("client"));
  TRY_ASSIGN(status.has_backup, object.flag("hasBackup"));
  TRY_ASSIGN(status.pending, object.flag("pending"));
  TRY_ASSIGN(status.config_exists, object.flag("configExists"));
  TRY_ASSIGN(status.config_path, object.text("configPath"));
  TRY_ASSIGN(status.targets, object.list("targets", editors::Target::from_json));
  TRY_ASSIGN(const json::Value* compatibility, object.member("compatibility"));
  TRY_ASSIGN(status.compatibility,
             compatibility::Compatibility::from_json(*compatibility, object.name("compatibility")));
  return status;
}

Result<AppStatus> AppStatus::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  AppStatus status;
  TRY_ASSIGN(status.sandbox, object.flag("sandbox"));
  TRY_ASSIGN(status.clients, object.list("clients", ClientStatus::from_json));
  return status;
}

AppStatus status_report(const storage::Paths& paths) { return status_report(paths, compatibility::Places::system()); }

AppStatus status_report(const storage::Paths& paths, const compatibility::Places& places) {
  std::vector<std::future<ClientStatus>> pending_cards;
  pending_cards.reserve(all_clients().size());
  for (const Client client : all_clients()) pending_cards.push_back(start_client_status(paths, client, places));

  AppStatus status;
  status.sandbox = paths.isolated;
  // get() waits for that card and rethrows whatever its inspection threw.
  for (auto& card : pending_cards) status.clients.push_back(card.get());
  return status;
}

}  // namespace zenvra::desktop
