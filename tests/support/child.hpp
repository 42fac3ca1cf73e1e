#pragma once
// Real child processes: the built program run to completion with piped input,
// a long-running helper (the WebDriver) that is ended with its whole process
// group when the test is done, or this test binary run again for one test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.hpp"

namespace zenvra::testing {

inline std::filesystem::path program_path() { return std::filesystem::path(ZENVRA_BINARY_DIR) / "zenvra-connect"; }

// The variables every child gets: a fresh home, a plain PATH, and whatever the
// sanitizers were told for this run.
inline std::vector<std::string> base_environment(const std::filesystem::path& home) {
  std::vector<std::string> environment{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

using posix::Fd;

struct Pipe {
  Fd read;
  Fd write;
  static Pipe open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    return {Fd(fds[0]), Fd(fds[1])};
  }
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  void dup_to(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  void open_null(int target, int flags) { posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0); }
  void open_file(int target, const std::filesystem::path& path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, 0600);
  }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The null-terminated array of C strings that exec and posix_spawn take; it points into `strings`.
inline std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

inline pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const SpawnActions& actions, bool own_group) {
  std::vector<char*> argv = c_strings(arguments);
  std::vector<char*> envp = c_strings(environment);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], actions.get(), &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
  return pid;
}

inline int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

struct Finished {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end, feeding it `input` and collecting both outputs.
inline Finished run_to_end(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           const std::string& input = "") {
  Pipe in = Pipe::open();
  Pipe out = Pipe::open();
  Pipe err = Pipe::open();
  SpawnActions actions;
  actions.dup_to(in.read.get(), 0);
  actions.dup_to(out.write.get(), 1);
  actions.dup_to(err.write.get(), 2);
  const pid_t pid = spawn(arguments, environment, actions, false);
  in.read.reset();
  out.write.reset();
  err.write.reset();

  Finished finished;
  std::size_t written = 0;
  if (input.empty()) in.write.reset();
  ::signal(SIGPIPE, SIG_IGN);
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    pollfd fds[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) {
      const ssize_t count = ::write(in.write.get(), input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      if (count < 0 || written == input.size()) in.write.reset();
    }
    for (int index = 0; index < 2; ++index) {
      if (fds[index].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(fds[index].fd, buffer, sizeof buffer);
      std::string& sink = index == 0 ? finished.out : finished.err;
      if (count > 0) {
        sink.append(buffer, static_cast<std::size_t>(count));
      } else {
        (index == 0 ? out.read : err.read).reset();
      }
    }
  }
  finished.exit_status = wait_for_exit(pid);
  return finished;
}

// A helper process that runs for the whole test in its own process group;
// the group is ended when the test is done, together with anything it started.
class Background {
 public:
  Background(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    SpawnActions actions;
    actions.open_null(0, O_RDONLY);
    actions.open_null(1, O_WRONLY);
    actions.open_null(2, O_WRONLY);
    pid_ = spawn(arguments, environment, actions, true);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    ::kill(-pid_, SIGTERM);
    wait_for_exit(pid_);
  }

 private:
  pid_t pid_ = -1;
};

struct ChildExit {
  bool killed = false;  // ended by a signal
  int signal = 0;
  int status = 0;  // exit status when not killed
};

// Runs this test binary again with only `filter` selected and `environment` added.
inline ChildExit run_this_binary(const std::string& filter, const std::map<std::string, std::string>& environment) {
  // Everything the child needs is prepared before fork: only exec runs in it.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (!environment.contains(name)) variables.emplace_back(text);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  const std::vector<std::string> arguments = {"zenvra_tests", "--gtest_filter=" + filter, "--gtest_brief=1"};
  std::vector<char*> argv = c_strings(arguments);
  std::vector<char*> envp = c_strings(variables);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::execve("/proc/self/exe", argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ChildExit result;
  if (WIFSIGNALED(status)) {
    result.killed = true;
    result.signal = WTERMSIG(status);
  } else {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

inline const char* environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace zenvra::testing
