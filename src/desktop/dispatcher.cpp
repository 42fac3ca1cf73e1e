#include "desktop/dispatcher.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zenvra::desktop {
namespace {

// Exceptions stop here: whatever the work throws becomes one message, so that
// every command still answers exactly once.
template <class Work>
Result<json::Value> contained(Work&& work, std::string_view fault_message) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return fail(std::string(fault_message));
  }
}

std::string text(std::string_view message) { return std::string(message); }

}  // namespace

void Dispatcher::dispatch(std::string_view command, const json::Value& args, Reply reply) {
  auto request = decode_request(command, args);
  if (!request) {
    reply(fail(request.error()));
    return;
  }
  // Each guarded command ends its guard before it answers, so that a caller
  // who reacts to the answer at once finds the program idle again.
  std::visit(
      [&]<class Decoded>(Decoded& decoded) {
        if constexpr (std::is_same_v<Decoded, AppStatusRequest>) {
          app_status(std::move(reply));
        } else if constexpr (std::is_same_v<Decoded, DiscoverModelsRequest>) {
          discover_models(std::move(decoded.input), std::move(reply));
        } else if constexpr (std::is_same_v<Decoded, ImportConfigRequest>) {
          reply(contained([&] { return import_config(decoded.input); }, kUnexpectedFaultMessage));
        } else if constexpr (std::is_same_v<Decoded, RestorePointsRequest>) {
          reply(contained([&] { return restore_points(); }, kUnexpectedFaultMessage));
        } else {
          reply(contained([&] { return restore_config(decoded); }, kUnexpectedFaultMessage));
        }
      },
      *request);
}

void Dispatcher::app_status(Reply reply) {
  pool_.submit([&operations = operations_, paths = state_.paths, reply = std::move(reply)]() mutable {
    reply(contained([&] { return operations.status(paths); }, kStatusFaultMessage));
  });
}

void Dispatcher::discover_models(models::DiscoveryInput input, Reply reply) {
  // The guard is taken here, on the dispatch thread, so that a second guarded
  // command is refused at once instead of waiting for a worker.
  auto guard = BusyGuard::begin(state_.busy);
  if (!guard) {
    reply(fail(guard.error()));
    return;
  }
  pool_.submit([this, guard = std::move(*guard), input = std::move(input), reply = std::move(reply)]() mutable {
    std::optional<BusyGuard> held(std::move(guard));
    auto answer = contained([&] { return discover_with_guard(input); }, kUnexpectedFaultMessage);
    held.reset();
    reply(std::move(answer));
  });
}

Result<json::Value> Dispatcher::discover_with_guard(const models::DiscoveryInput& input) {
  {
    auto session = state_.discovery.lock();
    if (!session) return fail(text(kBrokenDiscoveryMessage));
    // The previous discovery is gone from now on, whatever this one finds.
    (**session).reset();
  }
  auto found = operations_.discover(input);
  if (!found) return fail(found.error());
  auto created = models::DiscoverySession::create(std::move(*found), input.client);
  json::Value response = created.response().to_json();
  auto session = state_.discovery.lock();
  if (!session) return fail(text(kBrokenDiscoveryMessage));
  **session = std::move(created);
  return response;
}

Result<json::Value> Dispatcher::import_config(const models::SelectionInput& input) {
  const auto guard = BusyGuard::begin(state_.busy);
  if (!guard) return fail(guard.error());
  auto prepared = prepared_selection(input);
  if (!prepared) return fail(prepared.error());
  auto imported = operations_.import(state_.paths, *prepared);
  if (!imported) return fail(imported.error());
  if (auto forgotten = forget_session(); !forgotten) return fail(forgotten.error());
  return imported;
}

Result<adapter::ImportPlan> Dispatcher::plan_import(const models::SelectionInput& input) {
  try {
    const auto guard = BusyGuard::begin(state_.busy);
    if (!guard) return fail(guard.error());
    auto prepared = prepared_selection(input);
    if (!prepared) return fail(prepared.error());
    return operations_.plan_import(state_.paths, *prepared);
  } catch (...) {
    return fail(text(kUnexpectedFaultMessage));
  }
}

// The discovery lock is held only while the session checks the selection.
Result<models::PreparedSelection> Dispatcher::prepared_selection(const models::SelectionInput& input) {
  auto session = state_.discovery.lock();
  if (!session) return fail(text(kBrokenDiscoveryMessage));
  const std::optional<models::DiscoverySession>& current = **session;
  if (!current) return fail(text(kNoSessionMessage));
  // A refused selection keeps the session, so that a corrected one can follow.
  return current->prepare(input);
}

Result<json::Value> Dispatcher::restore_points() { return operations_.restore_points(state_.paths); }

Result<json::Value> Dispatcher::restore_config(const RestoreConfigRequest& request) {
  const auto guard = BusyGuard::begin(state_.busy);
  if (!guard) return fail(guard.error());
  auto restored = operations_.restore(state_.paths, request.client, request.review_id, request.overwrite_modified);
  if (!restored) return fail(restored.error());
  if (auto forgotten = forget_session(); !forgotten) return fail(forgotten.error());
  return restored;
}

zenvra::Status Dispatcher::forget_session() {
  auto session = state_.discovery.lock();
  if (!session) return fail(text(kBrokenDiscoveryMessage));
  (**session).reset();
  return {};
}

}  // namespace zenvra::desktop
