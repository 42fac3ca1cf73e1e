#pragma once
// What the command line asks for, parsed with CLI11.
//
//   WindowLaunch, StdioServe, Shown, TerminalOptions   the four kinds of run
//   parse_command_line(argc, argv)   the run asked for, or a usage error worded for the user
//   kKeyOnCommandLineMessage         the refusal of an API key written on the command line
//
// No arguments (or only --automation) is the window. --help and --version are Shown text.
// An argument that looks like an API key is refused before anything else looks at it, so
// that no message ever repeats it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client.hpp"
#include "desktop/remote.hpp"
#include "platform/result.hpp"
#include "platform/shell.hpp"
#include "restore.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kKeyOnCommandLineMessage =
    "API 密钥不能写在命令行上，它会留在 shell 历史和进程列表中。"
    "请用 --key-file 文件路径、--key-file -（从标准输入读取）或环境变量 ZENVRA_API_KEY 提供。";

struct WindowLaunch {
  shell::Automation automation = shell::Automation::Refused;  // --automation, for tests only
};

struct StdioServe {};

// Text printed to standard output, after which the program ends successfully.
struct Shown {
  std::string text;
};

enum class TerminalCommand { Status, Models, Check, Import, Restore };

struct TerminalOptions {
  TerminalCommand command = TerminalCommand::Status;
  bool json = false;
  Client client = Client::Claude;  // for every command but status
  std::string base_url;
  std::optional<std::string> key_file;  // "-" is standard input
  std::vector<std::string> models;      // as listed after --models, in order
  bool all_models = false;
  std::optional<std::string> default_model;
  std::string model;   // the one check tries
  bool check = false;  // import: try the default model before anything is shown
  bool dry_run = false;
  bool yes = false;
  std::optional<std::vector<std::string>> targets;  // import: each --target; absent: every one found
  restore::ModifiedFiles modified_files = restore::ModifiedFiles::Refuse;  // restore: --overwrite-modified
  std::optional<std::string> host;  // --host: the command runs on that server, over ssh
  std::string remote_program = std::string(kDefaultRemoteProgram);  // --remote-program
};

using Invocation = std::variant<WindowLaunch, StdioServe, Shown, TerminalOptions>;

[[nodiscard]] Result<Invocation> parse_command_line(int argc, const char* const* argv);

}  // namespace zenvra::desktop
