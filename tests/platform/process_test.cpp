#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace zenvra::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  static Command shell(const std::string& script) {
    Command command;
    command.program = "/bin/sh";
    command.arguments = {"-c", script};
    return command;
  }

  [[nodiscard]] pid_t read_pid(const std::string& name) const {
    std::ifstream in(dir_ / name);
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // Runs `script` until its time limit kills it, with a limit long enough that the script had written a pid
  // to `pid_file` first: a slow start gets a longer limit rather than a run that proves nothing.
  [[nodiscard]] Result<Finished> run_until_killed_after_writing(const std::string& script,
                                                                const std::string& pid_file) const {
    Command command = shell(script);
    for (command.time_limit = 300ms;; command.time_limit *= 2) {
      fs::remove(dir_ / pid_file);
      auto finished = run(command);
      if (read_pid(pid_file) > 0 || command.time_limit > 30s) return finished;
    }
  }

  void make_fifo(const std::string& name) const { ASSERT_EQ(::mkfifo((dir_ / name).c_str(), 0600), 0); }

  const testing::TempHome temp_;
  const fs::path dir_ = temp_.root();
};

// Reaped means the pid no longer names a child of ours, and no process of that pid exists.
void expect_reaped(pid_t pid) {
  ASSERT_GT(pid, 0);
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// A killed process outside our own children is reaped by someone else, eventually: it is gone
// or a zombie. Waits a bounded while for the signal to land.
bool is_dead(pid_t pid) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X')) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ProcessTest, CapturesStandardOutputAndExitCode) {
  const auto finished = run(shell("printf 'out\\n'; echo err >&2; exit 0"));
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->output, "out\n");
  EXPECT_EQ(finished->exit_code, 0);
  EXPECT_TRUE(finished->success());
}

TEST_F(ProcessTest, ReportsFailureExitsAndSignals) {
  const auto failed = run(shell("printf partial; exit 3"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(failed->output, "partial");
  EXPECT_FALSE(failed->success());

  const auto signalled = run(shell("kill -9 $$"));
  ASSERT_TRUE(signalled.has_value());
  EXPECT_EQ(signalled->exit_code, std::nullopt);
  EXPECT_FALSE(signalled->success());
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
  const auto finished = run(shell("cat; printf end"));
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->output, "end");
}

TEST_F(ProcessTest, AddsToTheInheritedEnvironmentAndReplacesSameNames) {
  ASSERT_EQ(::setenv("ZENVRA_PROCESS_INHERITED", "kept", 1), 0);
  Command command =
      shell("printf '%s|%s|' \"$ZENVRA_PROCESS_INHERITED\" \"$ZENVRA_PROCESS_ADDED\"; env | grep -c '^HOME='");
  command.added_environment = {{"ZENVRA_PROCESS_ADDED", "1"}, {"HOME", "/elsewhere"}};
  const auto finished = run(command);
  ::unsetenv("ZENVRA_PROCESS_INHERITED");
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->output, "kept|1|1\n");

  Command home = shell("printf %s \"$HOME\"");
  home.added_environment = {{"HOME", "/elsewhere"}};
  EXPECT_EQ(run(home)->output, "/elsewhere");
}

TEST_F(ProcessTest, RemovedVariablesAreNotInheritedWhateverTheirValue) {
  ASSERT_EQ(::setenv("ZENVRA_PROCESS_SECRET", "s3cret", 1), 0);
  ASSERT_EQ(::setenv("ZENVRA_PROCESS_EMPTY_SECRET", "", 1), 0);
  ASSERT_EQ(::setenv("ZENVRA_PROCESS_SECRETS", "kept", 1), 0);
  Command command = shell("env | grep '^ZENVRA_PROCESS_' | sort");
  command.removed_environment = {"ZENVRA_PROCESS_SECRET", "ZENVRA_PROCESS_EMPTY_SECRET", "ZENVRA_PROCESS_UNSET"};
  const auto finished = run(command);
  ::unsetenv("ZENVRA_PROCESS_SECRET");
  ::unsetenv("ZENVRA_PROCESS_EMPTY_SECRET");
  ::unsetenv("ZENVRA_PROCESS_SECRETS");
  ASSERT_TRUE(finished.has_value()) << finished.error();
  // A name that only starts like a removed one is another variable.
  EXPECT_EQ(finished->output, "ZENVRA_PROCESS_SECRETS=kept\n");
}
TEST_F(ProcessTest, KillsAndReapsAChildThatOutlivesTheTimeLimit) {
  const auto finished =
      run_until_killed_after_writing("echo $$ > '" + (dir_ / "pid").string() + "'; exec sleep 60", "pid");
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), "time limit reached");
  expect_reaped(read_pid("pid"));
}

TEST_F(ProcessTest, TimeOutAlsoKillsWhatTheChildStarted) {
  const auto finished = run_until_killed_after_writing(
      "sleep 60 & echo $! > '" + (dir_ / "grandchild").string() + "'; wait", "grandchild");
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), "time limit reached");
  const pid_t grandchild = read_pid("grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(is_dead(grandchild));
}

TEST_F(ProcessTest, DoesNotWaitForAGrandchildHoldingTheOutputOpen) {
  // The background sleeper keeps the pipe's write end; the answer must come with the child's exit.
  Command command = shell("printf done; sleep 30 & echo $! > '" + (dir_ / "grandchild").string() + "'");
  command.time_limit = 5s;
  const auto finished = run(command);
  const pid_t grandchild = read_pid("grandchild");
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->output, "done");
}

TEST_F(ProcessTest, OutputLimitIsInclusive) {
  Command exact = shell("head -c 8192 /dev/zero");
  const auto at_limit = run(exact);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->output.size(), 8192u);

  const auto over = run(shell("head -c 8193 /dev/zero"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "output over the limit");
}

TEST_F(ProcessTest, EndlessOutputIsStoppedAtTheLimitNotAtTheTimeLimit) {
  // More than a pipe buffer holds: a runner that stopped reading would leave the child blocked
  // until the time limit.
  Command command = shell("echo $$ > '" + (dir_ / "pid").string() + "'; exec cat /dev/zero");
  command.time_limit = 60s;
  const auto finished = run(command);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), "output over the limit");
  expect_reaped(read_pid("pid"));
}

TEST_F(ProcessTest, ProgramsThatCannotStart) {
  const fs::path not_executable = dir_ / "plain";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  for (const fs::path& program : {dir_ / "missing", not_executable, dir_}) {
    Command command;
    command.program = program;
    const auto finished = run(command);
    ASSERT_FALSE(finished.has_value()) << program;
    EXPECT_EQ(finished.error(), "cannot start the program") << program;
  }
}

// Pipes this test process already had open (from whoever started it) are not ours to judge.
std::set<std::string> open_pipes_of_this_process() {
  std::set<std::string> pipes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("pipe:")) pipes.insert(target);
  }
  return pipes;
}

TEST_F(ProcessTest, ChildInheritsNoPipeOfOtherRuns) {
  const std::set<std::string> inherited = open_pipes_of_this_process();
  // A probe hanging on another thread has its pipe open while this child starts: it says when it runs, and
  // waits to be released until the listing is done.
  make_fifo("started");
  make_fifo("release");
  Command hanging =
      shell("echo started > '" + (dir_ / "started").string() + "'; read line < '" + (dir_ / "release").string() + "'");
  hanging.time_limit = 60s;
  auto other = std::async(std::launch::async, [&] { return run(hanging); });
  std::string started;
  std::ifstream(dir_ / "started") >> started;
  Command listing;
  listing.program = "/bin/ls";
  listing.arguments = {"-l", "/proc/self/fd"};
  const auto finished = run(listing);
  std::ofstream(dir_ / "release") << "go\n";
  EXPECT_EQ(started, "started");
  EXPECT_TRUE(other.get().has_value());
  ASSERT_TRUE(finished.has_value());
  std::istringstream lines(finished->output);
  int new_pipes = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("pipe:");
    if (at != std::string::npos && !inherited.contains(line.substr(at))) ++new_pipes;
  }
  EXPECT_EQ(new_pipes, 1) << finished->output;  // its own standard output only
}

TEST_F(ProcessTest, ConcurrentRunsKeepTheirOwnOutput) {
  std::vector<std::future<Result<Finished>>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(
        std::async(std::launch::async, [i] { return run(shell("sleep 0.1; printf " + std::to_string(i))); }));
  }
  for (int i = 0; i < 8; ++i) {
    const auto finished = runs[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->output, std::to_string(i));
  }
}

// ---- Conversation ----

TEST_F(ProcessTest, AConversationAnswersLineByLineAndKeepsStandardError) {
  auto child = Conversation::start(shell("while read line; do echo \"got $line\"; echo \"seen $line\" >&2; done; exit 3"));
  ASSERT_TRUE(child.has_value()) << child.error();
  for (const std::string word : {"one", "two"}) {
    ASSERT_TRUE(child->send(word + "\n").has_value());
    const auto line = child->receive_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->value_or("<end>"), "got " + word);
  }
  EXPECT_EQ(child->finish(), 3);
  EXPECT_EQ(child->error_text(), "seen one\nseen two\n");
}

TEST_F(ProcessTest, AConversationEndsWithTheLastLineEvenWithoutItsLineBreak) {
  auto child = Conversation::start(shell("printf 'first\\nlast'"));
  ASSERT_TRUE(child.has_value()) << child.error();
  std::vector<std::string> lines;
  while (true) {
    auto line = child->receive_line();
    ASSERT_TRUE(line.has_value());
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(child->finish(), 0);
}

TEST_F(ProcessTest, WritingToAConversationThatEndedFailsWithoutEndingTheProgram) {
  auto child = Conversation::start(shell("exit 0"));
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_FALSE(child->receive_line()->has_value());  // it has gone: its output ended
  // Large enough to fill any pipe: the write fails (EPIPE) instead of raising SIGPIPE on us.
  EXPECT_FALSE(child->send(std::string(1 << 20, 'x')).has_value());
  EXPECT_EQ(child->finish(), 0);
}

TEST_F(ProcessTest, HangingUpWakesAReaderThatWaitsOnAnotherThread) {
  auto child = Conversation::start(shell("sleep 600"));
  ASSERT_TRUE(child.has_value()) << child.error();
  auto reading = std::async(std::launch::async, [&] { return child->receive_line(); });
  child->hang_up();
  const auto line = reading.get();
  ASSERT_TRUE(line.has_value());
  EXPECT_FALSE(line->has_value());
}

TEST_F(ProcessTest, AConversationGetsTheEnvironmentChangesAndStaysInTheCallersGroup) {
  ::setenv("ZENVRA_TEST_SECRET", "hidden", 1);
  Command command = shell("echo \"${ZENVRA_TEST_SECRET:-none} $ADDED $(ps -o pgid= -p $$ | tr -d ' ')\"");
  command.removed_environment = {"ZENVRA_TEST_SECRET"};
  command.added_environment = {{"ADDED", "yes"}};
  auto child = Conversation::start(command);
  ::unsetenv("ZENVRA_TEST_SECRET");
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto line = child->receive_line();
  ASSERT_TRUE(line.has_value() && line->has_value());
  EXPECT_EQ(**line, "none yes " + std::to_string(::getpgrp()));
}

TEST_F(ProcessTest, FindsAnExecutableProgramThroughTheAbsoluteDirectoriesOfPath) {
  const fs::path first = dir_ / "first";
  const fs::path second = dir_ / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  std::ofstream(first / "tool") << "#!/bin/sh\n";  // not executable: passed over
  std::ofstream(second / "tool") << "#!/bin/sh\n";
  fs::permissions(second / "tool", fs::perms::owner_all);
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", ("relative:" + first.string() + ":" + second.string()).c_str(), 1);
  const auto found = find_program("tool");
  const auto missing = find_program("zenvra-no-such-program");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(found, second / "tool");
  EXPECT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace zenvra::process
