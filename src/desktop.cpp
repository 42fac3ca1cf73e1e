#include "desktop.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "compatibility.hpp"
#include "desktop/command_line.hpp"
#include "desktop/stdio.hpp"
#include "desktop/terminal.hpp"
#include "platform/console.hpp"
#include "platform/exec.hpp"
#include "storage.hpp"

namespace zenvra::desktop {
namespace {

constexpr std::string_view kTerminalHint = "或者使用终端命令（运行 zenvra-connect --help 查看用法）。";

// The window executable where the installation puts it, else beside this program (the build
// tree); nothing when neither holds one.
std::optional<std::filesystem::path> window_executable(const std::filesystem::path& self) {
  for (const std::filesystem::path& relative :
       {std::filesystem::path(ZENVRA_WINDOW_RELATIVE_PATH), std::filesystem::path(kWindowExecutable)}) {
    const std::filesystem::path window = self.parent_path() / relative;
    if (::access(window.c_str(), X_OK) == 0) return window;
  }
  return std::nullopt;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The window lives in an executable of its own (package zenvra-connect-desktop), so that nothing
// else ever loads GTK and WebKit. It is looked for only at fixed places next to this program,
// never through PATH. Where it cannot open, the user learns what to do instead.
int launch_window(const WindowLaunch& launch) {
  const auto self = process::own_executable();
  if (!self) {
    print_error_line(std::string(kStartFailurePrefix) + self.error());
    return 1;
  }
  const auto window = window_executable(*self);
  if (!window) {
    print_error_line(std::string(kStartFailurePrefix) + "没有安装窗口程序。请安装 zenvra-connect-desktop 软件包，" +
                     std::string(kTerminalHint));
    return 1;
  }
  // The window would refuse wrong locations first; so does its stand-in here, before the display.
  if (const auto paths = storage::Paths::discover(); !paths) {
    print_error_line(paths.error());
    return 1;
  }
  if (!has_display()) {
    print_error_line(std::string(kStartFailurePrefix) +
                     "没有可用的图形界面（未设置 DISPLAY 或 WAYLAND_DISPLAY）。请在桌面会话中运行，" +
                     std::string(kTerminalHint));
    return 1;
  }
  // The window takes its key from the page, never from the environment, and WebKit's helper
  // processes inherit whatever the window has: no variable that holds a key goes along.
  for (const std::string_view name : compatibility::kSecretVariables) ::unsetenv(std::string(name).c_str());
  std::vector<std::string> arguments{"zenvra-connect"};
  if (launch.automation == shell::Automation::Allowed) arguments.emplace_back("--automation");
  const std::string why = process::replace_process(*window, arguments);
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
  // On a server, every file is the program's there: nothing here is looked at.
  if (const auto* options = std::get_if<TerminalOptions>(&invocation); options != nullptr && options->host) {
    return run_remote_terminal(*options);
  }
  const auto paths = storage::Paths::discover();
  if (!paths) {
    const auto* options = std::get_if<TerminalOptions>(&invocation);
    report_failure(paths.error(), kExitFailed, options != nullptr && options->json);
    return kExitFailed;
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

bool asks_for_json(int argc, const char* const* argv) {
  return std::any_of(argv + 1, argv + argc,
                     [](const char* argument) { return std::string_view(argument) == "--json"; });
}

// Everything but the window, which replaces this process.
int run_text(int argc, char** argv, const Result<Invocation>& invocation) {
  if (!invocation) {
    std::string message = invocation.error();
    while (message.ends_with('\n')) message.pop_back();
    // The arguments could not be read, so --json is looked for among them as written.
    report_failure(message, kExitUsage, asks_for_json(argc, argv));
    return kExitUsage;
  }
  if (const auto* shown = std::get_if<Shown>(&*invocation)) {
    std::fputs(shown->text.c_str(), stdout);
    return kExitDone;
  }
  return run_headless(*invocation);
}

// Output that could not be written leaves the run unfinished: what it was for did not reach
// its reader. Standard error is told when it can be.
int with_output_checked(int status) {
  const std::error_code output = console::finish_writing(stdout);
  if (output) print_error_line("无法写出标准输出：" + output.message());
  const std::error_code errors = console::finish_writing(stderr);
  return (output || errors) && status == kExitDone ? kExitFailed : status;
}

}  // namespace

int run(int argc, char** argv) {
  const auto invocation = parse_command_line(argc, argv);
  if (invocation) {
    if (const auto* launch = std::get_if<WindowLaunch>(&*invocation)) return launch_window(*launch);
  }
  // A reader that went away is a failed write like any other, reported and ended with status 1,
  // not a signal that ends the program wherever it is. --stdio keeps the signal: a server whose
  // reader is gone has no one left to work for.
  if (!invocation || !std::holds_alternative<StdioServe>(*invocation)) std::signal(SIGPIPE, SIG_IGN);
  return with_output_checked(run_text(argc, argv, invocation));
}

void print_error_line(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace zenvra::desktop
