#pragma once
// A real OpenSSH server on 127.0.0.1 for tests, with everything it uses in one test-owned folder:
// its keys, its configuration, its log, and a client side that reaches it by a host alias.
//
//   ZENVRA_REQUIRE_SSHD()              in SetUp or a test body: skip when OpenSSH is not installed
//                                      (fail instead under CI=true)
//   SshServer server = SshServer::start(folder, {remote_home, {remote PATH folders}});
//                                      generates a host key and a client key, writes the configurations
//                                      and starts /usr/sbin/sshd; returns once it accepts connections
//   server.host()                      "zenvra-test", the alias the client configuration defines;
//                                      "user@zenvra-test" reaches it too
//   server.user()                      the user the client logs in as (the current one)
//   server.port()                      the port it listens on
//   server.client_bin()                a folder holding an executable `ssh` that runs /usr/bin/ssh with
//                                      the client configuration: put it first on a program's PATH
//   server.client_config()             that configuration (for `ssh -F`)
//   server.known_hosts()               the client's known_hosts, holding the first host key
//   server.log_path(), server.log()    sshd's log (its standard error), for failure messages
//   server.change_host_key()           restarts sshd on the same port with a new host key, which the
//                                      client's known_hosts does not hold
//   server.stop()                      ends sshd and every session it serves (also on destruction)
//   pids_with_environment("NAME=VALUE") the processes whose environment holds that exact entry
//
// A remote command sees HOME = remote_home, PATH = the given folders then /usr/bin:/bin, LANG=C.UTF-8,
// the sanitizer options of this process when it has them, and kRemoteMarker = the server's folder. Its
// working directory is still the user's home from the password database: sshd changes into that one.
// Failures to start throw std::runtime_error with sshd's log. The folder must outlive the server
// (a TempHome declared before it); the remote home is created when missing.
// As root, sshd needs /run/sshd, its empty privilege separation directory; it is created when missing.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/conformance_data.hpp"

namespace zenvra::testing {

inline constexpr const char* kSshd = "/usr/sbin/sshd";
inline constexpr const char* kSshClient = "/usr/bin/ssh";
inline constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
// Set for sshd and for every remote command, so that what a server started can be found and ended.
inline constexpr const char* kRemoteMarker = "ZENVRA_TEST_SSH_SERVER";

struct SshServerOptions {
  std::filesystem::path remote_home;
  std::vector<std::filesystem::path> remote_path_folders;  // before /usr/bin:/bin, in this order
};

class SshServer {
 public:
  [[nodiscard]] static SshServer start(const std::filesystem::path& folder, SshServerOptions options);
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;
  ~SshServer();

  [[nodiscard]] static std::string host() { return "zenvra-test"; }
  [[nodiscard]] const std::string& user() const { return user_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::filesystem::path client_bin() const { return folder_ / "bin"; }
  [[nodiscard]] std::filesystem::path client_config() const { return folder_ / "ssh_config"; }
  [[nodiscard]] std::filesystem::path known_hosts() const { return folder_ / "known_hosts"; }
  [[nodiscard]] std::filesystem::path log_path() const { return folder_ / "sshd.log"; }
  [[nodiscard]] std::string log() const;

  void change_host_key();
  void stop();

 private:
  SshServer(std::filesystem::path folder, SshServerOptions options);
  [[nodiscard]] std::filesystem::path host_key() const { return folder_ / "host_key"; }
  [[nodiscard]] std::filesystem::path server_config() const { return folder_ / "sshd_config"; }
  [[nodiscard]] std::string marker() const;
  void write_server_config() const;
  void write_client_side() const;
  [[nodiscard]] bool launch();  // false: the port was taken in the meantime
  void end_sessions() const;

  std::filesystem::path folder_;
  SshServerOptions options_;
  std::string user_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

[[nodiscard]] std::vector<pid_t> pids_with_environment(std::string_view entry);

[[nodiscard]] inline bool openssh_installed() {
  for (const char* program : {kSshd, kSshClient, kSshKeygen}) {
    if (!std::filesystem::exists(program)) return false;
  }
  return true;
}

}  // namespace zenvra::testing

#define ZENVRA_REQUIRE_SSHD()                                                                        \
  do {                                                                                               \
    if (!::zenvra::testing::openssh_installed()) {                                                   \
      if (::zenvra::testing::running_under_ci()) FAIL() << "OpenSSH (client and server) is missing"; \
      GTEST_SKIP() << "OpenSSH (client and server) is not installed; the ssh tests did not run";     \
    }                                                                                                \
  } while (false)
