/*
 * Runs one command for a person or a script: it puts requests to a Backend and prints what comes
 * back as text or JSON. Terminal::run picks the method for options.command, and the steps below it
 * return an Outcome whose Failure carries message and exit status up to run, where it is reported
 * once. Models, check and import begin alike, with a key and a discovery whose id the later
 * requests name. LocalBackend and RemoteBackend hide whether the dispatcher is in this process or
 * on another machine. In JSON mode records go to stdout and text for people to stderr.
 */
#include "desktop/terminal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "adapter.hpp"
#include "desktop/answer.hpp"
#include "desktop/preview.hpp"
#include "desktop/request.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace zenvra::desktop {
namespace {

// Handed to getenv through data(), which needs a terminated string; a view over a whole literal
// has one.
constexpr std::string_view kKeyVariable = "ZENVRA_API_KEY";
// More than any relay's key; a bigger file is not a key file.
constexpr std::size_t kMaxKeyFileBytes = 65536;
// A date as versions carry it: 20250805 or 2024-08-06; "gpt-5-1" is another model than "gpt-5".
constexpr std::ptrdiff_t kShortestDateDigits = 6;

// These are the numbers paint puts between "\033[" and "m" to switch a style on; 0 there switches
// it off again.
constexpr std::string_view kBold = "1";
constexpr std::string_view kRed = "31";
constexpr std::string_view kGreen = "32";
constexpr std::string_view kYellow = "33";
constexpr std::string_view kCyan = "36";
constexpr std::string_view kDim = "2";

constexpr std::string_view kCancelled = "已取消，未写入任何文件。";
constexpr std::string_view kNeedsConfirmation = "没有终端可以确认：请加 --yes 直接执行，或加 --dry-run 只查看改动。";

// The status becomes the exit status of the command. failed() is for work that went wrong or was
// cancelled, misused() for a run that needs other options or input before it can proceed.
struct Failure {
  int status;
  std::string message;
};

template <class T>
using Outcome = std::expected<T, Failure>;

std::unexpected<Failure> failed(std::string message) {
  return std::unexpected(Failure{kExitFailed, std::move(message)});
}
std::unexpected<Failure> misused(std::string message) {
  return std::unexpected(Failure{kExitUsage, std::move(message)});
}

// The separator goes in front of an item once there is text before it, so {"a", "b"} with ", "
// gives "a, b" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : std::string(separator)) + item;
  return text;
}

// Falls back to the bare number of seconds when the time cannot be split into a date or does not
// fit the buffer. A date with a four-digit year takes 19 characters and the terminator, well
// within 32.
std::string local_time(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (::localtime_r(&time, &parts) == nullptr) return std::to_string(seconds);
  char buffer[32];
  return std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts) > 0 ? buffer : std::to_string(seconds);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which the
// bytes of Chinese text would be where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// from_chars accepts neither leading spaces nor a plus sign and reports a number too large for
// size_t as an error. The check of end refuses trailing characters, so "3x" gives nothing, and
// neither does an empty text.
std::optional<std::size_t> whole_number(std::string_view text) {
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The 0-based rows named by numbers and ranges such as "1,3-5 7" (1-based, as listed), or why
// the line names none: a part that is no number or range, a range that runs backwards, or
// numbers outside the list. A line with any such part picks nothing, so that a slip never
// changes a selection halfway.
Result<std::vector<std::size_t>> picked_rows(const std::string& line, std::size_t count) {
  // Commas become spaces, so both separate parts and several in a row count as one. A line of
  // separators alone has no parts and yields an empty list, not a refusal.
  std::string spaced = line;
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::istringstream parts(spaced);
  std::vector<std::size_t> rows;
  std::vector<std::string> unknown;
  std::vector<std::string> backwards;
  std::vector<std::string> outside;
  for (std::string part; parts >> part;) {
    // Without a dash, substr(0, npos) is the whole part and last equals first, so "7" is the range
    // 7 to 7. "3-" and "-3" leave one side empty and count as unrecognised.
    const std::size_t dash = part.find('-');
    const auto first = whole_number(std::string_view(part).substr(0, dash));
    const auto last = dash == std::string::npos ? first : whole_number(std::string_view(part).substr(dash + 1));
    if (!first || !last) {
      unknown.push_back(part);
    } else if (*first > *last) {
      backwards.push_back(part);
    } else if (*first < 1 || *last > count) {
      outside.push_back(part);
    } else {
      // Rows keep the order typed and repeats are kept: "2,2" gives row 1 twice, which matters to
      // callers that toggle or count them.
      for (std::size_t number = *first; number <= *last; ++number) rows.push_back(number - 1);
    }
  }
  std::string refusal;
  if (!unknown.empty()) refusal += "无法识别：" + joined(unknown, ", ") + "。";
  if (!backwards.empty()) refusal += "范围的起点大于终点：" + joined(backwards, ", ") + "。";
  if (!outside.empty()) {
    refusal += "不在列表中：" + joined(outside, ", ") + "（编号为 1 到 " + std::to_string(count) + "）。";
  }
  if (!refusal.empty()) return fail(refusal);
  return rows;
}

// Whether the model that answered is the one asked for. Relays answer an alias with the dated
// version it stands for ("claude-opus-4-1" with "claude-opus-4-1-20250805", "gpt-4o" with
// "gpt-4o-2024-08-06"), and some write ids in another case.
bool same_model(const std::string& answered, const std::string& asked) {
  const std::string one = lower(answered);
  const std::string other = lower(asked);
  // Either side may be the longer one, so asking for the dated id and being answered with the
  // alias matches as well.
  const std::string& longer = one.size() >= other.size() ? one : other;
  const std::string& shorter = one.size() >= other.size() ? other : one;
  if (longer == shorter) return true;
  if (!longer.starts_with(shorter + "-")) return false;
  // What follows the alias must be digits and dashes alone. For "gpt-4o-2024-08-06" against
  // "gpt-4o" it is "2024-08-06": 8 digits and 2 dashes make up all 10 characters, so the models
  // match. "gpt-4o-mini" leaves "mini" with no digits, and "gpt-5-1" leaves one digit, below the
  // minimum of 6.
  const std::string_view version = std::string_view(longer).substr(shorter.size() + 1);
  const auto digits = std::count_if(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto dashes = std::count(version.begin(), version.end(), '-');
  return digits >= kShortestDateDigits && static_cast<std::size_t>(digits + dashes) == version.size();
}

class Terminal {
 public:
  // Colour needs a terminal on stdout, no JSON mode and no NO_COLOR, whose mere presence counts,
  // even when it is empty. Whether questions may be asked depends on stdin alone, so a run with
  // its output redirected can still prompt.
  Terminal(Backend& backend, const TerminalOptions& options) : backend_(backend), options_(options) {
    const char* no_color = std::getenv("NO_COLOR");
    colour_ = console::is_terminal(STDOUT_FILENO) && no_color == nullptr && !options.json;
    interactive_ = console::is_terminal(STDIN_FILENO);
    // Text for people moves to stderr in JSON mode, which leaves stdout to the record.
    human_ = options.json ? stderr : stdout;
  }

  int run() {
    Outcome<void> done = dispatch_command();
    if (done) return kExitDone;
    report_failure(done.error().message, done.error().status, options_.json);
    return done.error().status;
  }

 private:
  Outcome<void> dispatch_command() {
    switch (options_.command) {
      case TerminalCommand::Status: return status();
      case TerminalCommand::Models: return models();
      case TerminalCommand::Check: return check();
      case TerminalCommand::Import: return import();
      case TerminalCommand::Restore: return restore();
    }
    // Reached only when the value matches none of the cases above. A new command needs a case
    // there.
    return misused("未知的命令。");
  }

  // ---- Talking to the dispatcher ----

  // The record the command answers with; each command answers with one kind only.
  template <class Record>
  Outcome<Record> call(Request request) {
    auto result = backend_.call(std::move(request));
    if (!result) return failed(result.error());
    // get_if gives null for an answer of another kind, which becomes an ordinary failure here;
    // std::get would throw instead. The record is then moved out of the local result.
    Record* record = std::get_if<Record>(&*result);
    if (record == nullptr) return failed(std::string(kUnexpectedFaultMessage));
    return std::move(*record);
  }

  Outcome<models::DiscoveryResponse> discover(const std::string& key) {
    // The spinner is a local of this method, so its lifetime ends with the call and before the
    // caller prints the list.
    const console::Spinner spinner(stderr, "正在向中转站获取模型列表…");
    return call<models::DiscoveryResponse>(
        DiscoverModelsRequest{models::DiscoveryInput{options_.client, key, options_.base_url}});
  }

  // Costs the user a request's worth of tokens, so it runs only when asked for.
  Outcome<models::ModelCheck> try_model(const std::string& discovery_id, const std::string& model) {
    const console::Spinner spinner(stderr, "正在用模型 " + model + " 发送一次测试请求…");
    return call<models::ModelCheck>(CheckModelRequest{discovery_id, model});
  }

  // ---- Output ----

  [[nodiscard]] std::string paint(std::string_view text, std::string_view colour) const {
    // Callers paint without asking whether colour is on; when it is off they get the text
    // unchanged.
    if (!colour_) return std::string(text);
    return "\033[" + std::string(colour) + "m" + std::string(text) + "\033[0m";
  }

  void say(const std::string& text) const { std::fputs(text.c_str(), human_); }

  // Writes to stdout whatever human_ points at, since this record is what a script reads.
  static void emit_json(const json::Value& record) {
    std::fputs((json::dump_pretty(record, "  ") + "\n").c_str(), stdout);
  }

  // ---- Questions ----

  Outcome<std::string> ask(const std::string& prompt) const {
    // Prompts go to stderr so that they never mix with a record or a redirected listing on stdout.
    // They end without a line break, hence the explicit flush before waiting for input.
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::string line;
    // End of input cancels the command. Treated as an empty line it would make pick ask again
    // endlessly while nothing is ticked.
    if (!std::getline(std::cin, line)) return failed(std::string(kCancelled));
    return std::string(text::trim_white_space(line));
  }

  Outcome<bool> confirm(const std::string& question) const {
    auto answer = ask(question + " [y/N] ");
    if (!answer) return std::unexpected(answer.error());
    const std::string reply = lower(*answer);
    // Any other reply, an empty one included, means no. The reply was lowercased, so "Y" and "YES"
    // agree too.
    return reply == "y" || reply == "yes" || reply == "是";
  }

  // Asked only where a terminal can answer; scripts say --yes.
  Outcome<void> consent(const std::string& question) const {
    // The yes option is looked at first, so it also works without a terminal. Having nobody to ask
    // is a usage failure, while a refusal by the user is an ordinary one; the exit statuses differ
    // accordingly.
    if (options_.yes) return {};
    if (!interactive_) return misused(std::string(kNeedsConfirmation));
    auto agreed = confirm(question);
    if (!agreed) return std::unexpected(agreed.error());
    if (!*agreed) return failed(std::string(kCancelled));
    return {};
  }

  // ---- The key ----

  Outcome<std::string> api_key() const {
    // A key file wins over the environment variable, and both win over the prompt. A variable set
    // to nothing counts as not set. A key file that cannot be used is a failure and does not fall
    // through to the other sources.
    if (options_.key_file) return key_from_file(*options_.key_file);
    if (const char* variable = std::getenv(kKeyVariable.data()); variable != nullptr && *variable != '\0') {
      return std::string(variable);
    }
    if (!interactive_) {
      return misused("需要 API 密钥：请用 --key-file 文件路径、--key-file -（从标准输入读取）或环境变量 " +
                     std::string(kKeyVariable) + " 提供。");
    }
    return typed_key();
  }

  Outcome<std::string> typed_key() const {
    // Created before the prompt and held until return, so it covers the whole time the user is
    // typing, on the failing paths too.
    const console::EchoOff hidden(STDIN_FILENO);
    auto typed = ask("API 密钥（输入时不显示）：");
    if (!typed) return std::unexpected(typed.error());
    if (typed->empty()) return failed("没有输入 API 密钥。");
    return std::move(*typed);
  }

  Outcome<std::string> key_from_file(const std::string& path) const {
    // Only the exact text "-" means standard input; a file of that name can be given as "./-".
    const bool standard_input = path == "-";
    // Typed on a terminal rather than piped in, the key is asked for as a prompted one is: one
    // line, never shown on the screen.
    if (standard_input && console::is_terminal(STDIN_FILENO)) return typed_key();
    // The source is a name for messages only, so that a refusal says where the key was looked for
    // without repeating any of its content.
    const std::string source = standard_input ? std::string("标准输入（--key-file -）") : path;
    auto content = standard_input ? key_source_text(STDIN_FILENO, source) : key_file_text(path, source);
    if (!content) return std::unexpected(content.error());
    if (content->size() > kMaxKeyFileBytes) return failed("密钥文件过大，不像是 API 密钥：" + source + "。");
    // A key file usually ends in a line break, which is no part of the key. Trimming comes before
    // the empty check, so a file of blank lines is refused as empty.
    std::string key(text::trim_white_space(*content));
    if (key.empty()) return failed("密钥文件是空的：" + source + "。");
    return key;
  }

  // The descriptor is only lent to key_source_text; file still owns it and outlives the read.
  static Outcome<std::string> key_file_text(const std::string& path, const std::string& source) {
    auto file = posix::open_for_reading(path);
    if (!file) return unreadable(source, file.error());
    return key_source_text(file->get(), source);
  }

  // A file someone wrote the key into, or a pipe, socket or terminal handing it over. A device
  // such as /dev/zero never ends, and a directory holds no key.
  static Outcome<std::string> key_source_text(int descriptor, const std::string& source) {
    // The type is taken from the open descriptor and not from the path, so what is checked is what
    // is read, even if the path is replaced in between.
    auto info = posix::metadata_of(descriptor);
    if (!info) return unreadable(source, info.error());
    const mode_t type = info->st_mode & S_IFMT;
    if (type == S_IFDIR) return failed("密钥文件是一个目录：" + source + "。");
    // A terminal is a character device just as /dev/zero is, so that type is accepted only when
    // the descriptor really is a terminal.
    const bool streams = type == S_IFREG || type == S_IFIFO || type == S_IFSOCK;
    if (!streams && !(type == S_IFCHR && console::is_terminal(descriptor))) {
      return failed("密钥文件不是普通文件、管道或终端，不能从中读取密钥：" + source + "。");
    }
    auto content = posix::read_at_most(descriptor, kMaxKeyFileBytes);
    if (!content) return unreadable(source, content.error());
    return std::move(*content);
  }

  static std::unexpected<Failure> unreadable(const std::string& source, const std::error_code& error) {
    // The comparisons with std::errc go through the portable error conditions, so they also hold
    // for system error codes. Other errors keep the system's own wording.
    std::string reason = error.message();
    if (error == std::errc::no_such_file_or_directory) reason = "文件不存在";
    if (error == std::errc::permission_denied) reason = "没有读取权限";
    return failed("无法读取密钥文件（" + reason + "）：" + source + "。");
  }

  // ---- status ----

  Outcome<void> status() {
    auto report = call<AppStatus>(AppStatusRequest{});
    if (!report) return std::unexpected(report.error());
    if (options_.json) {
      emit_json(report->to_json());
      return {};
    }
    // The first row is the header; aligned_columns receives it with the rest so that the titles
    // line up with their columns.
    std::vector<std::vector<std::string>> rows{{"客户端", "安装", "版本", "备份", "配置文件"}};
    std::string notes;
    for (const ClientStatus& card : report->clients) {
      const compatibility::Compatibility& compatibility = card.compatibility;
      const std::string client(client_name(card.client));
      // An interrupted import outranks an existing backup: a client with both is shown as
      // interrupted.
      const std::string backup = card.pending ? "导入中断" : card.has_backup ? "有" : "—";
      const std::string version = compatibility.version.value_or("—");
      const std::string file = card.config_path + (card.config_exists ? "" : "（尚无）");
      rows.push_back({client, compatibility.installed ? "已安装" : "未检测到", version, backup, file});
      // Warnings and blocks are gathered while the rows are built and printed after the tables,
      // each prefixed with its client because it no longer stands beside the row.
      for (const std::string& warning : compatibility.warnings) {
        notes += "  " + paint("!", kYellow) + " " + client + "：" + warning + "\n";
      }
      if (compatibility.blocked) {
        notes += "  " + paint("✗", kRed) + " " + client + "：" + *compatibility.blocked + "\n";
      }
    }
    // The header line is painted after the layout, so the escape sequences take no part in the
    // column widths. The rest of the table, from the first line break on, is appended unpainted.
    std::string table = console::aligned_columns(rows);
    const std::size_t header_end = table.find('\n');
    say(paint(table.substr(0, header_end), kBold) + table.substr(header_end));
    // A second pass over the cards, so that the editor tables follow the complete client table.
    for (const ClientStatus& card : report->clients) {
      if (!card.targets.empty()) say(editor_targets(card));
    }
    if (!notes.empty()) say("\n提示：\n" + notes);
    if (report->sandbox) say(paint("（测试模式：使用的是临时目录）\n", kDim));
    return {};
  }

  // ---- models ----

  Outcome<void> models() {
    auto key = api_key();
    if (!key) return std::unexpected(key.error());
    auto found = discover(*key);
    if (!found) return std::unexpected(found.error());
    if (options_.json) {
      emit_json(found->to_json());
      return {};
    }
    // Shows the address from the answer, not the one given in the options.
    say("中转站 " + found->base_url + " 为这个密钥提供 " + std::to_string(found->models.size()) + " 个模型：\n\n");
    std::vector<std::vector<std::string>> table{{"模型 ID", "名称"}};
    for (const models::ModelChoice& row : found->models) table.push_back({row.id, row.name});
    say(console::aligned_columns(table));
    return {};
  }

  // ---- check ----

  Outcome<void> check() {
    auto key = api_key();
    if (!key) return std::unexpected(key.error());
    auto found = discover(*key);
    if (!found) return std::unexpected(found.error());
    // The request names the discovery just made and carries no key of its own.
    auto checked = try_model(found->discovery_id, options_.model);
    if (!checked) return std::unexpected(checked.error());
    if (options_.json) {
      emit_json(checked->to_json());
      return {};
    }
    show_check(*checked, options_.model);
    return {};
  }

  void show_check(const models::ModelCheck& checked, const std::string& model) const {
    const std::string latency = std::to_string(checked.latency_ms);
    // Relays may route a request to another model than the one asked for; the user should see that.
    if (checked.model && !same_model(*checked.model, model)) {
      say(paint("!", kYellow) + " 中转站用 " + *checked.model + " 回答了对 " + model + " 的请求（" + latency +
          " 毫秒）：客户端使用 " + model + " 时，得到的可能是另一个模型。\n");
      return;
    }
    std::string text =
        paint("✓", kGreen) + " 模型 " + model + " 可以使用：中转站在 " + latency + " 毫秒内回答了测试请求。\n";
    if (checked.model) text += "  回答的模型：" + *checked.model + "\n";
    say(text);
  }

  // ---- import ----

  Outcome<void> import() {
    auto key = api_key();
    if (!key) return std::unexpected(key.error());
    auto found = discover(*key);
    if (!found) return std::unexpected(found.error());
    auto selection = choose(*found);
    if (!selection) return std::unexpected(selection.error());

    // The plan is worked out before anything is asked or written. The preview_id that comes with
    // it is what the commit below names.
    auto preview = backend_.preview_import(*selection);
    if (!preview) return failed(preview.error());
    // A question is due only when files would really be written and the user has not agreed in
    // advance. A dry run, an unchanged configuration or the yes option makes this false. An
    // unchanged configuration is still committed, and show_import then reports that nothing was
    // altered.
    const bool asks = !options_.dry_run && preview->result.changed && !options_.yes;
    if (asks && !interactive_) return misused(std::string(kNeedsConfirmation));
    // Only now: a refused selection or a run that cannot be confirmed costs the user no request.
    if (options_.check) {
      // Only the default model is tried. If the request fails, the import ends here, before the
      // commit. show_check prints through say, so a JSON record on stdout stays alone.
      auto checked = try_model(selection->discovery_id, selection->default_model);
      if (!checked) return std::unexpected(checked.error());
      show_check(*checked, selection->default_model);
    }
    // Returns before the commit, so a dry run asks for a preview but never for its writing.
    if (options_.dry_run) {
      if (options_.json) {
        emit_json(preview->result.to_json());
      } else {
        show_plan(*preview);
      }
      return {};
    }
    if (asks) {
      show_plan(*preview);
      // The yes option and the absence of a terminal were settled when asks was computed, so only
      // the question itself is left for consent.
      if (auto agreed = consent("写入以上改动？"); !agreed) return agreed;
    }

    // Writes the plan shown above, or nothing if a file changed while the user read it.
    auto imported = call<adapter::ImportResult>(CommitImportRequest{preview->preview_id});
    if (!imported) return std::unexpected(imported.error());
    if (options_.json) {
      emit_json(imported->to_json());
    } else {
      show_import(*imported);
    }
    return {};
  }

  // The ids and the default as given, or picked on the terminal. Whether they are allowed is
  // the session's to say, not ours.
  Outcome<models::SelectionInput> choose(const models::DiscoveryResponse& discovery) const {
    const std::vector<models::ModelChoice>& rows = discovery.models;
    std::vector<std::string> selected = options_.models;
    // Taking all models overrides ids listed in the options and keeps the order of the discovery.
    if (options_.all_models) {
      selected.clear();
      for (const models::ModelChoice& row : rows) selected.push_back(row.id);
    } else if (selected.empty()) {
      if (!interactive_) return misused("请用 --models ID,ID… 或 --all-models 选择要导入的模型。");
      auto picked = pick(rows);
      if (!picked) return std::unexpected(picked.error());
      selected = std::move(*picked);
    }
    std::string default_model;
    // An explicit default wins. Otherwise the question is put only when there are several models,
    // a terminal, and no ids from the options. With ids "a,b" given there, "a" becomes the default
    // without a question, and so does a single model.
    if (options_.default_model) {
      default_model = *options_.default_model;
    } else if (selected.size() > 1 && interactive_ && options_.models.empty()) {
      auto chosen = pick_default(selected);
      if (!chosen) return std::unexpected(chosen.error());
      default_model = std::move(*chosen);
    } else if (!selected.empty()) {
      default_model = selected.front();
    }
    // The default has to be settled by now, because this moves the selected ids away.
    return models::SelectionInput{discovery.discovery_id, std::move(selected), std::move(default_model),
                                  options_.targets};
  }

  Outcome<std::vector<std::string>> pick(const std::vector<models::ModelChoice>& rows) const {
    // Ticks belong to positions in the full list and not to the filtered view, so they survive a
    // change of filter and a row's number means the same model throughout.
    std::vector<bool> ticked(rows.size(), false);
    std::string filter;
    for (;;) {
      std::string listing = "\n可用模型" + (filter.empty() ? "" : "（筛选：" + filter + "）") + "：\n";
      std::vector<std::vector<std::string>> table;
      for (std::size_t index = 0; index < rows.size(); ++index) {
        const models::ModelChoice& row = rows[index];
        // The filter was lowercased when it was set, so only the row's texts are lowered here. A
        // row stays when either its id or its name contains the filter.
        if (!filter.empty() && lower(row.id).find(filter) == std::string::npos &&
            lower(row.name).find(filter) == std::string::npos) {
          continue;
        }
        // The number is the position in the full list: if the filter leaves only the twelfth row,
        // it is still listed as "12.". A name equal to the id is left blank.
        table.push_back({std::string(ticked[index] ? "[x]" : "[ ]"), std::to_string(index + 1) + ".", row.id,
                         row.name == row.id ? "" : row.name});
      }
      listing += table.empty() ? "  （没有匹配的模型）\n" : console::aligned_columns(table);
      // Rebuilt each round in list order, whatever order the rows were ticked in. The first entry
      // is therefore the one pick_default offers on an empty answer.
      std::vector<std::string> picks;
      for (std::size_t index = 0; index < rows.size(); ++index) {
        if (ticked[index]) picks.push_back(rows[index].id);
      }
      listing +=
          "已选 " + std::to_string(picks.size()) + " 个" + (picks.empty() ? "" : "：" + joined(picks, ", ")) + "\n";
      std::fputs(listing.c_str(), stderr);
      auto line = ask("输入编号选择或取消（如 1,3-5），/文字 筛选，/ 清除筛选，a 选中列出的全部，回车完成：");
      if (!line) return std::unexpected(line.error());
      if (line->empty()) {
        // An empty line finishes only with at least one model ticked, so a successful return is
        // never empty.
        if (!picks.empty()) return picks;
        std::fputs("请至少选择一个模型。\n", stderr);
      } else if (line->front() == '/') {
        // A slash with nothing after it leaves an empty filter, which lists every row again.
        filter = lower(std::string(text::trim_white_space(line->substr(1))));
      } else if (*line == "a" || *line == "A") {
        // Adds ticks and removes none, so rows ticked earlier under another filter stay chosen.
        // The condition has to match that of the listing above, or this would tick rows the user
        // cannot see.
        for (std::size_t index = 0; index < rows.size(); ++index) {
          if (filter.empty() || lower(rows[index].id).find(filter) != std::string::npos ||
              lower(rows[index].name).find(filter) != std::string::npos) {
            ticked[index] = true;
          }
        }
      } else if (const auto picked = picked_rows(*line, rows.size())) {
        // Each number toggles its row: with row 3 already ticked, "1,3-5" ticks 1, 4 and 5 and
        // unticks 3. Rows hidden by the filter can be named too, since the count passed is that of
        // the full list.
        for (const std::size_t row : *picked) ticked[row] = !ticked[row];
      } else {
        std::fputs((picked.error() + "选择没有改变，请重新输入。\n").c_str(), stderr);
      }
    }
  }

  // Expects a selection that is not empty, since an empty answer returns its first entry; choose
  // calls it only with two or more.
  Outcome<std::string> pick_default(const std::vector<std::string>& selected) const {
    std::vector<std::vector<std::string>> table;
    for (std::size_t index = 0; index < selected.size(); ++index) {
      table.push_back({std::to_string(index + 1) + ".", selected[index]});
    }
    std::fputs(("\n默认模型：\n" + console::aligned_columns(table)).c_str(), stderr);
    for (;;) {
      auto line = ask("默认模型的编号（回车选 1）：");
      if (!line) return std::unexpected(line.error());
      if (line->empty()) return selected.front();
      const auto picked = picked_rows(*line, selected.size());
      // Exactly one row is wanted. "1-2" is a valid range but names two, so it is asked again, as
      // is a line that cannot be read, whose refusal is printed first.
      if (picked && picked->size() == 1) return selected[picked->front()];
      std::fputs(((picked ? std::string() : picked.error()) + "请输入列出的一个编号。\n").c_str(), stderr);
    }
  }

  void show_plan(const ImportPreview& preview) const {
    // An empty list of files is the sign that the plan changes nothing; a blank screen would not
    // tell the user so.
    if (preview.files.empty()) {
      say("配置已是所选内容，导入不会改动任何文件。\n");
      return;
    }
    for (const FilePreview& file : preview.files) say(shown_diff(file.diff));
  }

  // The diff as the terminal shows it: its lines hold the files' own text, and a comment in a
  // settings file may hold an escape sequence, so every control character but the tab and the
  // carriage return (which valid JSON and TOML text may hold between tokens) is written out.
  [[nodiscard]] std::string shown_diff(const std::string& diff) const {
    std::string out;
    std::istringstream lines(diff);
    for (std::string raw; std::getline(lines, raw);) {
      // Control characters are written out before any colouring. The other way round, the
      // sequences added by paint would be written out as well.
      const std::string line = inert_line(raw);
      // The three-character prefixes are tested before the single signs, because "+++" also starts
      // with "+" and would otherwise turn green.
      if (!colour_) {
        out += line;
      } else if (line.starts_with("---") || line.starts_with("+++")) {
        out += paint(line, kBold);
      } else if (line.starts_with("@@")) {
        out += paint(line, kCyan);
      } else if (line.starts_with("+")) {
        out += paint(line, kGreen);
      } else if (line.starts_with("-")) {
        out += paint(line, kRed);
      } else {
        out += line;
      }
      // getline took the line break off, so each line gets one back, the last one included even if
      // the diff ended without it.
      out += "\n";
    }
    return out;
  }

  static std::string inert_line(std::string_view line) {
    std::string out;
    while (true) {
      // Cuts the line at each tab or carriage return. For "a\tb" the piece "a" goes through
      // show_controls, the tab is copied as it is, and "b" follows in the next round. When no such
      // character is left, kept is npos, substr takes the whole rest and the loop ends.
      const std::size_t kept = line.find_first_of("\t\r");
      out += text::show_controls(line.substr(0, kept));
      if (kept == std::string_view::npos) return out;
      out += line[kept];
      line.remove_prefix(kept + 1);
    }
  }

  // One line per editor settings file found: its name for --target, the editor, the profile or
  // server, whether the extension is there, and the file. Names and paths come from the disk and
  // are printed with their control characters written out.
  [[nodiscard]] std::string editor_targets(const ClientStatus& card) const {
    // The indent is part of the first column's cells, so the header and the rows carry the same
    // two spaces.
    std::vector<std::vector<std::string>> rows{{"  --target", "编辑器", "设置", "扩展", "文件"}};
    for (const editors::Target& target : card.targets) {
      const storage::EditorSettings& where = target.settings;
      std::string scope = "用户设置";
      if (where.scope == storage::EditorScope::Profile) scope = "Profile「" + text::show_controls(target.profile_name) + "」";
      if (where.scope == storage::EditorScope::Server) scope = "远程服务器设置";
      if (where.flatpak) scope += "（Flatpak）";
      std::string file = text::show_controls(text::path_text(where.path));
      // A problem with the file is shown in preference to its absence; only one remark is added.
      if (target.problem) {
        file += "（" + text::show_controls(*target.problem) + "）";
      } else if (!target.exists) {
        file += "（尚无）";
      }
      rows.push_back({"  " + text::show_controls(where.name()), std::string(where.editor->name), scope,
                      target.extension_installed ? "已安装" : "未安装", file});
    }
    return "\n" + std::string(client_name(card.client)) + " 的编辑器设置：\n" + console::aligned_columns(rows);
  }

  void show_import(const adapter::ImportResult& result) const {
    const bool changed = result.changed;
    const std::string client(client_name(result.client));
    std::string text =
        paint("✓", kGreen) + " " +
        (changed ? "已写入 " + client + " 的配置。\n" : client + " 的配置已是所选内容，没有改动任何文件。\n");
    const std::vector<std::vector<std::string>> facts{
        {"  默认模型", result.model},
        {"  所选模型", joined(result.selected_models, ", ")},
        {"  中转站", result.base_url},
        {"  配置文件", result.config_path},
    };
    text += console::aligned_columns(facts);
    // The lists of files and settings appear only when something was written, like the undo
    // command further down.
    if (changed) {
      text += "\n写入的文件：\n";
      for (const std::string& file : result.files) text += "  · " + text::show_controls(file) + "\n";
      text += "\n另外写入的设置：\n";
      for (const std::string& setting : result.settings_written) {
        text += "  · " + setting + "\n";
      }
    }
    if (!result.warnings.empty()) {
      text += "\n提示：\n";
      for (const std::string& warning : result.warnings) text += "  " + paint("!", kYellow) + " " + warning + "\n";
    }
    const std::vector<std::string>& steps = result.next_steps;
    text += "\n下一步：\n";
    for (std::size_t index = 0; index < steps.size(); ++index) {
      text += "  " + std::to_string(index + 1) + ". " + steps[index] + "\n";
    }
    if (changed) {
      // The command repeats the client as the user gave it and, for a remote run, the host, so
      // that it acts on the machine that was just changed. The host is printed with control
      // characters written out.
      text += "\n撤销本次导入：zenvra-connect restore --client " + std::string(client_name(options_.client)) +
              (options_.host ? " --host " + text::show_controls(*options_.host) : std::string()) + "\n";
    }
    say(text);
  }

  // ---- restore ----

  Outcome<void> restore() {
    auto points = call<std::vector<restore::RestorePoint>>(RestorePointsRequest{});
    if (!points) return std::unexpected(points.error());
    // Restore points are looked up under the client storage_client returns, which is also the name
    // used in the refusals, while the request below carries the client as given.
    const Client wanted = storage_client(options_.client);
    const std::string wanted_name(client_name(wanted));
    const auto point = std::ranges::find(*points, wanted, &restore::RestorePoint::client);
    if (point == points->end()) return failed("没有 " + wanted_name + " 的恢复点。");
    // Comes before the availability check, so a script doing a dry run receives the record of an
    // unavailable point too, with its error, instead of a failure.
    if (options_.dry_run && options_.json) {
      emit_json(point->to_json());
      return {};
    }
    // The point's own error explains more than the general wording and is preferred when there is
    // one.
    if (!point->available) {
      if (point->error) return failed(*point->error);
      return failed(wanted_name + " 没有可恢复的备份。");
    }
    // The files are shown even when the yes option skips the question, and a dry run ends right
    // after them.
    if (!options_.json) show_restore_point(*point);
    if (options_.dry_run) return {};
    if (auto agreed = consent("恢复以上文件到导入前的内容？"); !agreed) return agreed;

    // The id ties the request to the point just shown. The choice about files edited since the
    // import travels with it and is not decided here.
    auto restored = call<restore::RestoreResult>(
        RestoreConfigRequest{options_.client, point->review_id.value_or(""), options_.modified_files});
    if (!restored) return std::unexpected(restored.error());
    if (options_.json) {
      emit_json(restored->to_json());
      return {};
    }
    std::string text = paint("✓", kGreen) + " 已恢复 " + std::string(client_name(restored->client)) + " 的 " +
                       std::to_string(restored->restored_files) + " 个文件。\n" + "  恢复前的配置已保存到 " +
                       restored->safety_backup_path + "\n";
    if (restored->was_pending) {
      text += "  这是一次被中断的导入；如还有更早的备份，可以再运行一次 restore 恢复到最初的配置。\n";
    }
    say(text);
    return {};
  }

  void show_restore_point(const restore::RestorePoint& point) const {
    std::string text = "恢复点：" + std::string(client_name(point.client));
    // The time is optional, so the heading goes without it when it is not known.
    if (point.created_at) text += "，导入于 " + local_time(static_cast<std::int64_t>(*point.created_at));
    text += point.pending ? "（被中断的导入）\n\n" : "\n\n";
    std::vector<std::vector<std::string>> rows{{"文件", "路径", "导入前", "导入后"}};
    bool edited = false;
    for (const restore::RestoreFile& file : point.files) {
      // Remembers whether any file was edited, for the hint after the table.
      edited = edited || file.modified_since_import;
      // A profile's folder in a label and any path come from the disk: printed inert.
      rows.push_back({text::show_controls(file.label), text::show_controls(file.path),
                      file.existed_before ? "已存在" : "不存在（将删除）",
                      file.modified_since_import ? "有改动" : "未改动"});
    }
    std::string table = console::aligned_columns(rows);
    const std::size_t header_end = table.find('\n');
    text += paint(table.substr(0, header_end), kBold) + table.substr(header_end);
    // The hint is for the mode that refuses edited files. With overwriting already chosen there is
    // nothing left to add.
    if (edited && options_.modified_files == restore::ModifiedFiles::Refuse) {
      text += "\n" + paint("!", kYellow) + " 有文件在导入后被改动过；要连同改动一起恢复，请加 --overwrite-modified。\n";
    }
    say(text + "\n");
  }

  // Both are references, so the backend and the options must outlive the Terminal; run_terminal
  // keeps it only for a single run.
  Backend& backend_;
  const TerminalOptions& options_;
  bool colour_ = false;
  bool interactive_ = false;
  std::FILE* human_ = stdout;
};

}  // namespace

json::Value FailureRecord::to_json() const {
  json::Value record = json::Value::object();
  record["error"] = error;
  record["status"] = status;
  return record;
}

// The message always goes to stderr. In JSON mode a record follows on stdout, so a script that
// parses stdout finds one for a failed command as well.
void report_failure(std::string_view message, int status, bool json) {
  std::fputs((std::string(message) + "\n").c_str(), stderr);
  if (json) {
    std::fputs((json::dump_pretty(FailureRecord{std::string(message), status}.to_json(), "  ") + "\n").c_str(), stdout);
  }
}

// Turns the dispatcher's callback into a blocking call. Capturing the promise by reference works
// because get() keeps this frame alive until the answer is set. The callback has to run exactly
// once: without it get() would wait forever, and a second set_value would throw.
Result<Answer> LocalBackend::call(Request request) {
  std::promise<Result<Answer>> answer;
  auto future = answer.get_future();
  dispatcher_.dispatch(std::move(request), [&answer](Result<Answer> result) { answer.set_value(std::move(result)); });
  return future.get();
}

Result<ImportPreview> LocalBackend::preview_import(const models::SelectionInput& input) {
  return dispatcher_.preview_import(input);
}

// Encoding leaves the request intact, because answer_from_json needs it along with the JSON to
// rebuild the typed answer.
Result<Answer> RemoteBackend::call(Request request) {
  const EncodedRequest encoded = encode_request(request);
  TRY_ASSIGN(json::Value ok, remote_.call(encoded.command, encoded.args));
  return answer_from_json(request, ok);
}

// Goes through call like other remote requests, so the preview has to be taken out of the general
// Answer. An answer of another kind becomes a failure.
Result<ImportPreview> RemoteBackend::preview_import(const models::SelectionInput& input) {
  TRY_ASSIGN(Answer answer, call(PreviewImportRequest{input}));
  ImportPreview* preview = std::get_if<ImportPreview>(&answer);
  if (preview == nullptr) return fail(std::string(kUnexpectedFaultMessage));
  return std::move(*preview);
}

int run_terminal(Backend& backend, const TerminalOptions& options) { return Terminal(backend, options).run(); }

int run_terminal(Dispatcher& dispatcher, const TerminalOptions& options) {
  LocalBackend backend(dispatcher);
  return run_terminal(backend, options);
}

// Requires options.host to be set, as it is dereferenced unchecked. A connection that cannot be
// opened is reported directly, since no Terminal exists yet to do it.
int run_remote_terminal(const TerminalOptions& options) {
  auto remote = Remote::open(Machine{*options.host, options.remote_program}, Prompts::OnTerminal);
  if (!remote) {
    report_failure(remote.error(), kExitFailed, options.json);
    return kExitFailed;
  }
  RemoteBackend backend(**remote);
  // The status is kept across close(), so the exit status is that of the command.
  const int status = run_terminal(backend, options);
  (*remote)->close();
  return status;
}

}  // namespace zenvra::desktop
