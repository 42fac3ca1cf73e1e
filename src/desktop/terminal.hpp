#pragma once
// The terminal front end: status, models, check, import and restore over the one dispatcher, for
// SSH hosts, WSL, servers and scripts.
//
//   kExitDone, kExitFailed, kExitUsage   0 done (changed or not), 1 the work failed, 2 a usage error
//   run_terminal(dispatcher, paths, o)   runs one command to its end; the exit status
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

[[nodiscard]] int run_terminal(Dispatcher& dispatcher, const storage::Paths& paths, const TerminalOptions& options);

}  // namespace zenvra::desktop
