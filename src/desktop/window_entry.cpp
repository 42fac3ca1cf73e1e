// The window executable's start-up: the only code that opens the window, linked only into the
// executable that carries GTK and WebKit.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "desktop.hpp"
#include "desktop/window.hpp"
#include "storage.hpp"

namespace zenvra::desktop {

int run_window(int argc, char** argv) {
  CLI::App app("Zenvra Zizadaz", std::string(kWindowExecutable));
  shell::Automation automation = shell::Automation::Refused;
  app.add_flag_callback("--automation", [&automation] { automation = shell::Automation::Allowed; });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    print_error_line("命令行参数有误：" + std::string(error.what()));
    return 2;
  }
  const auto paths = storage::Paths::discover();
  if (!paths) {
    print_error_line(paths.error());
    return 1;
  }
  // The directory holds manifests and safety copies that contain API keys; see run_headless.
  (void)storage::restrict_private_dir(paths->app_dir);
  AppState state(*paths);
  const auto operations = product_operations();
  tasks::Pool pool(kWorkers);
  // The main loop must keep painting while files are read and written.
  Dispatcher dispatcher(state, *operations, pool, FileWork::OnOwnWorker);
  Machines machines(MachinePlaces::of(*paths));
  const Status served = open_window(dispatcher, machines, automation);
  // Work still in flight refers to the dispatcher: let it finish first.
  pool.wait_idle();
  if (!served) {
    print_error_line(std::string(kStartFailurePrefix) + served.error());
    return 1;
  }
  return 0;
}

}  // namespace zenvra::desktop
