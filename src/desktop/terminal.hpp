#pragma once
// The terminal front end: status, models, check, import and restore over the one dispatcher, for
// SSH hosts, WSL, servers and scripts.
//
//   kExitDone, kExitFailed, kExitUsage   0 done (changed or not), 1 the work failed, 2 a usage error
//   Backend                              where the commands run: call(request) answers one, and
//                                        preview_import(input) keeps the plan for the commit_import
//                                        that follows
//   LocalBackend(dispatcher)             this process's dispatcher
//   RemoteBackend(remote)                the program on a server, over its ssh session
//   run_terminal(backend, o)             runs one command to its end; the exit status
//   run_terminal(dispatcher, o)          the same here; o.host set: on that server, connected first
//   FailureRecord                        what --json prints for a run that failed: {"error", "status"}
//   report_failure(message, status, json)
//                                        the message on standard error, and with --json the
//                                        FailureRecord on standard output
//
// Human output goes to standard output, prompts and the spinner to standard error; with --json
// standard output carries exactly one JSON document, the record the window's command returns, or
// the FailureRecord when the run fails (its message is on standard error as well).
// The key comes from --key-file, ZENVRA_API_KEY or a prompt without echo, and is never printed.

#include <string>
#include <string_view>

#include "desktop/command_line.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/remote.hpp"

namespace zenvra::desktop {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct FailureRecord {
  std::string error;  // the message, as standard error shows it
  int status;         // the exit status

  [[nodiscard]] json::Value to_json() const;
};

void report_failure(std::string_view message, int status, bool json);

class Backend {
 public:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend() = default;

  [[nodiscard]] virtual Result<Answer> call(Request request) = 0;
  [[nodiscard]] virtual Result<ImportPreview> preview_import(const models::SelectionInput& input) = 0;
};

class LocalBackend final : public Backend {
 public:
  explicit LocalBackend(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  [[nodiscard]] Result<Answer> call(Request request) override;
  [[nodiscard]] Result<ImportPreview> preview_import(const models::SelectionInput& input) override;

 private:
  Dispatcher& dispatcher_;
};

class RemoteBackend final : public Backend {
 public:
  explicit RemoteBackend(Remote& remote) : remote_(remote) {}
  [[nodiscard]] Result<Answer> call(Request request) override;
  [[nodiscard]] Result<ImportPreview> preview_import(const models::SelectionInput& input) override;

 private:
  Remote& remote_;
};

[[nodiscard]] int run_terminal(Backend& backend, const TerminalOptions& options);
[[nodiscard]] int run_terminal(Dispatcher& dispatcher, const TerminalOptions& options);
[[nodiscard]] int run_remote_terminal(const TerminalOptions& options);

}  // namespace zenvra::desktop
