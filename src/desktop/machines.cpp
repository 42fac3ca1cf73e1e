/*
 * Keeps the list of added hosts and sends commands either to that list or to one remote session
 * per host. answer() queues list commands on a single settings worker, so one add or remove has
 * saved its change before the next begins. call() checks the host against the list, then queues
 * the command on the connecting workers, which open a session when there is none to reuse. mutex_
 * guards hosts_ and connections_ and is not held during a settings write or a connection attempt;
 * each Connection has its own mutex for that.
 */
#include "desktop/machines.hpp"

#include <algorithm>
#include <utility>

#include "models.hpp"
#include "platform/json_strict.hpp"
#include "platform/ssh_config.hpp"
#include "platform/text.hpp"

namespace zenvra::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListMachines = "list_machines";
constexpr std::string_view kAddMachine = "add_machine";
constexpr std::string_view kRemoveMachine = "remove_machine";
// Far more than anyone adds by hand; a file grown past it is not one the window wrote.
constexpr std::size_t kMostHosts = 256;

bool contains(const std::vector<std::string>& hosts, std::string_view host) {
  return std::ranges::find(hosts, host) != hosts.end();
}

Result<std::string> host_argument(const json::Value& args) {
  const auto object = json::StrictObject::open(args, "", {"host"});
  if (!object) return fail(models::argument_refusal(object.error()));
  auto host = object->text("host");
  if (!host) return fail(models::argument_refusal(host.error()));
  return std::move(*host);
}

json::Value texts(const std::vector<std::string>& items) {
  json::Value array = json::Value::array();
  for (const std::string& item : items) array.push_back(item);
  return array;
}

}  // namespace

MachinePlaces MachinePlaces::of(const storage::Paths& paths) {
  const fs::path ssh_folder = paths.home / ".ssh";
  return MachinePlaces{paths.app_dir / std::string(kMachinesFile), ssh_folder, ssh_folder / "config"};
}

std::vector<std::string> read_hosts(const fs::path& file) {
  std::vector<std::string> hosts;
  const auto contents = storage::read_optional(file);
  if (!contents || !*contents) return hosts;
  const auto parsed = json::parse(**contents);
  if (!parsed || !parsed->is_object()) return hosts;
  const auto listed = parsed->find("hosts");
  if (listed == parsed->end() || !listed->is_array()) return hosts;
  for (const json::Value& item : *listed) {
    // Counts accepted hosts only, so entries passed over as invalid or repeated do not use up the
    // limit.
    if (hosts.size() == kMostHosts) break;
    if (!item.is_string()) continue;
    std::string host = item.get<std::string>();
    // refuse_host returns a Status, so true means the host is acceptable. A name listed twice is
    // kept once, at its first position.
    if (refuse_host(host) && !contains(hosts, host)) hosts.push_back(std::move(host));
  }
  return hosts;
}

Status write_hosts(const fs::path& file, const std::vector<std::string>& hosts) {
  json::Value settings = json::Value::object();
  settings["hosts"] = texts(hosts);
  TRY(storage::ensure_private_dir(file.parent_path()));
  const Status written = storage::atomic_write(file, json::dump_compact(settings) + "\n");
  if (!written) return fail("无法保存服务器列表：" + written.error());
  return {};
}

// answer() relies on this check: whatever passes here and is neither add nor remove is handled as
// a listing, so a new command needs a branch there too.
bool is_machines_command(std::string_view command) {
  return command == kListMachines || command == kAddMachine || command == kRemoveMachine;
}

// places_ is declared before hosts_ and so is already set when the file is read from it.
Machines::Machines(MachinePlaces places) : places_(std::move(places)), hosts_(read_hosts(places_.settings)) {}

Machines::~Machines() {
  connecting_.wait_idle();
  // A queued remove can still submit to connecting_, which is destroyed before settings_work_.
  // Waiting here makes sure that submit finds the pool alive.
  settings_work_.wait_idle();
}

void Machines::answer(std::string_view command, const json::Value& args, MachineReply reply) {
  if (!is_machines_command(command)) {
    reply(fail("未知的命令：" + std::string(command) + "。"));
    return;
  }
  // The task runs after this call may have returned, so it owns copies of the command and the
  // arguments instead of the caller's view and reference.
  settings_work_.submit([this, command = std::string(command), args, reply = std::move(reply)]() mutable {
    if (command == kAddMachine) {
      reply(add(args));
    } else if (command == kRemoveMachine) {
      reply(remove(args));
    } else if (!args.is_object() || !args.empty()) {
      reply(fail(models::argument_refusal(json::StrictObject::open(args, "", {}).error())));
    } else {
      reply(listing());
    }
  });
}

void Machines::call(const std::string& host, std::string command, json::Value args, MachineReply reply) {
  {
    const std::lock_guard lock(mutex_);
    if (!contains(hosts_, host)) {
      reply(fail("服务器 " + text::show_controls(host) + " 不在已添加的服务器中，请先添加它。"));
      return;
    }
  }
  // The connection is looked up before queueing, and the task shares ownership of it, so it stays
  // valid even if remove() erases the map entry meanwhile.
  connecting_.submit([connection = connection_to(host), host, command = std::move(command), args = std::move(args),
                      reply = std::move(reply)]() mutable {
    // Held while the session opens: a second command for the same host waits here and then finds
    // the session ready instead of opening another.
    const std::lock_guard lock(connection->mutex);
    if (!connection->remote || connection->remote->ended()) {
      // The old session answers nothing more; hanging it up here, off the page's thread, is quick.
      connection->remote.reset();
      auto opened = Remote::open(Machine{host}, Prompts::Never);
      // On failure remote stays null, so the next command for this host tries to connect again.
      if (!opened) {
        reply(fail(std::move(opened).error()));
        return;
      }
      connection->remote = std::move(*opened);
    }
    connection->remote->call(command, args, std::move(reply));
  });
}

Result<json::Value> Machines::add(const json::Value& args) {
  TRY_ASSIGN(const std::string host, host_argument(args));
  TRY(refuse_host(host));
  std::vector<std::string> hosts;
  {
    const std::lock_guard lock(mutex_);
    hosts = hosts_;
  }
  // Adding a host that is already listed succeeds without writing the file. With 255 hosts one
  // more fits; with 256 a new one is refused.
  if (!contains(hosts, host)) {
    if (hosts.size() >= kMostHosts) return fail("已添加的服务器太多，请先移除不用的服务器。");
    hosts.push_back(host);
    TRY(save(std::move(hosts)));
  }
  return listing();
}

Result<json::Value> Machines::remove(const json::Value& args) {
  TRY_ASSIGN(const std::string host, host_argument(args));
  std::vector<std::string> hosts;
  {
    const std::lock_guard lock(mutex_);
    hosts = hosts_;
  }
  // A host that is not listed is no error: nothing is written, and the current list is still the
  // answer.
  if (contains(hosts, host)) {
    std::erase(hosts, host);
    TRY(save(std::move(hosts)));
  }
  std::shared_ptr<Connection> removed;
  {
    const std::lock_guard lock(mutex_);
    const auto found = connections_.find(host);
    if (found != connections_.end()) {
      // Taken out of the map under the lock but hung up later on a worker. If the host is added
      // again, its next command starts with a new Connection.
      removed = std::move(found->second);
      connections_.erase(found);
    }
  }
  if (removed) {
    // After a connection under way to that host, whose commands get their answers from it first.
    connecting_.submit([removed = std::move(removed)] {
      const std::lock_guard lock(removed->mutex);
      removed->remote.reset();
    });
  }
  return listing();
}

json::Value Machines::listing() {
  std::vector<std::string> hosts;
  {
    const std::lock_guard lock(mutex_);
    hosts = hosts_;
  }
  std::vector<std::string> offered;
  // The ssh configuration is read anew for each listing, so edits to it show up without a restart.
  // With "a" added and "a" and "b" configured, only "b" is offered.
  for (std::string& alias : ssh_config::host_aliases(places_.ssh_config, places_.ssh_folder)) {
    if (refuse_host(alias) && !contains(hosts, alias)) offered.push_back(std::move(alias));
  }
  json::Value list = json::Value::object();
  list["hosts"] = texts(hosts);
  list["configHosts"] = texts(offered);
  return list;
}

// The file comes first: if writing fails, hosts_ keeps the old list and memory does not run ahead
// of the disk.
Status Machines::save(std::vector<std::string> hosts) {
  TRY(write_hosts(places_.settings, hosts));
  const std::lock_guard lock(mutex_);
  hosts_ = std::move(hosts);
  return {};
}

std::shared_ptr<Machines::Connection> Machines::connection_to(const std::string& host) {
  const std::lock_guard lock(mutex_);
  // A host seen for the first time gets an empty slot here; the session itself is opened later, by
  // the task in call().
  auto& connection = connections_[host];
  if (!connection) connection = std::make_shared<Connection>();
  return connection;
}

}  // namespace zenvra::desktop
