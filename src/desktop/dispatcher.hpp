#pragma once
// The one command dispatcher behind every front end.
//
//   Reply                       receives a command's single answer
//   Dispatcher(state, ops, pool)
//   Dispatcher::dispatch(n, a)  decodes and runs one command; answers through the reply
//   Dispatcher::plan_import(i)  the terminal's preview of import_config: same guard and checks,
//                               nothing written, the session kept for the import that follows
//   kStatusFaultMessage, kUnexpectedFaultMessage, kNoSessionMessage
//
// Threads: dispatch() is called on the front end's dispatch thread. app_status
// and discover_models run on the pool and answer from a worker; the other three
// run to completion inside dispatch() and answer before it returns. The front
// end carries an answer from a worker back to its own thread if it needs to.

#include <functional>
#include <string_view>

#include "desktop/operations.hpp"
#include "desktop/request.hpp"
#include "desktop/state.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/tasks.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kStatusFaultMessage = "无法检查客户端状态。";
inline constexpr std::string_view kNoSessionMessage = "请先获取可用模型。";
// A command whose work ended by an unexpected internal fault rather than a message.
inline constexpr std::string_view kUnexpectedFaultMessage = "操作意外中断，请重试。";

using Reply = std::move_only_function<void(Result<json::Value>)>;

class Dispatcher {
 public:
  Dispatcher(AppState& state, Operations& operations, tasks::Pool& pool)
      : state_(state), operations_(operations), pool_(pool) {}

  void dispatch(std::string_view command, const json::Value& args, Reply reply);
  // Runs to completion on the calling thread.
  [[nodiscard]] Result<adapter::ImportPlan> plan_import(const models::SelectionInput& input);

 private:
  void app_status(Reply reply);
  void discover_models(models::DiscoveryInput input, Reply reply);
  [[nodiscard]] Result<json::Value> discover_with_guard(const models::DiscoveryInput& input);
  [[nodiscard]] Result<json::Value> import_config(const models::SelectionInput& input);
  [[nodiscard]] Result<models::PreparedSelection> prepared_selection(const models::SelectionInput& input);
  [[nodiscard]] Result<json::Value> restore_points();
  [[nodiscard]] Result<json::Value> restore_config(const RestoreConfigRequest& request);
  [[nodiscard]] zenvra::Status forget_session();

  AppState& state_;
  Operations& operations_;
  tasks::Pool& pool_;
};

}  // namespace zenvra::desktop
