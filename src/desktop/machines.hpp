#pragma once
// The servers the window works on besides this machine: the hosts the user added, kept in the
// window's own settings file, and one session over the user's ssh per host.
//
//   kMachinesFile                    "machines.json" in the program's folder: {"hosts": [...]}
//   MachinePlaces::of(paths)         that file, and the ssh client configuration that offers hosts
//   read_hosts(file)                 the hosts a settings file holds; a file that is missing or broken
//                                    holds none, and a text ssh could not take is passed over
//   write_hosts(file, hosts)         replaces the file atomically, readable by this user only
//   is_machines_command(command)     list_machines, add_machine, remove_machine: answered by the window
//   Machines(places)                 the added hosts, read once
//   Machines::answer(command, args, reply)
//                                    one of those commands: the list {"hosts", "configHosts"} after it
//   Machines::call(host, command, args, reply)
//                                    sends one command to that host's session: the program there
//                                    answers it with its record, or the session says why not
//
// Connecting takes seconds and a settings write waits for the disk: both happen on workers of
// their own, and every reply comes from one of them or from a session's reading thread. One
// session per host, opened at its first command and reused; a session that ended is replaced
// by a new one at the next command for that host. The file never holds anything but host texts:
// keys live in ssh's own files and the agent.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/remote.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/tasks.hpp"
#include "storage.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kMachinesFile = "machines.json";
// Two hosts can be connecting at once; a third waits for one of them.
inline constexpr std::size_t kConnectingWorkers = 2;

struct MachinePlaces {
  std::filesystem::path settings;    // the hosts the user added
  std::filesystem::path ssh_folder;  // ~/.ssh
  std::filesystem::path ssh_config;  // ~/.ssh/config, whose Host names are offered

  [[nodiscard]] static MachinePlaces of(const storage::Paths& paths);
};

using MachineReply = RemoteReply;

[[nodiscard]] std::vector<std::string> read_hosts(const std::filesystem::path& file);
[[nodiscard]] Status write_hosts(const std::filesystem::path& file, const std::vector<std::string>& hosts);

[[nodiscard]] bool is_machines_command(std::string_view command);

class Machines {
 public:
  explicit Machines(MachinePlaces places);
  Machines(const Machines&) = delete;
  Machines& operator=(const Machines&) = delete;
  // Waits for the connecting and the settings work still queued, then hangs up every session.
  ~Machines();

  void answer(std::string_view command, const json::Value& args, MachineReply reply);
  void call(const std::string& host, std::string command, json::Value args, MachineReply reply);

 private:
  // One host's session; its mutex makes the commands for that host wait for one connection.
  struct Connection {
    std::mutex mutex;
    std::unique_ptr<Remote> remote;
  };

  [[nodiscard]] Result<json::Value> add(const json::Value& args);
  [[nodiscard]] Result<json::Value> remove(const json::Value& args);
  [[nodiscard]] json::Value listing();
  [[nodiscard]] Status save(std::vector<std::string> hosts);
  [[nodiscard]] std::shared_ptr<Connection> connection_to(const std::string& host);

  MachinePlaces places_;
  std::mutex mutex_;
  std::vector<std::string> hosts_;
  std::map<std::string, std::shared_ptr<Connection>> connections_;
  // Declared last: destroyed first, so that no task outlives what it uses.
  tasks::Pool settings_work_{1};
  tasks::Pool connecting_{kConnectingWorkers};
};

}  // namespace zenvra::desktop
