#pragma once
// The desktop program: start-up, the shared state, the command dispatcher and
// its two front ends.
//
// Entry
//   run(argc, argv)              start-up, then the window or --stdio; the exit status
// State (desktop/state.hpp)
//   AppState                     locations, busy flag, discovery session
//   Guarded<T>                   a value behind a lock that breaks when a holder unwinds
//   BusyGuard::begin(busy)       one guarded command at a time
// Commands (desktop/request.hpp, desktop/dispatcher.hpp)
//   decode_request(name, args)   strict decoding of the five commands
//   Dispatcher::dispatch(...)    runs a command on its thread, answers once
// Work (desktop/operations.hpp, desktop/status.hpp)
//   Operations                   what the commands do, behind one interface
//   product_operations()         the program's own implementation
//   status_report(paths)         the report behind app_status
// Front ends (desktop/stdio.hpp, desktop/window.hpp)
//   serve_lines(...)             JSON lines on standard input and output
//   open_window(...)             the window showing the embedded page

#include "desktop/dispatcher.hpp"
#include "desktop/operations.hpp"
#include "desktop/request.hpp"
#include "desktop/state.hpp"
#include "desktop/status.hpp"

namespace zenvra::desktop {

[[nodiscard]] int run(int argc, char** argv);

}  // namespace zenvra::desktop
