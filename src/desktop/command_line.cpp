/*
 * Parses the command line into one of four kinds of run, or fails with a usage error in Chinese.
 * parse_command_line first refuses arguments that look like a key, then has build declare options
 * and commands on a CLI11 app, bound to the fields of one Parsed. After the parse it decides
 * between version text, --stdio, window and command; for a command it moves the bound
 * TerminalOptions out and adds what needed a check or conversion. usage_error rewords CLI11's
 * exceptions, and HelpFormatter lays out the help. Parsed must stay in place until the parse is
 * over.
 */
#include "desktop/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"
#include "secrets.hpp"

namespace zenvra::desktop {
namespace {

constexpr std::string_view kHelpHint = "\n运行 zenvra-connect --help 或 zenvra-connect <命令> --help 查看用法。\n";
// The clients' names as the help and the messages list them.
std::string client_list() {
  std::string list;
  for (const ClientRow* row : client_table()) {
    if (!list.empty()) list += "、";
    list += row->name;
  }
  return list;
}
// Options someone might try in order to pass the key directly.
constexpr std::array<std::string_view, 7> kKeyOptionNames = {"--key",   "--api-key",    "--apikey", "--api_key",
                                                             "--token", "--auth-token", "-k"};

// Checked on every argument before parsing: the option names above, and anything in the form
// relays give their keys ("sk-..."), alone or as the value after "=".
bool carries_a_key(std::string_view argument) {
  // Without "=" the position is npos and name is the whole argument. The name must match exactly:
  // "--token=abc" is refused, while "--key-file=abc" has the name "--key-file" and passes this
  // test.
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  if (std::find(kKeyOptionNames.begin(), kKeyOptionNames.end(), name) != kKeyOptionNames.end()) return true;
  if (secrets::has_key_prefix(argument)) return true;
  // The value is tested whatever the option is called, so "--model=sk-..." is refused as well;
  // only the first "=" splits.
  return equals != std::string_view::npos && secrets::has_key_prefix(argument.substr(equals + 1));
}

// CLI11 words its errors in English; each kind is said here again in Chinese, with the names it
// carries. The texts CLI11 builds are stable within a version (Debian ships 2.1).
std::string after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  // A missing marker gives an empty string here but the whole text in before(), so a changed CLI11
  // wording would show as a gap in one case and as English text in the other.
  return at == std::string_view::npos ? std::string() : std::string(text.substr(at + marker.size()));
}
std::string before(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

std::string parse_error_text(const CLI::ParseError& error) {
  const std::string what = error.what();
  // "--client is required" yields the name "--client", which is answered with the list of names to
  // choose from.
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const std::string name = before(what, " is required");
    if (name == "--client") return "缺少 --client：请指定目标客户端（" + client_list() + "）。";
    return "缺少必填的参数 " + name + "。";
  }
  // The full stop is added here, so a validator's message must not end with one.
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // Our validators speak Chinese already; CLI11 puts the option's name and ": " before it.
    return after(what, ": ") + "。";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // The name stands before a colon, or in the middle of a text such as "Expected exactly 1
    // arguments to --model, got 0": cutting after " to " and before the comma leaves "--model". A
    // name without a leading "-" is not an option in dash form, so the general sentence is used.
    std::string name = before(what, ":");
    if (what.starts_with("Expected")) name = before(after(what, " to "), ",");
    return name.starts_with("-") ? name + " 后面需要一个值。" : "参数的个数不对。";
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    return before(what, " excludes ") + " 不能与 " + after(what, " excludes ") + " 同时使用。";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) return "有开关参数带了多余的值。";
  // Kinds not tested above end here, for instance RequiresError when --remote-program is given
  // without --host.
  return "命令行参数有误。";
}

std::string usage_error(const CLI::ParseError& error, const CLI::App& app) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> extras = app.remaining(true);
    // The extras are about to be quoted back, so one that is_key_like accepts replaces the whole
    // listing with the fixed refusal. The check before parsing knows only the option names and the
    // key prefix.
    if (std::any_of(extras.begin(), extras.end(), [](const std::string& extra) { return secrets::is_key_like(extra); })) {
      return std::string(kKeyOnCommandLineMessage) + "\n";
    }
    std::string listed;
    for (const std::string& extra : extras) listed += (listed.empty() ? "" : " ") + extra;
    return "无法识别的参数：" + listed + std::string(kHelpHint);
  }
  return parse_error_text(error) + std::string(kHelpHint);
}

constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kHelpNameColumn = 34;

// CLI11's help pads by bytes and puts English punctuation around its labels; this one lays the
// columns out by display width (a Chinese character takes two), wraps long descriptions under
// their column and punctuates as the Chinese texts do.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = "用法：" + name;
    if (!app->get_options([](const CLI::Option* option) { return option->nonpositional(); }).empty()) {
      usage += " [选项]";
    }
    if (!app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); }).empty()) {
      usage += app->get_require_subcommand_min() == 0 ? " [命令]" : " 命令";
    }
    return usage + "\n";
  }

  // CLI11's layout, with the groups of options below.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    return make_description(app) + make_usage(app, name) + make_positionals(app) + option_groups(app, mode) +
           make_subcommands(app, mode) + "\n" + make_footer(app);
  }

  // Each named group of options; none of CLI11's blank line after the last.
  std::string option_groups(const CLI::App* app, CLI::AppFormatMode mode) const {
    std::string out;
    for (const std::string& group : app->get_groups()) {
      const auto options = app->get_options([&](const CLI::Option* option) {
        const bool own_help = app->get_help_ptr() == option || app->get_help_all_ptr() == option;
        return option->get_group() == group && option->nonpositional() &&
               (mode != CLI::AppFormatMode::Sub || !own_help);
      });
      // An option in the empty group is hidden: build puts --automation there, and this test keeps
      // it out of the help.
      if (!group.empty() && !options.empty()) out += make_group(group, false, options);
    }
    return out;
  }

  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    if (footer.empty()) return {};
    std::string out;
    for (const std::string& line : console::wrapped(footer, kHelpWidth)) out += line + "\n";
    return out;
  }

  std::string make_group(std::string group, bool is_positional,
                         std::vector<const CLI::Option*> options) const override {
    std::string out = "\n" + group + "：\n";
    for (const CLI::Option* option : options) out += make_option(option, is_positional);
    return out;
  }

  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode) const override {
    const auto commands = app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
    if (commands.empty()) return {};
    std::string out = "\n命令：\n";
    for (const CLI::App* command : commands) out += make_subcommand(command);
    return out;
  }

  std::string make_subcommand(const CLI::App* sub) const override {
    return row(sub->get_display_name(true), sub->get_description());
  }

  std::string make_option(const CLI::Option* option, bool is_positional) const override {
    return row(make_option_name(option, is_positional) + make_option_opts(option), make_option_desc(option));
  }

  std::string make_option_opts(const CLI::Option* option) const override {
    std::string opts;
    // A type size of 0 marks a flag, which takes no value and so gets no placeholder.
    if (option->get_type_size() != 0 && !option->get_type_name().empty()) opts += " " + option->get_type_name();
    if (option->get_required()) opts += "（必填）";
    return opts;
  }

  std::string make_option_desc(const CLI::Option* option) const override {
    std::string description = option->get_description();
    for (const CLI::Option* excluded : option->get_excludes()) {
      description += "；不能与 " + excluded->get_name() + " 同用";
    }
    return description;
  }

 private:
  // Two spaces, the name, then the description from the name column on, its further lines
  // under it; a name that reaches the column puts the description on the next line.
  static std::string row(const std::string& name, const std::string& description) {
    std::string out = "  " + name;
    const std::size_t used = 2 + console::display_width(name);
    if (description.empty()) return out + "\n";
    // At least one space must stay between name and description. A name 31 columns wide uses 33,
    // 34 > 34 is false, and one space fills the gap; at 32 columns it uses 34 and the description
    // moves to its own line. The subtraction below is then not evaluated, which matters because
    // used can exceed the column and the unsigned difference would wrap around.
    const bool own_line = used + 1 > kHelpNameColumn;
    out += own_line ? std::string("\n") : std::string(kHelpNameColumn - used, ' ');
    const std::vector<std::string> lines = console::wrapped(description, kHelpWidth - kHelpNameColumn);
    for (std::size_t index = 0; index < lines.size(); ++index) {
      if (index > 0 || own_line) out += std::string(kHelpNameColumn, ' ');
      out += lines[index] + "\n";
    }
    return out;
  }
};

// Must run before options and commands are added: an option takes the default group when it is
// created, and CLI11 copies the formatter and the option defaults into a subcommand when that is
// made.
void use_chinese_labels(CLI::App& app) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.option_defaults()->group("选项");
}

struct Parsed {
  bool stdio = false;
  bool version = false;
  bool automation = false;
  bool overwrite_modified = false;
  std::string client;
  // Absent and empty differ: nullopt means --models was not given, while an empty string counts as
  // an empty id and is refused.
  std::optional<std::string> models;  // as written after --models
  std::vector<std::string> targets;   // each --target, in order
  std::optional<std::string> remote_program;
  TerminalOptions terminal;
};

CLI::App* add_command(CLI::App& app, const char* name, const char* description) {
  CLI::App* command = app.add_subcommand(name, description);
  command->group("命令");
  command->set_help_flag("-h,--help", "显示本命令的说明");
  return command;
}

// Every command can run on a server instead, through the user's own ssh.
void add_host(CLI::App* command, Parsed& parsed) {
  // The optional stays nullopt unless --host is given, and parse_command_line looks at the remote
  // settings only when it is set.
  CLI::Option* host = command
                          ->add_option("--host", parsed.terminal.host,
                                       "在这台服务器上执行（经本机的 ssh 连接，服务器上须装有 zenvra-connect）："
                                       "~/.ssh/config 中的 Host 名称或 用户名@主机")
                          ->type_name("主机");
  command
      ->add_option("--remote-program", parsed.remote_program,
                   "服务器上 zenvra-connect 的路径（不在服务器的 PATH 中时）")
      ->type_name("路径")
      ->needs(host);
}

void add_json(CLI::App* command, Parsed& parsed) {
  command->add_flag("--json", parsed.terminal.json,
                    "只在标准输出写一份 JSON 记录（与窗口命令的返回相同；失败时为 "
                    "{\"error\": 消息, \"status\": 退出状态}），供脚本使用");
}

void add_client(CLI::App* command, Parsed& parsed) {
  command->add_option("--client", parsed.client, "目标客户端：" + client_list())
      ->required()
      ->type_name("客户端")
      ->check(CLI::Validator(
          [](const std::string& text) {
            // An empty string tells CLI11 that the value is valid. parse_command_line relies on
            // this check when it dereferences parse_client's result without testing it.
            return parse_client(text) ? std::string() : "未知的客户端 " + text + "，可选：" + client_list();
          },
          ""));
}

// The built-in station of this build; empty when it was built without one.
constexpr std::string_view kBuiltInStation = ZENVRA_DEFAULT_STATION_URL;

std::string base_url_help() {
  if (kBuiltInStation.empty()) return "中转站的 API 基础地址（必填：本程序没有内置中转站）";
  return "中转站的 API 基础地址（默认为内置中转站 " + std::string(kBuiltInStation) + "）";
}

void add_relay_and_key(CLI::App* command, Parsed& parsed) {
  command->add_option("--base-url", parsed.terminal.base_url, base_url_help())->type_name("地址");
  command
      ->add_option("--key-file", parsed.terminal.key_file,
                   "从文件读取 API 密钥（去掉首尾空白），- 表示从标准输入读取；"
                   "未给出时依次使用环境变量 ZENVRA_API_KEY、终端中的输入提示")
      ->type_name("路径");
}

void build(CLI::App& app, Parsed& parsed) {
  use_chinese_labels(app);
  // The help flag CLI11 adds by itself was made before the defaults changed; setting it again
  // replaces it, with Chinese text and in the new group.
  app.set_help_flag("-h,--help", "显示本说明");
  app.add_flag("--stdio", parsed.stdio, "不打开窗口：从标准输入逐行读取 JSON 请求，逐行写出 JSON 回答");
  app.add_flag("--version", parsed.version, "显示版本号");
  // For the window tests only, so it stays out of the help.
  app.add_flag("--automation", parsed.automation, "")->group("");
  // Zero commands must be allowed because the window and --stdio have none; the upper limit is one
  // command per run.
  app.require_subcommand(0, 1);
  app.footer("不带任何参数时打开配置窗口。API 密钥从不写在命令行上：请用 --key-file 或环境变量 ZENVRA_API_KEY。");

  CLI::App* status = add_command(app, "status", "各客户端的安装情况、版本、配置文件、备份与警告");
  add_host(status, parsed);
  add_json(status, parsed);

  CLI::App* models = add_command(app, "models", "列出 API 密钥可用的模型（ID 与名称）");
  add_client(models, parsed);
  add_relay_and_key(models, parsed);
  add_host(models, parsed);
  add_json(models, parsed);

  CLI::App* check = add_command(app, "check", "用一个模型向中转站发送一次测试请求，确认客户端能用它（会消耗少量额度）");
  add_client(check, parsed);
  add_relay_and_key(check, parsed);
  check->add_option("--model", parsed.terminal.model, "要测试的模型 ID")->required()->type_name("ID");
  add_host(check, parsed);
  add_json(check, parsed);
  check->footer("Claude 客户端经 Messages 接口、Codex 客户端经 Responses 接口发送一次请求，不重试；不写入任何文件。");

  // --target fills a vector, and CLI11 would let such an option take the words that follow it.
  // expected(1) holds each occurrence to one value, and TakeAll gathers repeated ones in order.
  CLI::App* import = add_command(app, "import", "获取模型、选择，并把中转站配置写入客户端");
  add_client(import, parsed);
  add_relay_and_key(import, parsed);
  // Split here, not by CLI11: its splitting drops empty ids, and an option left without any
  // value then takes the next arguments for its own.
  CLI::Option* listed =
      import->add_option("--models", parsed.models, "要导入的模型 ID，用逗号分隔；第一个为默认模型，除非另给 --default")
          ->type_name("ID,ID…");
  import->add_flag("--all-models", parsed.terminal.all_models, "导入密钥可用的全部模型")->excludes(listed);
  import->add_option("--default", parsed.terminal.default_model, "默认模型的 ID（须在所选模型中）")->type_name("ID");
  import->add_flag("--check", parsed.terminal.check,
                   "显示改动之前，先用默认模型向中转站发送一次测试请求（会消耗少量额度）；失败则不写入");
  import->add_flag("--dry-run", parsed.terminal.dry_run,
                   "只显示每个文件将有的改动（统一 diff，密钥已遮盖），不写入任何文件");
  import->add_flag("--yes,-y", parsed.terminal.yes, "不询问，直接写入");
  import->add_option("--target", parsed.targets,
                     "claude-vscode：要写入的编辑器设置（名称见 status，可重复给出）；默认写入找到的全部")
      ->type_name("名称")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add_host(import, parsed);
  add_json(import, parsed);
  import->footer("在终端中未给 --models 或 --all-models 时，会列出模型供筛选和选择。");

  CLI::App* restore = add_command(app, "restore", "显示恢复点，确认后恢复导入前的配置");
  add_client(restore, parsed);
  restore->add_flag("--dry-run", parsed.terminal.dry_run, "只显示恢复点，不恢复");
  restore->add_flag("--yes,-y", parsed.terminal.yes, "不询问，直接恢复");
  restore->add_flag("--overwrite-modified", parsed.overwrite_modified,
                    "导入后被改动过的文件也恢复（改动会先保存在安全副本中）");
  add_host(restore, parsed);
  add_json(restore, parsed);
}

std::optional<TerminalCommand> chosen_command(const CLI::App& app) {
  // Without a filter get_subcommands returns the commands that were parsed, not those declared. At
  // most one is allowed, so front() is the choice.
  const auto chosen = app.get_subcommands();
  if (chosen.empty()) return std::nullopt;
  const std::string& name = chosen.front()->get_name();
  if (name == "status") return TerminalCommand::Status;
  if (name == "models") return TerminalCommand::Models;
  if (name == "check") return TerminalCommand::Check;
  if (name == "import") return TerminalCommand::Import;
  // Restore is what is left over: a command added to build needs its own test above, or it would
  // run as restore.
  return TerminalCommand::Restore;
}

std::vector<std::string> comma_separated(const std::string& text) {
  std::vector<std::string> items;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // At the last piece comma is npos, and the huge count is cut to the end of the text. "a,,b"
    // gives "a", "" and "b", and an empty text gives one empty item, so take_model_ids can see the
    // slip.
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// An empty id ("--models ,", "--default ''") is a slip in the command, not a model to ask for.
Status take_model_ids(const Parsed& parsed, TerminalOptions& options) {
  if (parsed.models) {
    options.models = comma_separated(*parsed.models);
    if (std::ranges::any_of(options.models, [](const std::string& id) { return id.empty(); })) {
      return fail("--models 中有空的模型 ID：请列出模型 ID，用逗号分隔，如 --models ID,ID。");
    }
  }
  if (options.default_model && options.default_model->empty()) return fail("--default 需要一个模型 ID。");
  // options.command must be set before this call; its default, Status, would skip the test.
  if (options.command == TerminalCommand::Check && options.model.empty()) return fail("--model 需要一个模型 ID。");
  return {};
}

}  // namespace

Result<Invocation> parse_command_line(int argc, const char* const* argv) {
  // Runs before CLI11 sees the arguments, because later messages quote them, as the --client
  // validator does with an unknown name. Index 0 is the program's own name.
  for (int index = 1; index < argc; ++index) {
    if (carries_a_key(argv[index])) return fail(std::string(kKeyOnCommandLineMessage) + "\n");
  }
  CLI::App app("Zenvra Zizadaz：把 AI 编程客户端接到 API 中转站。", "zenvra-connect");
  Parsed parsed;
  // Set before the parse: CLI11 overwrites it only when --base-url is given, so the built-in
  // address stays as the default.
  parsed.terminal.base_url = std::string(kBuiltInStation);
  build(app, parsed);
  // CallForHelp derives from ParseError and has to be caught first, or --help would be reported as
  // an error. app.help() hands over to the parsed command, so "import --help" shows the help of
  // import.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return Shown{app.help()};
  } catch (const CLI::ParseError& error) {
    return fail(usage_error(error, app));
  }
  // --version wins over --stdio and over a command, but only after a parse without errors.
  if (parsed.version) return Shown{std::string(ZENVRA_VERSION) + "\n"};
  const auto command = chosen_command(app);
  if (parsed.stdio) {
    if (command || parsed.automation) return fail("--stdio 不能与其他命令或参数同时使用。" + std::string(kHelpHint));
    return StdioServe{};
  }
  if (!command) return WindowLaunch{parsed.automation ? shell::Automation::Allowed : shell::Automation::Refused};
  if (parsed.automation) return fail("--automation 只用于窗口。" + std::string(kHelpHint));
  // A command is certain from here on. The bound values are moved out in one piece, and what
  // remains in Parsed is converted below.
  TerminalOptions options = std::move(parsed.terminal);
  options.command = *command;
  if (parsed.overwrite_modified) options.modified_files = restore::ModifiedFiles::Overwrite;
  if (auto named = take_model_ids(parsed, options); !named) return fail(named.error() + std::string(kHelpHint));
  // The status command has no --client, so the name is empty and the default Client stays.
  if (!parsed.client.empty()) options.client = *parse_client(parsed.client);
  if (options.host) {
    // refuse_host returns a Status: false means the host was refused, and its error holds the
    // reason.
    if (auto refused = refuse_host(*options.host); !refused) return fail(refused.error() + std::string(kHelpHint));
    if (parsed.remote_program) {
      if (parsed.remote_program->empty()) return fail("--remote-program 需要服务器上程序的路径。" + std::string(kHelpHint));
      options.remote_program = std::move(*parsed.remote_program);
    }
  }
  // options.targets is set only when at least one name was given; otherwise it stays nullopt, so
  // an empty list never gets through. A client for which editors_of returns nothing has no editor
  // to choose, and --target is refused for it.
  if (!parsed.targets.empty()) {
    if (editors_of(options.client).empty()) {
      return fail("--target 只用于 claude-vscode：其他客户端的配置文件只有一处。" + std::string(kHelpHint));
    }
    options.targets = std::move(parsed.targets);
  }
  // Status and restore have no --base-url, so a build without a station must not refuse them over
  // an empty address.
  const bool talks_to_relay =
      *command == TerminalCommand::Models || *command == TerminalCommand::Check || *command == TerminalCommand::Import;
  if (talks_to_relay && options.base_url.empty()) {
    return fail("请用 --base-url 指定中转站的 API 基础地址，例如 --base-url https://api.example.com。" +
                std::string(kHelpHint));
  }
  return options;
}

}  // namespace zenvra::desktop
