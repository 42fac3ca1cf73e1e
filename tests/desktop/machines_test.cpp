// The window's servers: the settings file of the hosts the user added, the window's own commands,
// and where a page message goes, up to a real OpenSSH server on 127.0.0.1 whose sessions run the
// built program with a home of their own.

#include "desktop/machines.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "desktop/operations.hpp"
#include "desktop/page_messages.hpp"
#include "platform/json.hpp"
#include "support/child.hpp"
#include "support/ssh_server.hpp"
#include "support/temp_home.hpp"

namespace zenvra::desktop {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::program_path;
using testing::read_text;
using testing::TempHome;
using testing::write_file;

struct HostsFileCase {
  std::string_view name;
  std::string_view text;
  std::vector<std::string> hosts;
};

TEST(MachinesSettings, ABrokenFileHoldsNoHostAndATextSshCouldNotTakeIsPassedOver) {
  const std::vector<HostsFileCase> cases{
      {"empty", "", {}},
      {"not JSON", "{\"hosts\": [\"a\"", {}},
      {"not an object", "[\"a\"]", {}},
      {"hosts not a list", R"({"hosts": "a"})", {}},
      {"other members", R"({"hosts": ["a"], "key": "sk-x"})", {"a"}},
      {"mixed entries",
       R"({"hosts": [1, "user@a.example", "-oProxyCommand=sh", "a b", "", null, "user@a.example", "b", ["c"]]})",
       {"user@a.example", "b"}},
  };
  for (const HostsFileCase& item : cases) {
    const TempHome temp;
    const fs::path file = temp.root() / "machines.json";
    write_file(file, item.text);
    EXPECT_EQ(read_hosts(file), item.hosts) << item.name;
  }
  const TempHome temp;
  EXPECT_TRUE(read_hosts(temp.root() / "missing.json").empty());
  fs::create_directories(temp.root() / "folder.json");
  EXPECT_TRUE(read_hosts(temp.root() / "folder.json").empty());
}

TEST(MachinesSettings, TheHostsAreWrittenWholeAndPrivate) {
  const TempHome temp;
  const fs::path file = temp.paths().app_dir / std::string(kMachinesFile);
  const std::vector<std::string> hosts{"root@203.0.113.5", "build"};
  ASSERT_TRUE(write_hosts(file, hosts));
  EXPECT_EQ(read_hosts(file), hosts);
  EXPECT_EQ(mode_of(file), 0600U);
  EXPECT_EQ(mode_of(file.parent_path()), 0700U);
  EXPECT_TRUE(testing::temporary_files(file.parent_path()).empty());
  EXPECT_EQ(json::parse(read_text(file)).value(), json::parse(R"({"hosts":["root@203.0.113.5","build"]})").value());
}

class WindowMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(temp.home() / ".ssh" / "config",
               "Host alpha beta *.internal\n  HostName 192.0.2.1\nHost !gamma\nHost -bad\nHost delta\n");
  }

  // The answer, as the page's bridge would receive it: the JSON text, or the message.
  Result<std::string> send(std::string_view message) {
    std::promise<Result<std::string>> answered;
    auto future = answered.get_future();
    route_page_message(message, dispatcher, machines,
                       [&answered](Result<std::string> answer) { answered.set_value(std::move(answer)); });
    return future.get();
  }

  json::Value listing(std::string_view message) {
    const Result<std::string> answer = send(message);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(*answer).value() : json::Value();
  }

  static json::Value list_of(std::string_view hosts, std::string_view config_hosts) {
    return json::parse(R"({"hosts":)" + std::string(hosts) + R"(,"configHosts":)" + std::string(config_hosts) + "}")
        .value();
  }

  const TempHome temp{"desk/home"};
  const storage::Paths paths = temp.paths();
  AppState state{paths};
  const std::unique_ptr<Operations> operations = product_operations();
  tasks::Pool pool{2};
  Dispatcher dispatcher{state, *operations, pool, FileWork::OnOwnWorker};
  Machines machines{MachinePlaces::of(paths)};
};

TEST_F(WindowMachines, AddedHostsAreKeptOnceAndTheConfigurationOffersTheRest) {
  EXPECT_EQ(listing(R"({"command":"list_machines","args":{}})"), list_of("[]", R"(["alpha","beta","delta"])"));
  EXPECT_EQ(listing(R"({"command":"add_machine","args":{"host":"beta"}})"),
            list_of(R"(["beta"])", R"(["alpha","delta"])"));
  EXPECT_EQ(listing(R"({"command":"add_machine","args":{"host":"root@203.0.113.5"}})"),
            list_of(R"(["beta","root@203.0.113.5"])", R"(["alpha","delta"])"));
  EXPECT_EQ(listing(R"({"command":"add_machine","args":{"host":"beta"}})"),
            list_of(R"(["beta","root@203.0.113.5"])", R"(["alpha","delta"])"));

  const fs::path file = paths.app_dir / std::string(kMachinesFile);
  EXPECT_EQ(read_hosts(file), (std::vector<std::string>{"beta", "root@203.0.113.5"}));
  Machines reopened(MachinePlaces::of(paths));
  std::promise<Result<json::Value>> listed;
  reopened.answer("list_machines", json::Value::object(),
                  [&listed](Result<json::Value> answer) { listed.set_value(std::move(answer)); });
  EXPECT_EQ(listed.get_future().get().value(), list_of(R"(["beta","root@203.0.113.5"])", R"(["alpha","delta"])"));

  EXPECT_EQ(listing(R"({"command":"remove_machine","args":{"host":"beta"}})"),
            list_of(R"(["root@203.0.113.5"])", R"(["alpha","beta","delta"])"));
  EXPECT_EQ(read_hosts(file), (std::vector<std::string>{"root@203.0.113.5"}));
}

TEST_F(WindowMachines, AHostSshCouldTakeForAnOptionIsRefusedWithTheReasonAndNotKept) {
  for (const std::string_view host : {"-oProxyCommand=touch /tmp/x", "a b", "a;b", ""}) {
    json::Value message = json::parse(R"({"command":"add_machine","args":{}})").value();
    message["args"]["host"] = std::string(host);
    const Result<std::string> answer = send(json::dump_compact(message));
    ASSERT_FALSE(answer) << host;
    EXPECT_EQ(answer.error(), refuse_host(host).error()) << host;
  }
  EXPECT_FALSE(fs::exists(paths.app_dir / std::string(kMachinesFile)));
}

TEST_F(WindowMachines, AMalformedMessageIsRefusedBeforeAnythingRuns) {
  for (const std::string_view message : {
           R"({"command":"hello","args":{},"host":7})",
           R"({"command":"hello","args":{},"hostname":"a"})",
           R"({"command":"list_machines","args":{},"host":"a"})",
       }) {
    const Result<std::string> answer = send(message);
    ASSERT_FALSE(answer) << message;
    EXPECT_EQ(answer.error(), kMalformedPageMessage) << message;
  }
  const Result<std::string> twice = send(R"({"command":"hello","args":{},"host":"a","host":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "请求中有重复的字段：host。");
  const Result<std::string> extra = send(R"({"command":"add_machine","args":{"host":"a","port":22}})");
  ASSERT_FALSE(extra);
  EXPECT_NE(extra.error().find("port"), std::string::npos) << extra.error();
  EXPECT_TRUE(read_hosts(paths.app_dir / std::string(kMachinesFile)).empty());
}

TEST_F(WindowMachines, AHostThatWasNotAddedIsNotConnectedTo) {
  const Result<std::string> answer = send(R"({"command":"hello","args":{},"host":"alpha"})");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("alpha"), std::string::npos) << answer.error();
  EXPECT_NE(answer.error().find("添加"), std::string::npos) << answer.error();
}

TEST_F(WindowMachines, WithoutAHostTheCommandRunsHere) {
  const Result<std::string> answer = send(R"({"command":"client_table","args":{}})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(json::parse(*answer).has_value());
}

// ---- On a real server ----

// Puts the fixture's ssh first on this process's PATH, where the window finds the user's ssh.
class PathWithFirst {
 public:
  explicit PathWithFirst(const fs::path& folder) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
  }
  PathWithFirst(const PathWithFirst&) = delete;
  PathWithFirst& operator=(const PathWithFirst&) = delete;
  ~PathWithFirst() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

std::vector<std::string> proc_arguments(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

class ServerMachines : public WindowMachines {
 protected:
  void SetUp() override {
    ZENVRA_REQUIRE_SSHD();
    if (!fs::exists(program_path())) GTEST_SKIP() << "the executable is not built";
    WindowMachines::SetUp();
    fs::create_directories(server_home);
  }

  // The built program's processes the server runs for the window's sessions.
  [[nodiscard]] std::vector<pid_t> remote_programs() const {
    std::vector<pid_t> found;
    const std::string marker = std::string(testing::kRemoteMarker) + "=" + (temp.root() / "sshd").string();
    for (const pid_t pid : testing::pids_with_environment(marker)) {
      const std::vector<std::string> arguments = proc_arguments(pid);
      if (arguments.size() == 2 && fs::path(arguments[0]).filename() == "zenvra-connect" && arguments[1] == "--stdio") {
        found.push_back(pid);
      }
    }
    return found;
  }

  const fs::path server_home = temp.root() / "server" / "home";
};

TEST_F(ServerMachines, AHostsCommandsRunThereInOneSessionThatIsReopenedAfterItEnded) {
  const testing::SshServer server =
      testing::SshServer::start(temp.root() / "sshd", {server_home, {program_path().parent_path()}});
  const PathWithFirst path(server.client_bin());
  ASSERT_TRUE(send(R"({"command":"add_machine","args":{"host":"zenvra-test"}})"));

  const std::string on_server = R"({"command":"app_status","args":{},"host":"zenvra-test"})";
  const Result<std::string> there = send(on_server);
  ASSERT_TRUE(there) << there.error() << "\n" << server.log();
  const Result<std::string> here = send(R"({"command":"app_status","args":{}})");
  ASSERT_TRUE(here) << here.error();
  EXPECT_NE(there->find(server_home.string()), std::string::npos) << *there;
  EXPECT_EQ(there->find(temp.home().string()), std::string::npos) << *there;
  EXPECT_NE(here->find(temp.home().string()), std::string::npos) << *here;

  ASSERT_TRUE(send(on_server)) << server.log();
  const std::vector<pid_t> first = remote_programs();
  ASSERT_EQ(first.size(), 1U);

  // The program there ends: the session is over, and the next command for that host connects anew.
  ::kill(first.front(), SIGKILL);
  Result<std::string> after = send(on_server);
  if (!after) {
    EXPECT_NE(after.error().find("断开"), std::string::npos) << after.error();
    after = send(on_server);
  }
  ASSERT_TRUE(after) << after.error() << "\n" << server.log();
  const std::vector<pid_t> second = remote_programs();
  ASSERT_EQ(second.size(), 1U);
  EXPECT_NE(second.front(), first.front());

  // Removing the host hangs its session up.
  ASSERT_TRUE(send(R"({"command":"remove_machine","args":{"host":"zenvra-test"}})"));
  const Result<std::string> removed = send(on_server);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().find("添加"), std::string::npos) << removed.error();
}

}  // namespace
}  // namespace zenvra::desktop
