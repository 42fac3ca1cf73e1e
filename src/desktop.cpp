#include "desktop.hpp"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/stdio.hpp"
#include "desktop/window.hpp"
#include "storage.hpp"

namespace zenvra::desktop {
namespace {

constexpr std::string_view kStartFailurePrefix = "无法启动 Zenvra Zizadaz：";
constexpr std::size_t kWorkers = 4;

constexpr std::string_view kUsage =
    "用法：zenvra-connect [--stdio | --help | --version]\n"
    "  （无参数）  打开配置窗口\n"
    "  --stdio     不打开窗口：从标准输入逐行读取 JSON 请求，逐行写出 JSON 回答\n"
    "  --help      显示本说明\n"
    "  --version   显示版本号\n";

enum class Mode { Window, Stdio, Help, Version };

struct Options {
  Mode mode = Mode::Window;
  bool automation = false;  // lets WebDriver drive the window; for tests only
};

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--stdio") {
      options.mode = Mode::Stdio;
    } else if (argument == "--help") {
      options.mode = Mode::Help;
    } else if (argument == "--version") {
      options.mode = Mode::Version;
    } else if (argument == "--automation") {
      options.automation = true;
    } else {
      return fail("无法识别的参数：" + std::string(argument) + "\n" + std::string(kUsage));
    }
  }
  return options;
}

void print_error_line(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
}

int serve(const storage::Paths& paths, const Options& options) {
  AppState state(paths);
  const auto operations = product_operations();
  tasks::Pool pool(kWorkers);
  // The window's main loop must keep painting while files are read and written; the
  // line protocol keeps them in input order on its reading thread, as scripts expect.
  const FileWork file_work = options.mode == Mode::Stdio ? FileWork::OnDispatchThread : FileWork::OnOwnWorker;
  Dispatcher dispatcher(state, *operations, pool, file_work);
  zenvra::Status served;
  if (options.mode == Mode::Stdio) {
    serve_lines(dispatcher, pool, std::cin, std::cout);
  } else {
    served = open_window(dispatcher, options.automation);
  }
  // Work still in flight refers to the dispatcher: let it finish first.
  pool.wait_idle();
  if (!served) {
    print_error_line(std::string(kStartFailurePrefix) + served.error());
    return 1;
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(options.error().c_str(), stderr);
    return 2;
  }
  if (options->mode == Mode::Help) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (options->mode == Mode::Version) {
    std::puts(ZENVRA_VERSION);
    return 0;
  }
  const auto paths = storage::Paths::discover();
  if (!paths) {
    print_error_line(paths.error());
    return 1;
  }
  // The directory holds manifests and safety copies that contain API keys; one made by
  // hand or by an older tool may let others in. Nothing is gained by refusing to start
  // when it cannot be tightened, so a failure leaves it as it was.
  (void)storage::restrict_private_dir(paths->app_dir);
  return serve(*paths, *options);
}

}  // namespace zenvra::desktop
