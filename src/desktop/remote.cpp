#include "desktop/remote.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <future>
#include <sstream>

#include "compatibility.hpp"
#include "platform/ssh_config.hpp"
#include "platform/text.hpp"

namespace zenvra::desktop {
namespace {

// Long enough for a slow network, short enough that a dead address is named in time.
constexpr std::string_view kConnectTimeout = "ConnectTimeout=20";
// A server that stops answering mid-session is noticed after about a minute.
constexpr std::string_view kAliveInterval = "ServerAliveInterval=15";
constexpr std::string_view kAliveCount = "ServerAliveCountMax=4";
// ssh's exit status for its own failures; the remote shell's for a program it cannot find or run.
constexpr int kSshFailed = 255;
constexpr int kCommandNotFound = 127;
constexpr int kCommandNotExecutable = 126;
// A login script may print a banner before the program speaks; this much of it is passed over.
constexpr int kMostLinesBeforeHello = 200;
constexpr std::size_t kShownErrorLines = 12;

constexpr std::string_view kHelloId = "0";

// Stops the child when the hello has not come within the limit; disarmed, it does nothing more.
class HelloWatch {
 public:
  HelloWatch(process::Conversation& conversation, std::chrono::seconds limit)
      : watcher_([this, &conversation, limit](const std::stop_token& disarmed) {
          std::mutex mutex;
          std::condition_variable_any woken;
          std::unique_lock lock(mutex);
          woken.wait_for(lock, disarmed, limit, [] { return false; });
          if (disarmed.stop_requested()) return;
          expired_ = true;
          conversation.stop();
        }) {}
  HelloWatch(const HelloWatch&) = delete;
  HelloWatch& operator=(const HelloWatch&) = delete;
  ~HelloWatch() { disarm(); }

  // Afterwards the child is left alone and expired() no longer changes.
  void disarm() {
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
  }
  [[nodiscard]] bool expired() const { return expired_; }

 private:
  std::atomic<bool> expired_{false};
  std::jthread watcher_;
};

bool plain_shell_word(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) != 0 || std::string_view("_./-+:@%,=").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The last lines of what ssh (and the shell and program behind it) wrote on standard error, with
// control characters written out: it is text from another machine.
std::string shown_error_text(std::string_view error_text) {
  std::vector<std::string> lines;
  std::istringstream stream{std::string(text::trim_white_space(error_text))};
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::trim_white_space(line).empty()) lines.push_back(text::show_controls(line));
  }
  if (lines.size() > kShownErrorLines) lines.erase(lines.begin(), lines.end() - kShownErrorLines);
  std::string shown;
  for (const std::string& line : lines) shown += "\n" + line;
  return shown;
}

std::string failure_of_ssh(const std::string& host, std::string_view error_text, Prompts prompts) {
  if (contains(error_text, "REMOTE HOST IDENTIFICATION HAS CHANGED") || contains(error_text, "has changed and you")) {
    return "服务器 " + host + " 的主机密钥与 known_hosts 中记录的不同，连接已被拒绝：可能有人在冒充这台服务器。" +
           "如果确认服务器重装过，请核实新的指纹后更新 ~/.ssh/known_hosts。";
  }
  if (contains(error_text, "Host key verification failed") || contains(error_text, "No ED25519 host key is known") ||
      contains(error_text, "host key is known for")) {
    return "无法验证服务器 " + host + " 的主机密钥：它还不在 known_hosts 中。请先在终端里运行 ssh " + host +
           "，核对并接受它的指纹。";
  }
  if (contains(error_text, "Could not resolve hostname")) return "找不到服务器 " + host + "：无法解析主机名。";
  if (contains(error_text, "Connection refused")) {
    return "服务器 " + host + " 拒绝了连接：SSH 服务没有运行，或者端口不对。";
  }
  if (contains(error_text, "timed out")) return "连接服务器 " + host + " 超时。";
  if (contains(error_text, "No route to host") || contains(error_text, "Network is unreachable")) {
    return "无法到达服务器 " + host + "：网络不通。";
  }
  if (contains(error_text, "Permission denied") || contains(error_text, "Too many authentication failures")) {
    if (prompts == Prompts::Never) {
      return "服务器 " + host + " 拒绝了登录。窗口不能输入密码或密钥口令：请为这台服务器设置 SSH 密钥登录，" +
             "并用 ssh-add 把密钥加入 ssh-agent。";
    }
    return "服务器 " + host + " 拒绝了登录，请检查 SSH 密钥、口令或用户名。";
  }
  return "无法连接服务器 " + host + "。";
}

std::string version_refusal(const Hello& server) {
  if (server.protocol < kProtocolVersion) {
    return "服务器上的 zenvra-connect 版本为 " + text::show_controls(server.version) + "，需要 " +
           std::string(kOldestVersionWithProtocol) + " 或更新的版本。";
  }
  return "服务器上的 zenvra-connect 版本为 " + text::show_controls(server.version) + "，比本机的 " +
         std::string(kProgramVersion) + " 新：请把本机的 zenvra-connect 也更新到 " +
         text::show_controls(server.version) + " 或更新的版本。";
}

bool is_hello_answer(const json::Value& line) {
  if (!line.is_object()) return false;
  const auto id = line.find("id");
  return id != line.end() && json::dump_compact(*id) == kHelloId;
}

}  // namespace

Status refuse_host(std::string_view host) {
  if (ssh_config::is_safe_destination(host)) return {};
  return fail("服务器地址不正确：请填写 ~/.ssh/config 中的 Host 名称，或 用户名@主机 的形式（例如 root@example.com）。");
}

std::vector<std::string> ssh_arguments(const Machine& machine, Prompts prompts) {
  std::vector<std::string> arguments{"-T",
                                     "-o",
                                     std::string(kConnectTimeout),
                                     "-o",
                                     std::string(kAliveInterval),
                                     "-o",
                                     std::string(kAliveCount)};
  // The window has no terminal to ask on; ssh then fails at once instead of waiting for input.
  if (prompts == Prompts::Never) arguments.insert(arguments.end(), {"-o", "BatchMode=yes"});
  arguments.insert(arguments.end(), {"--", machine.host, remote_command(machine.program)});
  return arguments;
}

std::string remote_command(std::string_view program) {
  // "~/" stays outside the quotes, so that the server's shell still expands it to the home there.
  const std::string_view home_prefix = "~/";
  std::string quoted;
  if (program.starts_with(home_prefix)) {
    quoted = std::string(home_prefix);
    program.remove_prefix(home_prefix.size());
  }
  quoted += plain_shell_word(program) ? std::string(program) : single_quoted(program);
  return quoted + " --stdio";
}

std::string connection_failure(std::string_view host, SessionStage stage, std::string_view error_text,
                               std::optional<int> exit_code, Prompts prompts) {
  const std::string shown_host = text::show_controls(host);
  std::string message;
  if (stage == SessionStage::Working) {
    message = "与服务器 " + shown_host + " 的连接断开了。";
  } else if (exit_code == kCommandNotFound || exit_code == kCommandNotExecutable) {
    message = "服务器 " + shown_host +
              " 上找不到可以运行的 zenvra-connect。请在服务器上安装终端版软件包 zenvra-connect（不需要桌面组件）" +
              (prompts == Prompts::OnTerminal ? "，或用 --remote-program 指定它在服务器上的路径。" : "。");
  } else if (exit_code == kSshFailed || !exit_code) {
    message = failure_of_ssh(shown_host, error_text, prompts);
  } else {
    message = "服务器 " + shown_host + " 上的 zenvra-connect 没有回答就退出了（退出状态 " +
              std::to_string(*exit_code) + "）。";
  }
  return message + error_text_beneath(error_text);
}

std::string error_text_beneath(std::string_view error_text) {
  const std::string shown = shown_error_text(error_text);
  return shown.empty() ? std::string() : "\nssh 的输出：" + shown;
}

Result<std::unique_ptr<Remote>> Remote::open(const Machine& machine, Prompts prompts,
                                             std::chrono::seconds hello_limit) {
  TRY(refuse_host(machine.host));
  if (machine.program.empty() ||
      std::ranges::any_of(machine.program, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return fail("服务器上的程序路径不正确。");
  }
  const auto ssh = process::find_program("ssh");
  if (!ssh) return fail("找不到 ssh 命令。请先安装 OpenSSH 客户端（Debian / Ubuntu：openssh-client）。");
  process::Command command;
  command.program = *ssh;
  command.arguments = ssh_arguments(machine, prompts);
  // A key the user keeps in the environment stays on this machine: ssh could pass it on (SendEnv).
  for (const std::string_view name : compatibility::kSecretVariables) command.removed_environment.emplace_back(name);
  auto conversation = process::Conversation::start(command);
  if (!conversation) return fail("无法运行 ssh（" + conversation.error() + "）。");

  const std::string hello = R"({"id":)" + std::string(kHelloId) + R"(,"command":"hello"})" + "\n";
  // A failed write means ssh has ended already; what it said is read below.
  (void)conversation->send(hello);
  const std::string not_the_protocol = "服务器 " + text::show_controls(machine.host) + " 上运行的 " +
                                       text::show_controls(machine.program) + " 没有按 zenvra-connect 的协议回答。";
  // On a terminal the user sees what ssh or a login script waits for and can answer or interrupt it;
  // the window cannot, so there a silent server is given up after a while.
  std::optional<HelloWatch> watch;
  if (prompts == Prompts::Never) watch.emplace(*conversation, hello_limit);
  const auto failed = [&] {
    if (watch) watch->disarm();
    const std::optional<int> exit_code = conversation->finish();
    if (watch && watch->expired()) {
      return fail("服务器 " + text::show_controls(machine.host) + " 在 " + std::to_string(hello_limit.count()) +
                  " 秒内没有回答。请在终端里运行 ssh " + text::show_controls(machine.host) +
                  " zenvra-connect --version，看看登录时是否在等待输入。" + error_text_beneath(conversation->error_text()));
    }
    // It ran and ended well without a word of the protocol: some other program of that name.
    if (exit_code == 0) return fail(not_the_protocol + error_text_beneath(conversation->error_text()));
    return fail(connection_failure(machine.host, SessionStage::Connecting, conversation->error_text(), exit_code,
                                   prompts));
  };
  for (int passed_over = 0; passed_over <= kMostLinesBeforeHello; ++passed_over) {
    auto line = conversation->receive_line();
    if (!line || !*line) return failed();
    auto parsed = json::parse(**line);
    if (!parsed || !is_hello_answer(*parsed)) continue;
    const auto ok = parsed->find("ok");
    if (ok == parsed->end()) {
      // Programs from before the exchange answer it as an unknown command.
      return fail("服务器上的 zenvra-connect 版本太旧，需要 " + std::string(kOldestVersionWithProtocol) +
                  " 或更新的版本。");
    }
    auto server = Hello::from_json(*ok);
    if (!server) break;
    if (server->protocol != kProtocolVersion) return fail(version_refusal(*server));
    if (watch) watch->disarm();
    if (watch && watch->expired()) return failed();
    return std::unique_ptr<Remote>(new Remote(machine, prompts, std::move(*conversation)));
  }
  return fail(not_the_protocol);
}

Remote::Remote(Machine machine, Prompts prompts, process::Conversation conversation)
    : machine_(std::move(machine)),
      prompts_(prompts),
      conversation_(std::move(conversation)),
      reader_([this] { read_answers(); }) {}

Remote::~Remote() {
  hanging_up_ = true;
  conversation_.hang_up();
  if (reader_.joinable()) reader_.join();
}

void Remote::call(std::string_view command, const json::Value& args, RemoteReply reply) {
  std::uint64_t id = 0;
  std::optional<std::string> refusal;
  {
    const std::lock_guard lock(mutex_);
    if (ended_) {
      refusal = lost_message(command);
    } else {
      id = next_id_++;
      waiting_.emplace(id, Waiting{std::string(command), std::move(reply)});
    }
  }
  // Answered outside the lock: a reply may well send the next request.
  if (refusal) {
    reply(fail(*refusal));
    return;
  }
  json::Value request = json::Value::object();
  request["id"] = id;
  request["command"] = std::string(command);
  request["args"] = args;
  // A write that fails means the session is ending; its end answers this request too.
  (void)conversation_.send(json::dump_compact(request) + "\n");
}

Result<json::Value> Remote::call(std::string_view command, const json::Value& args) {
  std::promise<Result<json::Value>> answered;
  auto future = answered.get_future();
  call(command, args, [&answered](Result<json::Value> result) { answered.set_value(std::move(result)); });
  return future.get();
}

bool Remote::ended() const {
  const std::lock_guard lock(mutex_);
  return ended_.has_value();
}

void Remote::close() {
  conversation_.close_input();
  if (reader_.joinable()) reader_.join();
}

void Remote::read_answers() {
  while (true) {
    auto line = conversation_.receive_line();
    if (!line) {
      conversation_.hang_up();
      end_session("服务器 " + text::show_controls(machine_.host) + " 的回答过长，连接已断开。", "");
      return;
    }
    if (!*line) break;
    auto parsed = json::parse(**line);
    if (parsed) answer(*parsed);
  }
  if (hanging_up_) {
    end_session("与服务器 " + text::show_controls(machine_.host) + " 的连接已关闭。", "");
    return;
  }
  const std::optional<int> exit_code = conversation_.finish();
  end_session(connection_failure(machine_.host, SessionStage::Working, "", exit_code, prompts_),
              error_text_beneath(conversation_.error_text()));
}

void Remote::answer(const json::Value& line) {
  if (!line.is_object()) return;
  const auto id = line.find("id");
  if (id == line.end() || !id->is_number_unsigned()) return;
  std::optional<Waiting> waiting;
  {
    const std::lock_guard lock(mutex_);
    const auto found = waiting_.find(id->get<std::uint64_t>());
    if (found == waiting_.end()) return;
    waiting = std::move(found->second);
    waiting_.erase(found);
  }
  const auto ok = line.find("ok");
  const auto error = line.find("error");
  if (ok != line.end()) {
    waiting->reply(*ok);
  } else if (error != line.end() && error->is_string()) {
    waiting->reply(fail(error->get<std::string>()));
  } else {
    waiting->reply(fail("服务器上的 zenvra-connect 的回答无法识别。"));
  }
}

void Remote::end_session(const std::string& summary, const std::string& details) {
  std::map<std::uint64_t, Waiting> unanswered;
  {
    const std::lock_guard lock(mutex_);
    ended_ = Ended{summary, details};
    unanswered.swap(waiting_);
  }
  for (auto& [id, waiting] : unanswered) waiting.reply(fail(lost_message(waiting.command)));
}

std::string Remote::lost_message(std::string_view command) const {
  if (!ended_) return {};
  std::string message = ended_->summary;
  if (command == "import_config" || command == "commit_import" || command == "restore_config") {
    // The program there writes in one transaction; without its input it finishes what it began.
    const std::string_view work = command == "restore_config" ? "恢复" : "导入";
    message += "\n服务器上这次" + std::string(work) + "不会只写一半：它会自行完成或回滚。请重新连接后查看恢复点，确认" +
               std::string(work) + "是否已经写入。";
  }
  return message + ended_->details;
}

}  // namespace zenvra::desktop
