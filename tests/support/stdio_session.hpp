#pragma once
// The program run with --stdio as an interactive child, for the black-box tests.
//
//   StdioSession session(home, bin, error_log[, extra_environment])
//                          HOME at `home`, PATH only `bin`, standard error into `error_log`
//   session.call(command, args)   one request written, its answer line awaited with a time limit
//   session.finish()              closes the input and waits for the end; false on time-out
//   session.exit_status(), session.strays()

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "support/child.hpp"
#include "support/text.hpp"

namespace zenvra::testing {

// Generous: the machines running these tests are shared and often busy, and a
// sanitizer build is slow. A hang still fails instead of blocking the run.
inline constexpr std::chrono::seconds kAnswerLimit{90};
inline constexpr std::chrono::seconds kExitLimit{30};

// The program run with --stdio as an interactive child: one request written,
// its answer awaited with a time limit.
class StdioSession {
 public:
  StdioSession(const std::filesystem::path& home, const std::filesystem::path& bin,
               const std::filesystem::path& error_log, const std::vector<std::string>& extra_environment = {}) {
    ::signal(SIGPIPE, SIG_IGN);
    Pipe in = Pipe::open();
    Pipe out = Pipe::open();
    const Fd err(::open(error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (err.get() < 0) throw std::runtime_error("cannot open " + error_log.string());
    SpawnActions actions;
    actions.dup_to(in.read.get(), 0);
    actions.dup_to(out.write.get(), 1);
    actions.dup_to(err.get(), 2);
    // Neither CLAUDE_CONFIG_DIR, CODEX_HOME nor XDG_CONFIG_HOME is passed on: the default
    // locations under HOME are used.
    std::vector<std::string> environment = base_environment(home);
    for (std::string& entry : environment) {
      if (entry.starts_with("PATH=")) entry = "PATH=" + bin.string();
    }
    environment.push_back("XDG_DATA_DIRS=" + (bin.parent_path() / "share").string());
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    pid_ = spawn({program_path().string(), "--stdio"}, environment, actions, false);
    input_ = std::move(in.write);
    output_ = std::move(out.read);
  }
  StdioSession(const StdioSession&) = delete;
  StdioSession& operator=(const StdioSession&) = delete;
  ~StdioSession() {
    if (pid_ > 0 && !finish()) {
      ::kill(pid_, SIGKILL);
      wait_for_exit(pid_);
    }
  }

  // The answer line to one request: an object with "id" and "ok" or "error".
  json::Value call(const std::string& command, const json::Value& args = json::Value::object()) {
    const int id = ++last_id_;
    json::Value request = json::Value::object();
    request["id"] = id;
    request["command"] = command;
    request["args"] = args;
    send(json::dump_compact(request) + "\n");
    return answer_to(id);
  }

  // Closes the input and waits for the program to end; false on time-out.
  bool finish() {
    input_.reset();
    const auto deadline = std::chrono::steady_clock::now() + kExitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  [[nodiscard]] int exit_status() const { return exit_status_; }
  // Lines read that answered no request made by call().
  [[nodiscard]] const std::vector<std::string>& strays() const { return strays_; }

 private:
  void send(const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t count = ::write(input_.get(), line.data() + written, line.size() - written);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) throw std::runtime_error("the program stopped reading its input");
      written += static_cast<std::size_t>(count);
    }
  }

  json::Value answer_to(int id) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    for (;;) {
      for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        const json::Value answer = parse_json(line);
        if (answer.is_object() && answer.contains("id") && answer.at("id") == id) return answer;
        strays_.push_back(line);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) throw std::runtime_error("no answer to request " + std::to_string(id) + " in time");
      pollfd fd{output_.get(), POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char buffer[8192];
      const ssize_t count = ::read(output_.get(), buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) throw std::runtime_error("the program ended without answering request " + std::to_string(id));
      pending_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  pid_t pid_ = -1;
  int exit_status_ = -1;
  int last_id_ = 0;
  Fd input_;
  Fd output_;
  std::string pending_;
  std::vector<std::string> strays_;
};

}  // namespace zenvra::testing
