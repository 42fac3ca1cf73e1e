#pragma once
// Short-lived child processes whose standard output is captured.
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

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace zenvra::process
