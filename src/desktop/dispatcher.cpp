#include "desktop/dispatcher.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/client_table.hpp"

namespace zenvra::desktop {
namespace {

// Exceptions stop here: whatever the work throws becomes one message, so that
// every command still answers exactly once.
template <class Work>
Result<Answer> contained(Work&& work, std::string_view fault_message) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return fail(std::string(fault_message));
  }
}

template <class Record>
Result<Answer> answered(Result<Record> result) {
  if (!result) return fail(std::move(result).error());
  return Answer(std::move(*result));
}

std::string text(std::string_view message) { return std::string(message); }

// A pure check that takes no lock and touches no file, answered at once.
Result<Answer> check_address(std::string_view base_url) {
  TRY_ASSIGN(std::string root, models::station_address(base_url));
  return Answer(models::StationAddress{std::move(root)});
}

}  // namespace

Dispatcher::Dispatcher(AppState& state, Operations& operations, tasks::Pool& pool, FileWork file_work)
    : state_(state), operations_(operations), pool_(pool) {
  // One thread: the file commands run one after another, as they would on the dispatch thread.
  if (file_work == FileWork::OnOwnWorker) file_worker_.emplace(1);
}

void Dispatcher::dispatch(std::string_view command, const json::Value& args, Reply reply) {
  auto request = decode_request(command, args);
  if (!request) {
    reply(fail(request.error()));
    return;
  }
  dispatch(std::move(*request), std::move(reply));
}

void Dispatcher::dispatch(Request request, Reply reply) {
  // Each guarded command ends its guard before it answers, so that a caller
  // who reacts to the answer at once finds the program idle again.
  std::visit(
      [&]<class Decoded>(Decoded& decoded) {
        if constexpr (std::is_same_v<Decoded, AppStatusRequest>) {
          app_status(std::move(reply));
        } else if constexpr (std::is_same_v<Decoded, HelloRequest>) {
          reply(Answer{Hello::own()});
        } else if constexpr (std::is_same_v<Decoded, ClientTableRequest>) {
          reply(Answer{ClientTable{}});
        } else if constexpr (std::is_same_v<Decoded, CheckAddressRequest>) {
          reply(check_address(decoded.base_url));
        } else if constexpr (std::is_same_v<Decoded, DiscoverModelsRequest>) {
          discover_models(std::move(decoded.input), std::move(reply));
        } else if constexpr (std::is_same_v<Decoded, ImportConfigRequest>) {
          run_guarded_file_work([this, input = std::move(decoded.input)] { return answered(import_config(input)); },
                                std::move(reply));
        } else if constexpr (std::is_same_v<Decoded, RestorePointsRequest>) {
          run_file_work(
              std::nullopt, [this] { return answered(restore_points()); }, std::move(reply));
        } else if constexpr (std::is_same_v<Decoded, PreviewImportRequest>) {
          run_guarded_file_work([this, input = std::move(decoded.input)] { return answered(kept_preview(input)); },
                                std::move(reply));
        } else if constexpr (std::is_same_v<Decoded, CommitImportRequest>) {
          run_guarded_file_work([this, id = std::move(decoded.preview_id)] { return answered(commit_import(id)); },
                                std::move(reply));
        } else if constexpr (std::is_same_v<Decoded, CheckModelRequest>) {
          check_model(std::move(decoded), std::move(reply));
        } else {
          run_guarded_file_work([this, request = std::move(decoded)] { return answered(restore_config(request)); },
                                std::move(reply));
        }
      },
      request);
}

void Dispatcher::app_status(Reply reply) {
  pool_.submit([&operations = operations_, paths = state_.paths, reply = std::move(reply)]() mutable {
    reply(contained([&] { return answered(operations.status(paths)); }, kStatusFaultMessage));
  });
}

void Dispatcher::discover_models(models::DiscoveryInput input, Reply reply) {
  run_guarded_on_pool([this, input = std::move(input)] { return discover_with_guard(input); }, std::move(reply));
}

void Dispatcher::run_guarded_on_pool(Work work, Reply reply) {
  // The guard is taken here, on the dispatch thread, so that a second guarded
  // command is refused at once instead of waiting for a worker.
  auto guard = BusyGuard::begin(state_.busy);
  if (!guard) {
    reply(fail(guard.error()));
    return;
  }
  pool_.submit([guard = std::move(*guard), work = std::move(work), reply = std::move(reply)]() mutable {
    std::optional<BusyGuard> held(std::move(guard));
    auto answer = contained(work, kUnexpectedFaultMessage);
    held.reset();
    reply(std::move(answer));
  });
}

void Dispatcher::run_guarded_file_work(Work work, Reply reply) {
  auto guard = BusyGuard::begin(state_.busy);
  if (!guard) {
    reply(fail(guard.error()));
    return;
  }
  run_file_work(std::move(*guard), std::move(work), std::move(reply));
}

void Dispatcher::run_file_work(std::optional<BusyGuard> guard, Work work, Reply reply) {
  tasks::Task task = [guard = std::move(guard), work = std::move(work), reply = std::move(reply)]() mutable {
    auto answer = contained(work, kUnexpectedFaultMessage);
    guard.reset();
    reply(std::move(answer));
  };
  if (file_worker_) {
    file_worker_->submit(std::move(task));
  } else {
    task();
  }
}

Result<models::DiscoveryResponse> Dispatcher::discover_with_guard(const models::DiscoveryInput& input) {
  {
    auto session = state_.discovery.lock();
    if (!session) return fail(text(kBrokenDiscoveryMessage));
    // The previous discovery is gone from now on, whatever this one finds.
    (**session).reset();
  }
  TRY(forget_preview());
  TRY_ASSIGN(models::Discovery found, operations_.discover(input));
  auto created = models::DiscoverySession::create(std::move(found), input.client);
  models::DiscoveryResponse response = created.response();
  auto session = state_.discovery.lock();
  if (!session) return fail(text(kBrokenDiscoveryMessage));
  **session = std::move(created);
  return response;
}

Result<adapter::ImportResult> Dispatcher::import_config(const models::SelectionInput& input) {
  TRY_ASSIGN(models::PreparedSelection prepared, prepared_selection(input));
  TRY_ASSIGN(adapter::ImportResult imported, operations_.import(state_.paths, std::move(prepared)));
  TRY(forget_session());
  return imported;
}

Result<ImportPreview> Dispatcher::preview_import(const models::SelectionInput& input) {
  try {
    TRY_ASSIGN(const BusyGuard guard, BusyGuard::begin(state_.busy));
    return kept_preview(input);
  } catch (...) {
    return fail(text(kUnexpectedFaultMessage));
  }
}

Result<ImportPreview> Dispatcher::kept_preview(const models::SelectionInput& input) {
  // A preview that fails leaves none behind: the user no longer looks at the one before.
  TRY(forget_preview());
  TRY_ASSIGN(models::PreparedSelection prepared, prepared_selection(input));
  const std::string key = prepared.api_key;
  TRY_ASSIGN(adapter::ImportPlan plan, operations_.plan_import(state_.paths, std::move(prepared)));
  ImportPreview preview{
      .preview_id = input.discovery_id + "." + std::to_string(++previews_made_),
      .files = file_previews(state_.paths, plan, key),
      .result = plan.result,
  };
  auto kept = state_.preview.lock();
  if (!kept) return fail(text(kBrokenDiscoveryMessage));
  **kept = KeptPreview{preview.preview_id, input, std::move(plan)};
  return preview;
}

Result<adapter::ImportResult> Dispatcher::commit_import(const std::string& preview_id) {
  std::optional<KeptPreview> taken;
  {
    auto kept = state_.preview.lock();
    if (!kept) return fail(text(kBrokenDiscoveryMessage));
    if (!**kept || (**kept)->id != preview_id) return fail(text(kStalePreviewMessage));
    // Used up whatever the commit answers: after a refusal the user previews again.
    taken = std::exchange(**kept, std::nullopt);
  }
  // The session's rules hold at the commit too: its age, and that it is still the session the
  // plan was made from.
  TRY(prepared_selection(taken->input));
  TRY_ASSIGN(adapter::ImportResult imported, operations_.commit_import(state_.paths, taken->plan));
  TRY(forget_session());
  return imported;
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

Result<std::vector<restore::RestorePoint>> Dispatcher::restore_points() {
  return operations_.restore_points(state_.paths);
}

Result<restore::RestoreResult> Dispatcher::restore_config(const RestoreConfigRequest& request) {
  TRY_ASSIGN(restore::RestoreResult restored,
             operations_.restore(state_.paths, request.client, request.review_id, request.modified_files));
  TRY(forget_session());
  return restored;
}

void Dispatcher::check_model(CheckModelRequest request, Reply reply) {
  // Guarded like a discovery: both talk to the relay with the session's key.
  run_guarded_on_pool([this, request = std::move(request)] { return check_with_guard(request); }, std::move(reply));
}

Result<models::ModelCheck> Dispatcher::check_with_guard(const CheckModelRequest& request) {
  std::optional<models::CheckTarget> target;
  {
    // Only read: a check leaves the session as it found it.
    auto session = state_.discovery.lock();
    if (!session) return fail(text(kBrokenDiscoveryMessage));
    const std::optional<models::DiscoverySession>& current = **session;
    if (!current) return fail(text(kNoSessionMessage));
    TRY_ASSIGN(target, current->check_target(request.discovery_id, request.model));
  }
  return operations_.check_model(*target);
}

Status Dispatcher::forget_session() {
  {
    auto session = state_.discovery.lock();
    if (!session) return fail(text(kBrokenDiscoveryMessage));
    (**session).reset();
  }
  return forget_preview();
}

Status Dispatcher::forget_preview() {
  auto kept = state_.preview.lock();
  if (!kept) return fail(text(kBrokenDiscoveryMessage));
  (**kept).reset();
  return {};
}

}  // namespace zenvra::desktop
