#pragma once
// The desktop program: start-up, the shared state, the command dispatcher and
// its three front ends.
//
// Entry
//   run(argc, argv)              the command line, then --stdio, a terminal command, or the
//                                window's executable in this process's place; the exit status
//   run_window(argc, argv)       the window's executable: start-up, then the window until it is
//                                closed (defined only there, with GTK and WebKit)
//   kWindowExecutable            its file name, beside this program or under libexec
//   kWorkers                     the size of the worker pool behind every front end
//   print_error_line(message)    a start-up failure, as one line on standard error
// State (desktop/state.hpp)
//   AppState                     locations, busy flag, discovery session
//   Guarded<T>                   a value behind a lock that breaks when a holder unwinds
//   BusyGuard::begin(busy)       one guarded command at a time
// Commands (desktop/request.hpp, desktop/answer.hpp, desktop/dispatcher.hpp)
//   decode_request(name, args)   strict decoding of the commands
//   encode_request(request)      the other way, for asking the program on another machine
//   Answer, to_json(answer)      the record a command answers, and its JSON for the window and --stdio
//   answer_from_json(asked, ok)  that record read back from another machine's answer
//   Dispatcher::dispatch(...)    runs a command on its thread, answers once
// Work (desktop/operations.hpp, desktop/status.hpp)
//   Operations                   what the commands do, behind one interface
//   product_operations()         the program's own implementation
//   status_report(paths)         the report behind app_status
// Front ends (desktop/stdio.hpp, desktop/terminal.hpp, desktop/window.hpp)
//   serve_lines(...)             JSON lines on standard input and output
//   run_terminal(...)            status, models, import, restore for people and scripts
//   open_window(...)             the window showing the embedded page

#include <cstddef>
#include <string>
#include <string_view>

#include "desktop/dispatcher.hpp"
#include "desktop/operations.hpp"
#include "desktop/request.hpp"
#include "desktop/state.hpp"
#include "desktop/status.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kStartFailurePrefix = "无法启动 Zenvra Zizadaz：";
inline constexpr std::string_view kWindowExecutable = "zenvra-connect-window";
inline constexpr std::size_t kWorkers = 4;

void print_error_line(const std::string& message);

[[nodiscard]] int run(int argc, char** argv);
[[nodiscard]] int run_window(int argc, char** argv);

}  // namespace zenvra::desktop
