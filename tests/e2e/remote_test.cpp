// The terminal commands run on a server: a real OpenSSH server on 127.0.0.1 whose sessions get a
// home of their own, the built program on its PATH, and the relay on 127.0.0.1. What --host does
// there is compared with what the same program does when run on that machine directly.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/remote.hpp"
#include "platform/json.hpp"
#include "support/child.hpp"
#include "support/fixtures.hpp"
#include "support/relay_fixture.hpp"
#include "support/ssh_server.hpp"
#include "support/temp_home.hpp"
#include "support/text.hpp"

namespace zenvra::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Finished;
using testing::parse_json;
using testing::program_path;
using testing::read_text;
using testing::RelayFixture;
using testing::ScriptedResponse;
using testing::snapshot;
using testing::SshServer;
using testing::TempHome;
using testing::Tree;
using testing::without_own_directory;
using testing::write_file;

// The tests look for this exact text in outputs, process arguments and environments, so it has to
// be a string that nothing else there would contain by chance.
constexpr const char* kApiKey = "sk-zen-remote-7c41d09e2b";
const fs::path kFixtures = testing::fixture_path("e2e");

// Rewrites a PATH entry that is already in the base environment and adds none if it is missing.
// The extra variables go at the end without being merged, so a name the base already has would
// then be listed twice.
std::vector<std::string> environment_with_path(const fs::path& home, const std::string& path,
                                               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> variables = testing::base_environment(home);
  for (std::string& entry : variables) {
    if (entry.starts_with("PATH=")) entry = "PATH=" + path;
  }
  variables.insert(variables.end(), extra.begin(), extra.end());
  return variables;
}

// Every NUL-separated entry of a /proc file.
std::vector<std::string> proc_entries(const fs::path& file) {
  // A process can end between being listed and being read. The stream then fails to open, the loop
  // does not run and the result is empty, so callers check for emptiness before they look at the
  // first argument.
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> entries;
  // The NUL ends an entry rather than separating two: "a\0b\0" gives "a" and "b", with no empty
  // third entry. An empty argument in the middle is kept as an empty string.
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

// What /proc said about one process at one moment. The fields are read one after another, so a
// process that ends meanwhile can have parent 0 and empty lists.
struct Process {
  pid_t pid;
  pid_t parent;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

pid_t parent_of(const fs::path& process) {
  std::ifstream status(process / "status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "PPid:\t123". Cutting five characters leaves "\t123", and stoi skips the
    // tab.
    if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stoi(line.substr(5)));
  }
  // Stands for a process whose status could not be read. No process found under /proc has pid 0,
  // so the result cannot be mistaken for a child of one of them.
  return 0;
}

std::vector<Process> every_process() {
  std::vector<Process> processes;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process folders have names made of digits alone. This passes over entries such as "self" and
    // "meminfo", which stoi could not convert.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    processes.push_back(Process{static_cast<pid_t>(std::stoi(name)), parent_of(entry.path()),
                                proc_entries(entry.path() / "cmdline"), proc_entries(entry.path() / "environ")});
  }
  return processes;
}

// One machine plays three parts, told apart by their home folders. The server's home and the
// reference home start as equal copies of the same fixture, so an import through ssh into one can
// be compared with a direct import into the other. The desk's home starts empty, which makes
// anything written on the wrong side show up.
class RemoteMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ZENVRA_REQUIRE_SSHD();
    if (!fs::exists(program_path())) GTEST_SKIP() << "the executable is not built";
    relay.respond_with(ScriptedResponse::json(read_text(kFixtures / "relay-models.json")));
    write_file(key_file, std::string(kApiKey) + "\n");
    fs::create_directories(desk_home);
    for (const fs::path& home : {server_home, reference_home}) {
      fs::create_directories(home);
      fs::copy(kFixtures / "claude" / "before", home, fs::copy_options::recursive);
    }
  }

  [[nodiscard]] SshServer start_server() const {
    // server_program_running finds this server's sessions by the same "sshd" folder, so the two
    // places have to agree on it.
    return SshServer::start(root / "sshd", {server_home, {program_path().parent_path()}});
  }

  // The program on the desk, whose PATH finds the fixture's ssh.
  [[nodiscard]] Finished on_desk(const SshServer& server, std::vector<std::string> arguments,
                                 const std::vector<std::string>& extra = {}) const {
    arguments.insert(arguments.begin(), program_path().string());
    // The fixture's folder comes first on the PATH, ahead of /usr/bin, so that the program picks
    // the fixture's ssh and not the system's.
    return testing::run_to_end(
        arguments, environment_with_path(desk_home, server.client_bin().string() + ":/usr/bin:/bin", extra));
  }

  // The program run on the server's side directly, as a user logged in there would run it.
  [[nodiscard]] Finished on_server(const fs::path& home, std::vector<std::string> arguments) const {
    // No ssh is involved here. The home passed in decides which machine the run stands for: the
    // server's own, or the untouched twin used as a reference.
    arguments.insert(arguments.begin(), program_path().string());
    return testing::run_to_end(arguments,
                               environment_with_path(home, program_path().parent_path().string() + ":/usr/bin:/bin"));
  }

  // The order matters to the test that takes the key from the environment: it erases positions 5
  // and 6, which are "--key-file" and its path. The path and the relay's address also work for
  // direct runs on the server's side, because both sides share one file system and one loopback
  // interface.
  [[nodiscard]] std::vector<std::string> import_arguments() const {
    return {"import", "--client", "claude", "--base-url", relay.url(), "--key-file", key_file.string(),
            "--models", "claude-sonnet-4-5,claude-opus-4-1"};
  }

  static void expect_no_key(const Finished& done) {
    EXPECT_EQ(done.out.find(kApiKey), std::string::npos) << done.out;
    EXPECT_EQ(done.err.find(kApiKey), std::string::npos) << done.err;
  }

  // Members are initialised in the order they are declared: root needs temp, and the paths below
  // need root.
  const TempHome temp;
  const fs::path root = temp.root();
  const fs::path desk_home = root / "desk" / "home";
  const fs::path server_home = root / "server" / "home";
  const fs::path reference_home = root / "reference" / "home";
  const fs::path key_file = root / "desk" / "key.txt";
  RelayFixture relay;
};

std::vector<std::string> with_host(std::vector<std::string> arguments) {
  // The option goes right after the command: {"status", "--json"} becomes {"status", "--host",
  // host, "--json"}. The list must therefore hold at least the command.
  arguments.insert(arguments.begin() + 1, {"--host", SshServer::host()});
  return arguments;
}

// The steps build on each other. Status, models and the dry run must leave the server's home
// alone, so they can be repeated there directly for comparison; the import then changes it, and
// the restore takes it back.
TEST_F(RemoteMachine, StatusModelsDryRunImportAndRestoreOnTheServerAreWhatTheProgramDoesThere) {
  const SshServer server = start_server();
  const Tree before = snapshot(server_home);

  for (const std::vector<std::string>& status : {std::vector<std::string>{"status", "--json"}, {"status"}}) {
    const Finished remote = on_desk(server, with_host(status));
    ASSERT_EQ(remote.exit_status, 0) << remote.err << server.log();
    // Both runs look at the same home in the same state, so the outputs must match to the byte,
    // paths included.
    EXPECT_EQ(remote.out, on_server(server_home, status).out);
  }

  std::vector<std::string> models{"models", "--client", "claude", "--base-url", relay.url(), "--key-file",
                                  key_file.string(), "--json"};
  const Finished listed = on_desk(server, with_host(models));
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  json::Value remote_models = parse_json(listed.out);
  json::Value local_models = parse_json(on_server(server_home, models).out);
  // The id belongs to one run's discovery, so it is taken out of both answers before the rest is
  // compared.
  remote_models.erase("discoveryId");
  local_models.erase("discoveryId");
  EXPECT_EQ(json::dump_compact(remote_models), json::dump_compact(local_models));
  expect_no_key(listed);

  // The preview is the server's: its diff, its paths, the key masked.
  std::vector<std::string> dry_run = import_arguments();
  dry_run.push_back("--dry-run");
  const Finished previewed = on_desk(server, with_host(dry_run));
  ASSERT_EQ(previewed.exit_status, 0) << previewed.err;
  EXPECT_EQ(previewed.out, on_server(server_home, dry_run).out);
  EXPECT_NE(previewed.out.find(server_home.string()), std::string::npos) << previewed.out;
  expect_no_key(previewed);
  // The whole tree is compared here, the program's own folder included: none of the commands so
  // far may have written a file.
  EXPECT_EQ(snapshot(server_home), before);

  std::vector<std::string> import = import_arguments();
  import.insert(import.end(), {"--yes", "--json"});
  const Finished imported = on_desk(server, with_host(import));
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  expect_no_key(imported);
  // The import has already changed the server's home, so the direct run needs the twin that is
  // still in its first state.
  const Finished reference = on_server(reference_home, import);
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  // The output names files by absolute path. Replacing one home with the other leaves just the
  // differences that matter.
  EXPECT_EQ(testing::replace_all(imported.out, server_home.string(), reference_home.string()), reference.out);
  // The program's own folder is left out because its manifests record absolute paths, which differ
  // between the two homes.
  EXPECT_EQ(without_own_directory(snapshot(server_home)), without_own_directory(snapshot(reference_home)));
  EXPECT_TRUE(fs::exists(server_home / ".zenvra-connect"));
  EXPECT_FALSE(fs::exists(desk_home / ".zenvra-connect"));
  EXPECT_TRUE(snapshot(desk_home).empty());

  const Finished restored = on_desk(server, with_host({"restore", "--client", "claude", "--yes"}));
  ASSERT_EQ(restored.exit_status, 0) << restored.err;
  EXPECT_NE(restored.out.find("已恢复 claude 的"), std::string::npos) << restored.out;
  // The earlier snapshot needs no filtering, as it was taken before the program first ran in that
  // home.
  EXPECT_EQ(without_own_directory(snapshot(server_home)), before);
}

TEST_F(RemoteMachine, TheKeyIsInNoProcessArgumentsOrEnvironmentOnEitherSideAndACutEndsTheImportWhole) {
  const SshServer server = start_server();
  const Tree before = snapshot(server_home);
  // The relay holds the discovery, so that every process of the import is there to be looked at.
  ScriptedResponse held;
  // The relay accepts the connection but sends no headers, so the discovery keeps waiting and the
  // import cannot get as far as writing.
  held.stall_before_headers = true;
  relay.respond_with(held);
  std::vector<std::string> import = import_arguments();
  import.erase(import.begin() + 5, import.begin() + 7);  // no --key-file: the key comes from the environment
  import.push_back("--yes");
  // on_desk returns when the program has ended, so it runs on a thread of its own while the test
  // inspects and cuts the connection. The async policy is needed: a deferred call would not start
  // before get(), and the loop below would wait for a connection that never comes.
  auto running = std::async(std::launch::async, [&] {
    return on_desk(server, with_host(import), {std::string("ZENVRA_API_KEY=") + kApiKey});
  });
  while (relay.connections() == 0) {
    // The 10 ms wait is also the pause between two looks at the relay. If the program ends before
    // it has connected, the test fails with that program's error output instead of looping on.
    ASSERT_NE(running.wait_for(10ms), std::future_status::ready) << running.get().err;
  }

  // Other tests may run at the same time: the desk program is the one in this test's home.
  const std::vector<Process> processes = every_process();
  // The path alone is not enough, because the program on the server is the same executable. Its
  // HOME is the server's, which tells the two apart.
  const auto desk = std::ranges::find_if(processes, [&](const Process& process) {
    return !process.arguments.empty() && process.arguments.front() == program_path().string() &&
           std::ranges::find(process.environment, "HOME=" + desk_home.string()) != process.environment.end();
  });
  ASSERT_NE(desk, processes.end()) << "the program on the desk is not running";
  pid_t ssh = 0;
  for (const Process& process : processes) {
    // The exemption covers the environment alone; the desk program's arguments are checked like
    // those of the other processes.
    const bool desk_program = process.pid == desk->pid;
    for (const std::string& argument : process.arguments) {
      EXPECT_EQ(argument.find(kApiKey), std::string::npos) << process.pid << ": " << argument;
    }
    // The user put it in the program's own environment; nothing it starts gets it.
    if (!desk_program) {
      for (const std::string& variable : process.environment) {
        EXPECT_EQ(variable.find(kApiKey), std::string::npos) << process.pid << ": " << process.arguments.front();
      }
    }
    // The fixture's wrapper execs the real ssh, which so stays the desk program's child.
    if (process.parent == desk->pid && !process.arguments.empty() && process.arguments.front() == "/usr/bin/ssh") {
      ssh = process.pid;
    }
  }
  // This has to stop the test before the kill below: for kill, pid 0 means the caller's whole
  // process group, this test included.
  ASSERT_NE(ssh, 0) << "no ssh process seen";

  // The connection is cut while the server works on the import.
  ASSERT_EQ(::kill(ssh, SIGKILL), 0);
  const Finished cut = running.get();
  EXPECT_EQ(cut.exit_status, 1);
  EXPECT_NE(cut.err.find("与服务器 zenvra-test 的连接断开了。"), std::string::npos) << cut.err;
  expect_no_key(cut);
  // The relay never answered the discovery, so no import can have begun on the server, and even
  // the program's own folder must not have appeared.
  EXPECT_EQ(snapshot(server_home), before);
}

// The program on the server as a running process: its --stdio serving one session.
bool server_program_running(const fs::path& sshd_folder) {
  // The marker's value is this server's folder, so the sessions of another test's server are not
  // counted.
  const std::string marker = std::string(testing::kRemoteMarker) + "=" + sshd_folder.string();
  for (const pid_t pid : testing::pids_with_environment(marker)) {
    const std::vector<std::string> arguments = proc_entries("/proc/" + std::to_string(pid) + "/cmdline");
    // Other processes of a session can carry the marker too, so the argument is what identifies
    // the program. One that has just ended gives an empty list and counts as not running.
    if (std::ranges::find(arguments, "--stdio") != arguments.end()) return true;
  }
  return false;
}

// The cut races with the commit, so the test accepts two end states, the old files or the complete
// new ones, and fails on a mixture.
TEST_F(RemoteMachine, AConnectionCutRightAfterTheCommitLeavesTheServersFilesWrittenWholeOrUntouched) {
  const SshServer server = start_server();
  const Tree before = snapshot(server_home);
  std::vector<std::string> import = import_arguments();
  import.push_back("--yes");
  // A direct import into the twin home provides the complete new state. It must use the same
  // models, in the same order and with the same default, as the selection sent over the connection
  // below.
  ASSERT_EQ(on_server(reference_home, import).exit_status, 0);
  const Tree written = without_own_directory(snapshot(reference_home));

  // This test process speaks to the server itself, with the fixture's ssh first on its PATH.
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (server.client_bin().string() + ":" + saved_path).c_str(), 1);
  auto remote = desktop::Remote::open(desktop::Machine{SshServer::host()}, desktop::Prompts::Never);
  ::setenv("PATH", saved_path.c_str(), 1);
  // The PATH belongs to the whole process, so it is put back before this check, which can leave
  // the test early.
  ASSERT_TRUE(remote.has_value()) << remote.error();

  json::Value discovery = parse_json(R"({"input":{"client":"claude"}})");
  discovery["input"]["apiKey"] = kApiKey;
  discovery["input"]["baseUrl"] = relay.url();
  const auto found = (*remote)->call("discover_models", discovery);
  ASSERT_TRUE(found.has_value()) << found.error();
  json::Value selection = parse_json(R"({"input":{"selectedModels":["claude-sonnet-4-5","claude-opus-4-1"],"defaultModel":"claude-sonnet-4-5"}})");
  // The three calls form a chain within one session: the discovery's id goes into the preview, and
  // the preview's id into the commit.
  selection["input"]["discoveryId"] = found->at("discoveryId");
  const auto preview = (*remote)->call("preview_import", selection);
  ASSERT_TRUE(preview.has_value()) << preview.error();

  // The answer arrives through a callback. The promise is declared outside it and get() waits for
  // it, so it still exists when the callback runs. The callback must come exactly once: a second
  // set_value would throw, and without a first one get() would not return.
  std::promise<Result<json::Value>> committed;
  json::Value commit = json::Value::object();
  commit["previewId"] = preview->at("previewId");
  (*remote)->call("commit_import", commit, [&](Result<json::Value> answer) { committed.set_value(std::move(answer)); });
  remote->reset();  // hangs up at once: ssh is ended while the server has the commit
  // Rarely the answer is back before the hang-up; otherwise the caller learns what is known.
  const Result<json::Value> answer = committed.get_future().get();
  if (!answer) {
    EXPECT_NE(answer.error().find("服务器上这次导入不会只写一半：它会自行完成或回滚。"), std::string::npos)
        << answer.error();
  }

  // The program there finishes what it began by itself, then ends.
  for (int waited = 0; server_program_running(root / "sshd"); ++waited) {
    // 3000 rounds of 10 ms give the program about 30 seconds. The files are read after it has
    // ended, since a snapshot taken earlier could catch it halfway through its writes.
    ASSERT_LT(waited, 3000) << "the program on the server did not end";
    std::this_thread::sleep_for(10ms);
  }
  const Tree after = without_own_directory(snapshot(server_home));
  EXPECT_TRUE(after == before || after == written);
  const Finished status = on_server(server_home, {"status", "--json"});
  // Either outcome must also be a finished one, with no import still marked as pending.
  EXPECT_EQ(status.out.find(R"("pending":true)"), std::string::npos) << status.out;
}

// The window cannot answer a login script that waits for input: it gives such a server up.
TEST_F(RemoteMachine, AServerThatNeverAnswersTheHelloIsGivenUpByTheWindow) {
  const SshServer server = start_server();
  const fs::path silent = root / "server" / "programs" / "silent";
  // The script reads requests and answers none of them. The loop ends when its input closes, so
  // the script does not outlive the connection.
  write_file(silent, "#!/bin/sh\nwhile read request; do :; done\n");
  fs::permissions(silent, fs::perms::owner_all);
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (server.client_bin().string() + ":" + saved_path).c_str(), 1);
  const auto opened = desktop::Remote::open(desktop::Machine{SshServer::host(), silent.string()},
                                            desktop::Prompts::Never, std::chrono::seconds(1));
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().starts_with("服务器 zenvra-test 在 1 秒内没有回答。请在终端里运行 ssh zenvra-test "
                                         "zenvra-connect --version，看看登录时是否在等待输入。"))
      << opened.error();
}

TEST_F(RemoteMachine, AServerWhoseHostKeyChangedIsRefused) {
  SshServer server = start_server();
  // A first successful connection shows that the server and its recorded key work, so the refusal
  // that follows can be put down to the changed key.
  ASSERT_EQ(on_desk(server, with_host({"status", "--json"})).exit_status, 0);
  server.change_host_key();
  const Finished refused = on_desk(server, with_host({"status"}));
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("服务器 zenvra-test 的主机密钥与 known_hosts 中记录的不同，连接已被拒绝"),
            std::string::npos)
      << refused.err;
  // ssh's own words come beneath.
  EXPECT_NE(refused.err.find("\nssh 的输出：\n"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Host key verification failed."), std::string::npos) << refused.err;
}

TEST_F(RemoteMachine, APortNobodyListensOnIsAConnectionRefused) {
  const SshServer server = start_server();
  const std::string nobody = "ssh://" + server.user() + "@127.0.0.1:1";
  const Finished refused = on_desk(server, {"status", "--host", nobody});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(refused.err.starts_with("服务器 " + nobody + " 拒绝了连接：SSH 服务没有运行，或者端口不对。\nssh 的输出：\n"))
      << refused.err;
  EXPECT_NE(refused.err.find("Connection refused"), std::string::npos) << refused.err;
}

// One kind of program that may be found at the remote path, with the start of the message it must
// lead to. The name is also its file name, and two of the names contain spaces, so the path must
// reach the server's shell as one word.
struct ServerProgram {
  const char* name;
  // Not a shell script but the single line the program prints as its answer. It is placed between
  // single quotes, so it must not contain one.
  std::string script;  // empty: no program at that path
  std::string message;
};

TEST_F(RemoteMachine, AServerWithoutTheProgramOrWithAnotherProtocolSaysWhatToDo) {
  const SshServer server = start_server();
  const std::vector<ServerProgram> programs{
      {"missing", "",
       "服务器 zenvra-test 上找不到可以运行的 zenvra-connect。请在服务器上安装终端版软件包 zenvra-connect（不需要桌面组件），"
       "或用 --remote-program 指定它在服务器上的路径。"},
      {"older", R"({"id":0,"ok":{"program":"zenvra-connect","version":"0.0.9","protocol":0}})",
       "服务器上的 zenvra-connect 版本为 0.0.9，需要 0.1.0 或更新的版本。"},
      {"before hello", R"({"id":0,"error":"未知的命令：hello。"})",
       "服务器上的 zenvra-connect 版本太旧，需要 0.1.0 或更新的版本。"},
      {"newer", R"({"id":0,"ok":{"program":"zenvra-connect","version":"9.0.0","protocol":9}})",
       "服务器上的 zenvra-connect 版本为 9.0.0，比本机的 0.1.0 新：请把本机的 zenvra-connect 也更新到 9.0.0 或更新的版本。"},
      {"another program", "hello there", "服务器 zenvra-test 上运行的 " + (root / "server/programs/another program").string() +
                                             " 没有按 zenvra-connect 的协议回答。"},
  };
  for (const ServerProgram& program : programs) {
    const fs::path path = root / "server" / "programs" / program.name;
    if (!program.script.empty()) {
      // The program takes one request and prints a banner before its answer, as a login script
      // might. The expected messages quote the version from the second line, so the client has to
      // get past the banner to find it.
      write_file(path, "#!/bin/sh\nread request\necho 'login banner'\necho '" + program.script + "'\n");
      fs::permissions(path, fs::perms::owner_all);
    }
    const Finished refused =
        on_desk(server, {"status", "--host", SshServer::host(), "--remote-program", path.string()});
    EXPECT_EQ(refused.exit_status, 1) << program.name;
    // Only the beginning is compared, which leaves room for ssh's own output after the message.
    EXPECT_TRUE(refused.err.starts_with(program.message)) << program.name << ": " << refused.err;
  }
}

}  // namespace
}  // namespace zenvra::e2e
