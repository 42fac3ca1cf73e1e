#pragma once
// The one command dispatcher behind every front end.
//
//   Reply                       receives a command's single answer: its record, or a message
//   FileWork                    where import_config, restore_points and restore_config run
//   Dispatcher(state, ops, pool, file_work)
//   Dispatcher::dispatch(n, a)  decodes and runs one command; answers through the reply
//   Dispatcher::dispatch(r)     runs one command already decoded, as the terminal builds it
//   Dispatcher::preview_import(i)  preview_import for the terminal: same guard and checks,
//                               nothing written, the plan kept for the commit_import that follows
//   kStatusFaultMessage, kUnexpectedFaultMessage, kNoSessionMessage, kStalePreviewMessage
//
// An import runs in one go (import_config) or in two steps: preview_import computes the plan,
// keeps it under a fresh previewId and answers what it will write; commit_import writes exactly
// that plan. The probes run once, for the preview.
//
// hello, client_table and check_address touch no file and no session: they answer inside dispatch().
//
// Threads: dispatch() is called on the front end's dispatch thread. app_status,
// discover_models and check_model run on the pool and answer from a worker. The others
// read and write files: with FileWork::OnDispatchThread they run to completion
// inside dispatch() and answer before it returns; with FileWork::OnOwnWorker they
// run one after another on a worker thread of their own and answer from there,
// so that a slow disk never holds the dispatch thread (a window's main loop) up.
// Either way the guarded ones take BusyGuard on the dispatch thread, so that a
// second one is refused at once rather than queued. The front end carries an
// answer from a worker back to its own thread if it needs to.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/answer.hpp"
#include "desktop/operations.hpp"
#include "desktop/preview.hpp"
#include "desktop/request.hpp"
#include "desktop/state.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/tasks.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kStatusFaultMessage = "无法检查客户端状态。";
inline constexpr std::string_view kNoSessionMessage = "请先获取可用模型。";
inline constexpr std::string_view kStalePreviewMessage = "这份改动预览已失效，请重新查看改动后再导入。";
// A command whose work ended by an unexpected internal fault rather than a message.
inline constexpr std::string_view kUnexpectedFaultMessage = "操作意外中断，请重试。";

using Reply = std::move_only_function<void(Result<Answer>)>;

enum class FileWork { OnDispatchThread, OnOwnWorker };

class Dispatcher {
 public:
  Dispatcher(AppState& state, Operations& operations, tasks::Pool& pool,
             FileWork file_work = FileWork::OnDispatchThread);

  void dispatch(std::string_view command, const json::Value& args, Reply reply);
  void dispatch(Request request, Reply reply);
  // Runs to completion on the calling thread.
  [[nodiscard]] Result<ImportPreview> preview_import(const models::SelectionInput& input);

 private:
  using Work = std::move_only_function<Result<Answer>()>;

  void app_status(Reply reply);
  void discover_models(models::DiscoveryInput input, Reply reply);
  void run_guarded_on_pool(Work work, Reply reply);
  void run_guarded_file_work(Work work, Reply reply);
  void run_file_work(std::optional<BusyGuard> guard, Work work, Reply reply);
  [[nodiscard]] Result<models::DiscoveryResponse> discover_with_guard(const models::DiscoveryInput& input);
  [[nodiscard]] Result<adapter::ImportResult> import_config(const models::SelectionInput& input);
  [[nodiscard]] Result<ImportPreview> kept_preview(const models::SelectionInput& input);
  [[nodiscard]] Result<adapter::ImportResult> commit_import(const std::string& preview_id);
  [[nodiscard]] Result<models::PreparedSelection> prepared_selection(const models::SelectionInput& input);
  [[nodiscard]] Result<std::vector<restore::RestorePoint>> restore_points();
  [[nodiscard]] Result<restore::RestoreResult> restore_config(const RestoreConfigRequest& request);
  void check_model(CheckModelRequest request, Reply reply);
  [[nodiscard]] Result<models::ModelCheck> check_with_guard(const CheckModelRequest& request);
  // Both also drop the kept preview, which holds the session's key inside its plan.
  [[nodiscard]] Status forget_session();
  [[nodiscard]] Status forget_preview();

  AppState& state_;
  Operations& operations_;
  tasks::Pool& pool_;
  std::atomic<std::uint64_t> previews_made_{0};
  // Declared last, so that it is drained and joined while everything its work uses still exists.
  std::optional<tasks::Pool> file_worker_;
};

}  // namespace zenvra::desktop
