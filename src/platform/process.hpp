#pragma once
// Child processes: short-lived ones whose standard output is captured, and long-lived ones that
// the caller talks to line by line.
//
//   Command              what to run: program, arguments, environment changes, limits
//   Finished             how a child ended: exit code (absent when a signal ended it) and its output
//   Finished::success()  exited normally with code 0
//   run(command)         start, poll, collect; or a short English reason (cannot start,
//                        time limit reached, output over the limit)
//
// The child reads standard input from /dev/null and writes standard error there; it runs in
// a process group of its own, which is killed with SIGKILL when the time limit passes or the
// output limit is exceeded. The child is always reaped before `run` returns. Safe to call
// from several threads at once, as long as nobody changes the environment meanwhile.
//
//   find_program(name)             the executable file of that name in a directory of PATH (absolute
//                                  directories only, in order); nothing when there is none
//
//   Conversation::start(command)   starts a child with its standard input, output and error on pipes;
//                                  or a short English reason. Only program, arguments and the
//                                  environment changes of the command count; the child stays in the
//                                  caller's process group, so that it may still ask on the terminal
//   send(text)                     writes all of it to the child's input; fails once the child stopped reading
//   receive_line()                 the next line of its output without the line break, nothing at the
//                                  end of its output; a line longer than the limit fails
//   error_text()                   the last part of what it wrote to standard error so far
//   close_input()                  ends its input: the child sees the end of what it reads
//   finish()                       ends its input, waits for it to exit and reads the rest of its
//                                  standard error; its exit code, absent when a signal ended it
//   stop()                         kills the child now (SIGKILL); its output ends, finish() reaps it
//   hang_up()                      ends its input and its output, so that a receive_line() waiting on
//                                  another thread returns; the child is reaped by finish() or the destructor
//
// One thread may send while another receives. Destroying a conversation kills a child that
// still runs and reaps it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace zenvra::process {

struct Command {
  std::filesystem::path program;  // run as given: no search through PATH
  std::vector<std::string> arguments;
  // Set for the child on top of the inherited environment; replaces an inherited value of the same name.
  std::vector<std::pair<std::string, std::string>> added_environment;
  // Inherited variables the child does not get, whatever their value.
  std::vector<std::string> removed_environment;
  std::chrono::milliseconds time_limit{2000};
  std::size_t output_limit = 8192;  // more bytes than this fail the run
  std::chrono::milliseconds poll_interval{20};
};

struct Finished {
  std::optional<int> exit_code;  // absent when the child was ended by a signal
  std::string output;

  [[nodiscard]] bool success() const { return exit_code == 0; }
};

[[nodiscard]] Result<Finished> run(const Command& command);

[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name);

class Conversation {
 public:
  static constexpr std::size_t kLongestLine = 64 * 1024 * 1024;
  static constexpr std::size_t kKeptErrorText = 16 * 1024;

  [[nodiscard]] static Result<Conversation> start(const Command& command);

  Conversation(Conversation&&) noexcept;
  Conversation& operator=(Conversation&&) noexcept;
  ~Conversation();

  [[nodiscard]] Status send(std::string_view text);
  [[nodiscard]] Result<std::optional<std::string>> receive_line();
  [[nodiscard]] std::string error_text() const;
  void close_input();
  void stop();
  std::optional<int> finish();
  void hang_up();

 private:
  struct Channel;
  explicit Conversation(std::unique_ptr<Channel> channel);
  std::unique_ptr<Channel> channel_;
};

}  // namespace zenvra::process
