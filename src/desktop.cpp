#include "desktop.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/command_line.hpp"
#include "desktop/stdio.hpp"
#include "desktop/terminal.hpp"
#include "platform/exec.hpp"
#include "storage.hpp"

namespace zenvra::desktop {
namespace {

// The window lives in an executable of its own, so that nothing else ever loads GTK and
// WebKit. It is looked for only at fixed places next to this program, never through PATH:
// where the installation puts it, then beside this program (the build tree).
int launch_window(const WindowLaunch& launch) {
  const auto self = process::own_executable();
  if (!self) {
    print_error_line(std::string(kStartFailurePrefix) + self.error());
    return 1;
  }
  std::vector<std::string> arguments{"zenvra-connect"};
  if (launch.automation) arguments.emplace_back("--automation");
  std::string why;
  for (const std::filesystem::path& relative : {std::filesystem::path(ZENVRA_WINDOW_RELATIVE_PATH),
                                                std::filesystem::path(kWindowExecutable)}) {
    const std::filesystem::path window = self->parent_path() / relative;
    why = process::replace_process(window, arguments);
  }
  print_error_line(std::string(kStartFailurePrefix) + "无法打开窗口程序（" + why + "）");
  return 1;
}

// The dispatcher and its threads around one front end; the front end's exit status.
template <class FrontEnd>
int with_dispatcher(const storage::Paths& paths, FrontEnd&& front_end) {
  AppState state(paths);
  const auto operations = product_operations();
  tasks::Pool pool(kWorkers);
  // The line protocol and the terminal keep file work in input order on their reading thread.
  Dispatcher dispatcher(state, *operations, pool, FileWork::OnDispatchThread);
  const int status = std::forward<FrontEnd>(front_end)(dispatcher, pool);
  // Work still in flight refers to the dispatcher: let it finish first.
  pool.wait_idle();
  return status;
}

int run_headless(const Invocation& invocation) {
  const auto paths = storage::Paths::discover();
  if (!paths) {
    print_error_line(paths.error());
    return 1;
  }
  // The directory holds manifests and safety copies that contain API keys; one made by
  // hand or by an older tool may let others in. Nothing is gained by refusing to start
  // when it cannot be tightened, so a failure leaves it as it was.
  (void)storage::restrict_private_dir(paths->app_dir);
  if (std::holds_alternative<StdioServe>(invocation)) {
    return with_dispatcher(*paths, [](Dispatcher& dispatcher, tasks::Pool& pool) {
      serve_lines(dispatcher, pool, std::cin, std::cout);
      return 0;
    });
  }
  const auto& options = std::get<TerminalOptions>(invocation);
  return with_dispatcher(*paths, [&](Dispatcher& dispatcher, tasks::Pool&) {
    return run_terminal(dispatcher, options);
  });
}

}  // namespace

int run(int argc, char** argv) {
  const auto invocation = parse_command_line(argc, argv);
  if (!invocation) {
    std::fputs(invocation.error().c_str(), stderr);
    return kExitUsage;
  }
  if (const auto* shown = std::get_if<Shown>(&*invocation)) {
    std::fputs(shown->text.c_str(), stdout);
    return 0;
  }
  if (const auto* launch = std::get_if<WindowLaunch>(&*invocation)) return launch_window(*launch);
  return run_headless(*invocation);
}

void print_error_line(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace zenvra::desktop
