#include "support/ssh_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
// Debian 12's glibc declares these without C linkage for C++ (its header lacks __BEGIN_DECLS).
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/child.hpp"
#include "support/temp_home.hpp"

namespace zenvra::testing {

namespace {

// How long a start or a stop may take before the test fails instead of hanging; never a wait.
constexpr int kPatienceMs = 60'000;
constexpr int kPortAttempts = 8;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("ssh server fixture: " + what); }

const std::vector<std::string>& tool_environment() {
  static const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  return environment;
}

void generate_key(const std::filesystem::path& key) {
  // ssh-keygen asks before overwriting; the old pair goes first.
  std::filesystem::remove(key);
  std::filesystem::remove(key.string() + ".pub");
  const Finished keygen =
      run_to_end({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key.string()}, tool_environment());
  if (keygen.exit_status != 0) fail("ssh-keygen failed: " + keygen.err);
}

std::string public_key(const std::filesystem::path& key) {
  std::string text = read_text(key.string() + ".pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string current_user() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr) fail("the current user has no password entry");
  return entry->pw_name;
}

// A port nobody listens on right now. sshd binds it a moment later; the caller retries when another
// process took it in between.
std::uint16_t free_port() {
  const Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
  return ntohs(address.sin_port);
}

// sshd's configuration takes an argument in double quotes; a value that would need more than that is refused.
std::string config_quoted(std::string_view value) {
  for (const char c : value) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      fail("cannot put this value into an OpenSSH configuration: " + std::string(value));
    }
  }
  return "\"" + std::string(value) + "\"";
}

std::string shell_quoted(std::string_view value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void write_executable(const std::filesystem::path& path, std::string_view text) {
  write_file(path, text);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// As root, sshd insists on its privilege separation directory, which Debian's service creates at boot;
// where the server has never run (a container, CI) it is missing. It is an empty directory sshd
// only chroots into, so creating it changes nothing else on the machine.
void ensure_privilege_separation_directory() {
  if (::geteuid() != 0) return;
  if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) fail("cannot create /run/sshd");
}

// Waits until `pid` has ended, by its pidfd; false when it did not end within the patience.
bool wait_until_gone(pid_t pid) {
  const Fd process(::pidfd_open(pid, 0));
  if (!process.valid()) return errno == ESRCH;
  pollfd entry{process.get(), POLLIN, 0};
  while (::poll(&entry, 1, kPatienceMs) < 0) {
    if (errno != EINTR) return false;
  }
  return (entry.revents & POLLIN) != 0;
}

}  // namespace

std::vector<pid_t> pids_with_environment(std::string_view entry) {
  std::vector<pid_t> pids;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (proc == nullptr) return pids;
  while (const dirent* item = ::readdir(proc.get())) {
    pid_t pid = 0;
    const std::string_view name(item->d_name);
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    // Gone or not ours to read: not a match.
    std::ifstream file("/proc/" + std::string(name) + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(file, variable, '\0')) {
      if (variable == entry) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

SshServer SshServer::start(const std::filesystem::path& folder, SshServerOptions options) {
  return SshServer(folder, std::move(options));
}

SshServer::SshServer(std::filesystem::path folder, SshServerOptions options)
    : folder_(std::move(folder)), options_(std::move(options)), user_(current_user()) {
  std::filesystem::create_directories(folder_);
  std::filesystem::create_directories(options_.remote_home);
  ensure_privilege_separation_directory();
  generate_key(host_key());
  generate_key(folder_ / "client_key");
  write_file(folder_ / "authorized_keys", public_key(folder_ / "client_key") + "\n");
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    port_ = free_port();
    write_server_config();
    if (launch()) {
      write_client_side();
      return;
    }
  }
  fail("no free port for sshd after several attempts:\n" + log());
}

SshServer::~SshServer() { stop(); }

std::string SshServer::marker() const { return std::string(kRemoteMarker) + "=" + folder_.string(); }

std::string SshServer::log() const {
  const storage::Contents contents = read_file(log_path());
  return contents ? *contents : std::string();
}

void SshServer::write_server_config() const {
  std::string path;
  for (const std::filesystem::path& item : options_.remote_path_folders) path += item.string() + ":";
  path += "/usr/bin:/bin";

  // SetEnv is applied after sshd has set HOME from the password database, so it wins: the remote
  // command runs with the test's home (the test checks it). The variable names are fixed; the
  // values are quoted as one argument each.
  std::string environment = "SetEnv " + config_quoted("HOME=" + options_.remote_home.string()) + " " +
                            config_quoted("PATH=" + path) + " " + config_quoted("LANG=C.UTF-8") + " " +
                            config_quoted(marker());
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment += " " + config_quoted(std::string(name) + "=" + value);
  }

  std::ostringstream config;
  config << "ListenAddress 127.0.0.1\n"
         << "Port " << port_ << "\n"
         << "HostKey " << host_key().string() << "\n"
         << "PidFile " << (folder_ / "sshd.pid").string() << "\n"
         << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
         << "PubkeyAuthentication yes\n"
         << "PasswordAuthentication no\n"
         << "KbdInteractiveAuthentication no\n"
         << "UsePAM no\n"
         // The folder is a temporary one, whose modes sshd's owner checks would refuse.
         << "StrictModes no\n"
         << "PermitRootLogin prohibit-password\n"
         // Nothing from the real home of the user or from the system's login files runs.
         << "PermitUserRC no\n"
         << "PermitUserEnvironment no\n"
         << "PrintMotd no\n"
         << "PrintLastLog no\n"
         << "Banner none\n"
         << "X11Forwarding no\n"
         // Tests may open many connections at once.
         << "MaxStartups 100\n"
         << "MaxSessions 100\n"
         << "LogLevel DEBUG1\n"
         << environment << "\n";
  write_file(server_config(), config.str());
}

void SshServer::write_client_side() const {
  const std::string known_host = "[127.0.0.1]:" + std::to_string(port_) + " " + public_key(host_key()) + "\n";
  write_file(known_hosts(), known_host);

  std::ostringstream config;
  config << "Host " << host() << "\n"
         << "  HostName 127.0.0.1\n"
         << "  Port " << port_ << "\n"
         << "  User " << user_ << "\n"
         << "  IdentityFile " << config_quoted((folder_ / "client_key").string()) << "\n"
         << "  IdentitiesOnly yes\n"
         // An agent of whoever runs the tests offers nothing.
         << "  IdentityAgent none\n"
         << "  UserKnownHostsFile " << config_quoted(known_hosts().string()) << "\n"
         << "  GlobalKnownHostsFile /dev/null\n"
         << "  StrictHostKeyChecking yes\n"
         << "  UpdateHostKeys no\n"
         << "  CheckHostIP no\n"
         << "  ConnectTimeout 10\n"
         << "  LogLevel ERROR\n";
  write_file(client_config(), config.str());

  // OpenSSH's client reads ~/.ssh/config from the password database's home, never from $HOME, so a
  // temporary home cannot carry it: a program that runs `ssh` from its PATH finds this one first.
  write_executable(client_bin() / "ssh", "#!/bin/sh\nexec " + std::string(kSshClient) + " -F " +
                                             shell_quoted(client_config().string()) + " \"$@\"\n");
}

bool SshServer::launch() {
  // sshd writes its log to this file; the start is over once the log says it listens or sshd is gone.
  const std::filesystem::path log_file = log_path();
  if (!std::filesystem::exists(log_file)) write_file(log_file, "");
  const std::uintmax_t log_start = std::filesystem::file_size(log_file);
  const Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch.valid() || ::inotify_add_watch(watch.get(), log_file.c_str(), IN_MODIFY) < 0) fail("inotify");

  SpawnActions actions;
  actions.open_null(0, O_RDONLY);
  actions.open_null(1, O_WRONLY);
  actions.open_file(2, log_file, O_WRONLY | O_APPEND);
  const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", marker()};
  pid_ = spawn({kSshd, "-D", "-e", "-f", server_config().string()}, environment, actions, true);
  const Fd process(::pidfd_open(pid_, 0));
  if (!process.valid()) fail("pidfd_open");

  const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
  while (true) {
    const std::string text = log().substr(log_start);
    if (text.find(listening) != std::string::npos) return true;
    pollfd entries[2] = {{watch.get(), POLLIN, 0}, {process.get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, kPatienceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      stop();
      fail("sshd did not start listening:\n" + text);
    }
    if ((entries[1].revents & POLLIN) != 0) {
      wait_for_exit(pid_);
      pid_ = -1;
      const std::string final_text = log().substr(log_start);
      if (final_text.find("Address already in use") != std::string::npos) return false;
      fail("sshd ended at its start:\n" + final_text);
    }
    char events[4096];
    while (::read(watch.get(), events, sizeof events) > 0) {
    }
  }
}

void SshServer::end_sessions() const {
  // A connection's sshd runs in a session of its own, outside the listener's process group; it and
  // the remote commands carry the marker.
  const std::vector<pid_t> remaining = pids_with_environment(marker());
  for (const pid_t pid : remaining) ::kill(pid, SIGTERM);
  for (const pid_t pid : remaining) {
    if (!wait_until_gone(pid)) ::kill(pid, SIGKILL);
  }
}

void SshServer::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    wait_for_exit(pid_);
    pid_ = -1;
  }
  end_sessions();
}

void SshServer::change_host_key() {
  stop();
  generate_key(host_key());
  if (!launch()) fail("the port of sshd was taken while it restarted:\n" + log());
}

}  // namespace zenvra::testing
