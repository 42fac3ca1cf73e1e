// The OpenSSH server the remote-machine tests connect to: the client found on PATH reaches it by its
// alias, the remote command gets the test's home and PATH, a new host key is refused, and stopping
// the server ends the sessions it serves.

#include "support/ssh_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/temp_home.hpp"

namespace zenvra::testing {
namespace {

class SshServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZENVRA_REQUIRE_SSHD(); }

  [[nodiscard]] std::filesystem::path remote_home() const { return temp_.root() / "remote home"; }
  [[nodiscard]] std::filesystem::path remote_bin() const { return temp_.root() / "remote-bin"; }

  [[nodiscard]] SshServer start_server() const {
    return SshServer::start(temp_.root() / "ssh server", {remote_home(), {remote_bin()}});
  }

  // A local program's environment: its own home, and the fixture's `ssh` first on PATH.
  [[nodiscard]] std::vector<std::string> local_environment(const SshServer& server) const {
    std::vector<std::string> environment = base_environment(temp_.home());
    for (std::string& variable : environment) {
      if (variable.starts_with("PATH=")) variable = "PATH=" + server.client_bin().string() + ":/usr/bin:/bin";
    }
    return environment;
  }

  // `command` run by a shell, which finds `ssh` on PATH as a program would.
  [[nodiscard]] Finished run_shell(const SshServer& server, const std::string& command,
                                   const std::string& input = "") const {
    return run_to_end({"/bin/sh", "-c", command}, local_environment(server), input);
  }

 private:
  TempHome temp_;
};

TEST_F(SshServerTest, RemoteCommandRunsWithTheGivenHomeAndPath) {
  const SshServer server = start_server();
  const Finished run =
      run_shell(server, "ssh zenvra-test 'echo \"$HOME\"; echo \"$PATH\"; echo \"${ASAN_OPTIONS-none}\"'");
  ASSERT_EQ(run.exit_status, 0) << run.err << server.log();
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  EXPECT_EQ(run.out, remote_home().string() + "\n" + remote_bin().string() + ":/usr/bin:/bin\n" +
                         (asan_options != nullptr ? asan_options : "none") + "\n");
}

TEST_F(SshServerTest, UserAtAliasPassesStandardInputThrough) {
  const SshServer server = start_server();
  const Finished run = run_shell(server, "ssh " + server.user() + "@zenvra-test cat", "one line\n");
  ASSERT_EQ(run.exit_status, 0) << run.err << server.log();
  EXPECT_EQ(run.out, "one line\n");
}

TEST_F(SshServerTest, NewHostKeyOnTheSamePortIsRefused) {
  SshServer server = start_server();
  const std::uint16_t port = server.port();
  ASSERT_EQ(run_shell(server, "ssh zenvra-test true").exit_status, 0) << server.log();

  server.change_host_key();
  EXPECT_EQ(server.port(), port);
  const Finished run = run_shell(server, "ssh zenvra-test true");
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_NE(run.err.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << run.err;
}

TEST_F(SshServerTest, StopEndsTheRemoteCommandsFoundByTheirEnvironment) {
  SshServer server = start_server();
  Pipe in = Pipe::open();
  Pipe out = Pipe::open();
  SpawnActions actions;
  actions.dup_to(in.read.get(), 0);
  actions.dup_to(out.write.get(), 1);
  actions.open_null(2, O_WRONLY);
  const pid_t client =
      spawn({"/bin/sh", "-c", "ssh zenvra-test 'exec cat'"}, local_environment(server), actions, false);
  in.read.reset();
  out.write.reset();

  // Once the line comes back, the remote shell has become `cat`.
  ASSERT_EQ(::write(in.write.get(), "ready\n", 6), 6);
  std::string said;
  char buffer[256];
  while (said.find('\n') == std::string::npos) {
    const ssize_t count = ::read(out.read.get(), buffer, sizeof buffer);
    ASSERT_GT(count, 0) << server.log();
    said.append(buffer, static_cast<std::size_t>(count));
  }
  ASSERT_EQ(said, "ready\n");

  const std::string remote_marker = "HOME=" + remote_home().string();
  const std::vector<pid_t> remote = pids_with_environment(remote_marker);
  ASSERT_EQ(remote.size(), 1U);
  EXPECT_EQ(read_text("/proc/" + std::to_string(remote.front()) + "/comm"), "cat\n");

  server.stop();
  EXPECT_TRUE(pids_with_environment(remote_marker).empty());
  // Were the session still there, the end of its input would end it normally.
  in.write.reset();
  EXPECT_EQ(wait_for_exit(client), 255);
}

}  // namespace
}  // namespace zenvra::testing
