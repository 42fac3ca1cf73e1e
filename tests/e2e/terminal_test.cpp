// Black-box runs of the built program's terminal commands: a real child process with a fresh
// home, an empty PATH directory, a real relay on 127.0.0.1, and the --stdio front end of the
// same program as the reference for every --json record. The interactive paths run on a real
// pseudo-terminal.

#include "desktop/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.hpp"

#include "platform/json.hpp"
#include "secrets.hpp"
#include "storage.hpp"
#include "support/child.hpp"
#include "support/fixtures.hpp"
#include "support/relay_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/text.hpp"

namespace zenvra::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Finished;
using testing::parse_json;
using testing::program_path;
using testing::read_text;
using testing::replace_all;
using testing::run_to_end;
using testing::snapshot;
using testing::TempHome;
using testing::Tree;
using testing::without_own_directory;
using testing::write_file;
using zenvra::testing::RelayFixture;
using zenvra::testing::ScriptedResponse;

constexpr const char* kApiKey = "sk-zen-term-5f19c2d84e7a";
constexpr std::chrono::seconds kOutputLimit{90};
const fs::path kFixtures = testing::fixture_path("e2e");

// A home of its own with the client files of a fixture, and the program run in it.
struct Home {
  fs::path home;
  fs::path bin;

  [[nodiscard]] std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> variables = testing::base_environment(home);
    for (std::string& entry : variables) {
      if (entry.starts_with("PATH=")) entry = "PATH=" + bin.string();
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
  }

  [[nodiscard]] Finished run(std::vector<std::string> arguments, const std::vector<std::string>& extra = {},
                             const std::string& input = "") const {
    arguments.insert(arguments.begin(), program_path().string());
    return run_to_end(arguments, environment(extra), input);
  }

  // A discovery and then one more request, made from the discovery's record, through one --stdio
  // run: the answer to that request.
  template <class FollowUp>
  [[nodiscard]] json::Value stdio_after_discovery(const std::string& client, const std::string& url,
                                                  FollowUp follow_up) const {
    using testing::Pipe;
    Pipe in = Pipe::open();
    Pipe out = Pipe::open();
    testing::SpawnActions actions;
    actions.dup_to(in.read.get(), 0);
    actions.dup_to(out.write.get(), 1);
    actions.open_null(2, O_WRONLY);
    const pid_t pid = testing::spawn({program_path().string(), "--stdio"}, environment(), actions, false);
    in.read.reset();
    out.write.reset();
    std::string pending;
    const auto exchange = [&](const json::Value& request) {
      const std::string line = json::dump_compact(request) + "\n";
      if (::write(in.write.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("cannot write to the program");
      }
      const auto deadline = Clock::now() + kOutputLimit;
      while (pending.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd ready{out.read.get(), POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(out.read.get(), buffer, sizeof buffer);
        if (count <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(count));
      }
      const std::size_t end = pending.find('\n');
      if (end == std::string::npos) throw std::runtime_error("no answer from --stdio");
      json::Value answer = parse_json(pending.substr(0, end));
      pending.erase(0, end + 1);
      return answer;
    };
    json::Value discovery = parse_json(R"({"id":1,"command":"discover_models","args":{"input":{}}})");
    discovery["args"]["input"]["client"] = client;
    discovery["args"]["input"]["apiKey"] = kApiKey;
    discovery["args"]["input"]["baseUrl"] = url;
    const json::Value found = exchange(discovery);
    const json::Value answer = exchange(follow_up(found.at("ok").at("discoveryId")));
    in.write.reset();
    testing::wait_for_exit(pid);
    return answer;
  }

  // A discovery and then an import of its session through one --stdio run: the import's answer.
  [[nodiscard]] json::Value stdio_import(const std::string& client, const std::string& url,
                                         const std::vector<std::string>& selected) const {
    return stdio_after_discovery(client, url, [&](const json::Value& discovery_id) {
      json::Value import = parse_json(R"({"id":2,"command":"import_config","args":{"input":{}}})");
      import["args"]["input"]["discoveryId"] = discovery_id;
      json::Value ids = json::Value::array();
      for (const std::string& id : selected) ids.push_back(id);
      import["args"]["input"]["selectedModels"] = ids;
      import["args"]["input"]["defaultModel"] = selected.front();
      return import;
    });
  }

  // The same for a check of one model: the check_model answer.
  [[nodiscard]] json::Value stdio_check(const std::string& client, const std::string& url,
                                        const std::string& model) const {
    return stdio_after_discovery(client, url, [&](const json::Value& discovery_id) {
      json::Value check = parse_json(R"({"id":2,"command":"check_model","args":{}})");
      check["args"]["discoveryId"] = discovery_id;
      check["args"]["model"] = model;
      return check;
    });
  }

  // Requests through --stdio, one per line; the answer lines.
  [[nodiscard]] json::Value stdio(const std::string& lines) const {
    const Finished done = run({"--stdio"}, {}, lines);
    json::Value answers = json::Value::array();
    std::size_t start = 0;
    for (std::size_t end = done.out.find('\n'); end != std::string::npos; end = done.out.find('\n', start)) {
      answers.push_back(parse_json(done.out.substr(start, end - start)));
      start = end + 1;
    }
    return answers;
  }
};

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path())) GTEST_SKIP() << "the executable is not built";
    for (const char* place : {"/usr/local/bin/claude", "/usr/local/bin/codex", "/opt/homebrew/bin/claude",
                              "/opt/homebrew/bin/codex", "/Applications", "/Library/Managed Preferences"}) {
      if (fs::exists(place)) GTEST_SKIP() << place << " exists on this machine; client detection is not hermetic";
    }
    relay.respond_with(ScriptedResponse::json(read_text(kFixtures / "relay-models.json")));
    write_file(root / "key.txt", std::string("  ") + kApiKey + "\n");
  }

  Home make_home(const std::string& name, const std::string& fixture = "") const {
    Home made{root / name / "home", root / name / "bin"};
    fs::create_directories(made.home);
    fs::create_directories(made.bin);
    if (!fixture.empty()) fs::copy(kFixtures / fixture / "before", made.home, fs::copy_options::recursive);
    return made;
  }

  [[nodiscard]] std::string key_file() const { return (root / "key.txt").string(); }

  // The key never shows, whatever the program printed.
  static void expect_no_key(const Finished& done) {
    EXPECT_EQ(done.out.find(kApiKey), std::string::npos) << done.out;
    EXPECT_EQ(done.err.find(kApiKey), std::string::npos) << done.err;
  }

  // The requests that reached the relay with this method and path, e.g. "POST /v1/messages".
  [[nodiscard]] std::size_t requests_to(const std::string& method_and_path) const {
    std::size_t count = 0;
    for (const auto& request : relay.requests()) {
      if (request.request_line.starts_with(method_and_path + " ")) ++count;
    }
    return count;
  }

  const TempHome temp;
  const fs::path root = temp.root();
  RelayFixture relay;
};

// ---------------------------------------------------------------------------------------------
// status and models

TEST_F(Terminal, StatusJsonIsTheRecordOfAppStatus) {
  const Home home = make_home("a", "codex");
  const Finished done = home.run({"status", "--json"});
  ASSERT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(done.err, "");
  const json::Value reference = home.stdio(R"({"id":1,"command":"app_status"})" "\n");
  EXPECT_EQ(json::dump_compact(parse_json(done.out)), json::dump_compact(reference.at(0).at("ok")));

  // The human table names every client, and nothing is written by looking.
  const Finished table = home.run({"status"});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  for (const char* client : {"codex-desktop", "codex", "claude-desktop", "claude", "claude-vscode"}) {
    EXPECT_NE(table.out.find(client), std::string::npos) << client;
  }
  EXPECT_FALSE(fs::exists(home.home / ".zenvra-connect"));
}

TEST_F(Terminal, ModelsJsonIsTheDiscoveryResponseAndTheKeyComesFromFileStdinOrEnvironment) {
  const Home home = make_home("a");
  const json::Value reference = home.stdio(
      R"({"id":1,"command":"discover_models","args":{"input":{"client":"codex","apiKey":")" + std::string(kApiKey) +
      R"(","baseUrl":")" + relay.url() + R"("}}})" "\n");
  json::Value expected = reference.at(0).at("ok");
  expected.erase("discoveryId");

  struct KeySource {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string input;
  };
  const std::vector<KeySource> sources{
      {"file", {"--key-file", key_file()}, {}, ""},
      {"stdin", {"--key-file", "-"}, {}, std::string(kApiKey) + "\n"},
      {"environment", {}, {std::string("ZENVRA_API_KEY=") + kApiKey}, ""},
  };
  for (const KeySource& source : sources) {
    std::vector<std::string> arguments{"models", "--client", "codex", "--base-url", relay.url(), "--json"};
    arguments.insert(arguments.end(), source.arguments.begin(), source.arguments.end());
    const Finished done = home.run(arguments, source.environment, source.input);
    ASSERT_EQ(done.exit_status, 0) << source.name << ": " << done.err;
    json::Value record = parse_json(done.out);
    EXPECT_TRUE(record.at("discoveryId").is_string()) << source.name;
    record.erase("discoveryId");
    EXPECT_EQ(json::dump_compact(record), json::dump_compact(expected)) << source.name;
    expect_no_key(done);
  }
  // The relay saw the trimmed key each time.
  for (const auto& request : relay.requests()) {
    EXPECT_EQ(request.header("Authorization").value_or(""), std::string("Bearer ") + kApiKey);
  }
  EXPECT_FALSE(fs::exists(home.home / ".zenvra-connect"));
}

TEST_F(Terminal, BidiControlsAndZeroWidthCharactersFromTheRelayNeverReachTheScreenOrTheFiles) {
  const Home home = make_home("a", "claude");
  relay.respond_with(ScriptedResponse::json(
      R"({"data":[{"id":"claude-sonnet-4-5","display_name":"Claude \u202eSonnet\u202c \u2066x\u2069"},)"
      R"({"id":"evil\u202e5-tenno","name":"mirrored"},{"id":"evil\u200bhidden"},{"id":"evil\u2067isolated\u2069"}]})"));
  const auto expect_shown_not_hidden = [](const std::string& text) {
    for (const char* hidden : {"\u202e", "\u202c", "\u2066", "\u2067", "\u2069", "\u200b"}) {
      EXPECT_EQ(text.find(hidden), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
  };

  const Finished listed =
      home.run({"models", "--client", "claude", "--base-url", relay.url(), "--key-file", key_file()});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Claude <U+202E>Sonnet<U+202C> <U+2066>x<U+2069>"), std::string::npos) << listed.out;
  expect_shown_not_hidden(listed.out);

  const Tree before = snapshot(home.home);
  const Finished refused = home.run({"import", "--client", "claude", "--base-url", relay.url(), "--key-file",
                                     key_file(), "--models", "evil\u202e5-tenno", "--yes"});
  EXPECT_NE(refused.exit_status, 0);
  EXPECT_EQ(snapshot(home.home), before);

  const Finished imported = home.run({"import", "--client", "claude", "--base-url", relay.url(), "--key-file",
                                      key_file(), "--models", "claude-sonnet-4-5", "--yes"});
  EXPECT_EQ(imported.exit_status, 0) << imported.err;
  expect_shown_not_hidden(imported.out + imported.err + read_text(home.home / ".claude/settings.json"));
}

// ---------------------------------------------------------------------------------------------
// Exit statuses and the key's ways in

struct Refusal {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string message_part;
};

TEST_F(Terminal, UsageErrorsEndWithTwoAndFailuresWithOneNeverRepeatingTheKey) {
  const Home home = make_home("a");
  const std::string url = relay.url();
  const std::vector<Refusal> refusals{
      {"key as a value", {"models", "--client", "claude", "--api-key", kApiKey}, 2, "--key-file"},
      {"key as an option's value", {"models", "--client", "claude", std::string("--base-url=") + kApiKey}, 2,
       "ZENVRA_API_KEY"},
      {"key left over", {"models", "--client", "claude", "zk9QnT3vLw5mB8xR2cY7pH4s"}, 2, "--key-file"},
      {"model id left over", {"models", "--client", "claude", "claude-sonnet-4-5-20250929"}, 2,
       "无法识别的参数：claude-sonnet-4-5-20250929"},
      {"unknown client", {"models", "--client", "cursor", "--key-file", key_file()}, 2, "cursor"},
      {"no client", {"import", "--key-file", key_file()}, 2, "--client"},
      {"no key and no terminal", {"models", "--client", "claude", "--base-url", url}, 2, "ZENVRA_API_KEY"},
      {"no selection and no terminal", {"import", "--client", "claude", "--base-url", url, "--key-file", key_file()},
       2, "--models"},
      {"no confirmation possible",
       {"import", "--client", "claude", "--base-url", url, "--key-file", key_file(), "--models", "gpt-5.1"}, 2,
       "--yes"},
      {"a model the relay did not list",
       {"import", "--client", "claude", "--base-url", url, "--key-file", key_file(), "--models", "nope", "--yes"}, 1,
       "所选模型不在本次密钥返回的目录中，或存在重复选择。请重新获取模型。"},
      {"nothing to restore", {"restore", "--client", "claude", "--yes"}, 1, "claude"},
      {"only a comma for model ids",
       {"import", "--client", "claude", "--base-url", url, "--key-file", key_file(), "--models", ",", "--yes"},
       2,
       "--models 中有空的模型 ID"},
      {"an empty id among the models",
       {"import", "--client", "claude", "--base-url", url, "--key-file", key_file(), "--models", "gpt-5.1,,x", "--yes"},
       2,
       "--models 中有空的模型 ID"},
      {"an empty default",
       {"import", "--client", "claude", "--base-url", url, "--key-file", key_file(), "--models", "gpt-5.1", "--default",
        "", "--yes"},
       2,
       "--default"},
      {"an empty model to check",
       {"check", "--client", "claude", "--base-url", url, "--key-file", key_file(), "--model", ""},
       2,
       "--model"},
  };
  for (const Refusal& refusal : refusals) {
    const Finished done = home.run(refusal.arguments);
    EXPECT_EQ(done.exit_status, refusal.status) << refusal.name << ": " << done.err;
    EXPECT_NE(done.err.find(refusal.message_part), std::string::npos) << refusal.name << ": " << done.err;
    EXPECT_EQ(done.out, "") << refusal.name;
    expect_no_key(done);
  }
  EXPECT_EQ(snapshot(home.home), Tree{});

  // The relay's refusal is the backend's message, exit 1.
  relay.enqueue(ScriptedResponse::json(R"({"error":"invalid key"})", 401));
  const Finished refused = home.run({"models", "--client", "claude", "--base-url", url, "--key-file", key_file()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "密钥未通过验证，请检查是否复制完整。\n");
}

// Runs the program with a shell's redirections, for the places only a path can name.
Finished run_redirected(const Home& home, const std::vector<std::string>& arguments, const std::string& redirections) {
  std::vector<std::string> command{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirections, program_path().string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_to_end(command, home.environment());
}

// The program with standard input on a pipe that never ends: it is fed until it stops reading.
Finished run_with_endless_input(const Home& home, std::vector<std::string> arguments) {
  using testing::Pipe;
  arguments.insert(arguments.begin(), program_path().string());
  Pipe in = Pipe::open();
  Pipe out = Pipe::open();
  Pipe err = Pipe::open();
  testing::SpawnActions actions;
  actions.dup_to(in.read.get(), 0);
  actions.dup_to(out.write.get(), 1);
  actions.dup_to(err.write.get(), 2);
  const pid_t pid = testing::spawn(arguments, home.environment(), actions, false);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  const std::string chunk(65536, 'k');
  Finished finished;
  const auto deadline = Clock::now() + kOutputLimit;
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
    if (::poll(fds, 3, 1000) <= 0) continue;
    if (fds[2].revents != 0 && ::write(in.write.get(), chunk.data(), chunk.size()) < 0 && errno != EAGAIN) {
      in.write.reset();
    }
    for (int index = 0; index < 2; ++index) {
      if (fds[index].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(fds[index].fd, buffer, sizeof buffer);
      if (count > 0) {
        (index == 0 ? finished.out : finished.err).append(buffer, static_cast<std::size_t>(count));
      } else {
        (index == 0 ? out.read : err.read).reset();
      }
    }
  }
  finished.exit_status = testing::wait_for_exit(pid);
  return finished;
}

TEST_F(Terminal, AKeySourceThatHoldsNoKeyIsRefusedForWhatItIsBeforeAnyRequest) {
  const Home home = make_home("a");
  const fs::path directory = root / "keys";
  fs::create_directories(directory);
  write_file(root / "long.key", std::string(10240, 'k'));
  write_file(root / "huge.key", std::string(70000, 'k'));
  write_file(root / "latin1.key", "sk-caf\xe9-5f19c2d84e7a\n");
  write_file(root / "blank.key", " \n\t\n");
  const std::vector<std::string> models{"models", "--client", "claude", "--base-url", relay.url()};
  struct Source {
    const char* name;
    std::vector<std::string> arguments;
    std::string redirections;
    std::string message;
  };
  const std::vector<Source> sources{
      {"a directory", {"--key-file", directory.string()}, "", "密钥文件是一个目录：" + directory.string() + "。"},
      {"a device", {"--key-file", "/dev/zero"}, "", "密钥文件不是普通文件、管道或终端，不能从中读取密钥：/dev/zero。"},
      {"a device on standard input",
       {"--key-file", "-"},
       "< /dev/zero",
       "密钥文件不是普通文件、管道或终端，不能从中读取密钥：标准输入（--key-file -）。"},
      {"a directory on standard input", {"--key-file", "-"}, "< /", "密钥文件是一个目录：标准输入（--key-file -）。"},
      {"a missing file",
       {"--key-file", (root / "missing.key").string()},
       "",
       "无法读取密钥文件（文件不存在）：" + (root / "missing.key").string() + "。"},
      {"more than a key file holds",
       {"--key-file", (root / "huge.key").string()},
       "",
       "密钥文件过大，不像是 API 密钥：" + (root / "huge.key").string() + "。"},
      {"only white space",
       {"--key-file", (root / "blank.key").string()},
       "",
       "密钥文件是空的：" + (root / "blank.key").string() + "。"},
      {"a 10 KB key without a space",
       {"--key-file", (root / "long.key").string()},
       "",
       "API 密钥过长：密钥最多 4096 字节，请检查是否多复制了其他内容。"},
      {"a key that is not UTF-8",
       {"--key-file", (root / "latin1.key").string()},
       "",
       "API 密钥含有不是 UTF-8 的字节，请检查密钥的来源（例如密钥文件的编码）。"},
  };
  for (const Source& source : sources) {
    std::vector<std::string> arguments = models;
    arguments.insert(arguments.end(), source.arguments.begin(), source.arguments.end());
    const Finished done = run_redirected(home, arguments, source.redirections);
    EXPECT_EQ(done.exit_status, 1) << source.name << ": " << done.err;
    EXPECT_EQ(done.err, source.message + "\n") << source.name;
    EXPECT_EQ(done.out, "") << source.name;
  }
  EXPECT_TRUE(relay.requests().empty());
  EXPECT_EQ(snapshot(home.home), Tree{});
}

TEST_F(Terminal, AnEndlessStandardInputIsReadOnlyUpToTheKeyFileLimit) {
  const Home home = make_home("a");
  const Finished done =
      run_with_endless_input(home, {"models", "--client", "claude", "--base-url", relay.url(), "--key-file", "-"});
  EXPECT_EQ(done.exit_status, 1) << done.err;
  EXPECT_EQ(done.err, "密钥文件过大，不像是 API 密钥：标准输入（--key-file -）。\n");
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(Terminal, AKeyFileMayBeANamedPipeWhoseWriterComesLater) {
  const Home home = make_home("a");
  const fs::path fifo = root / "key.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] {
    const testing::Fd end(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    const std::string key = std::string(kApiKey) + "\n";
    if (end.get() >= 0) (void)!::write(end.get(), key.data(), key.size());
  });
  const Finished done =
      home.run({"models", "--client", "claude", "--base-url", relay.url(), "--key-file", fifo.string(), "--json"});
  // A program that never opened the pipe leaves the writer waiting: a reader of our own lets it go.
  const testing::Fd release(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  writer.join();
  ASSERT_EQ(done.exit_status, 0) << done.err;
  EXPECT_TRUE(parse_json(done.out).at("models").is_array());
  ASSERT_EQ(relay.requests().size(), 1U);
  EXPECT_EQ(relay.requests().front().header("Authorization").value_or(""), std::string("Bearer ") + kApiKey);
}

TEST_F(Terminal, OutputThatCannotBeWrittenEndsWithOne) {
  const Home home = make_home("a");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"status", "--json"}, std::vector<std::string>{"status"},
        std::vector<std::string>{"--help"}}) {
    const Finished full = run_redirected(home, arguments, "> /dev/full");
    EXPECT_EQ(full.exit_status, 1) << arguments.front() << ": " << full.err;
    EXPECT_NE(full.err.find("无法写出标准输出"), std::string::npos) << full.err;
  }

  // A reader that went away: the program says so and ends with 1 instead of dying of SIGPIPE.
  // The child starts with the signal's default action, whatever this test process set.
  testing::Pipe out = testing::Pipe::open();
  testing::Pipe err = testing::Pipe::open();
  out.read.reset();
  const std::vector<std::string> arguments{program_path().string(), "status", "--json"};
  const std::vector<std::string> environment = home.environment();
  std::vector<char*> argv = testing::c_strings(arguments);
  std::vector<char*> envp = testing::c_strings(environment);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(out.write.get(), 1);
    ::dup2(err.write.get(), 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  out.write.reset();
  err.write.reset();
  std::string shown;
  char buffer[4096];
  for (ssize_t count; (count = ::read(err.read.get(), buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_EQ(testing::wait_for_exit(pid), 1) << shown;
  EXPECT_NE(shown.find("无法写出标准输出"), std::string::npos) << shown;

  // With --json the check's report goes to standard error; lost there, the run did not do its job.
  relay.respond_on("/v1/messages", ScriptedResponse::messages_reply("claude-opus-4-1"));
  const Finished unseen = run_redirected(home,
                                         {"import", "--client", "claude", "--base-url", relay.url(), "--key-file",
                                          key_file(), "--models", "claude-opus-4-1", "--check", "--dry-run", "--json"},
                                         "2> /dev/full");
  EXPECT_EQ(unseen.exit_status, 1);
  EXPECT_TRUE(parse_json(unseen.out).is_object());
}

TEST_F(Terminal, EveryJsonFailureIsTheErrorRecordWithTheMessageAndTheStatus) {
  const Home home = make_home("a");
  const std::string url = relay.url();
  const std::vector<Refusal> refusals{
      {"no key and no terminal", {"models", "--client", "claude", "--base-url", url, "--json"}, 2, "ZENVRA_API_KEY"},
      {"an option the command does not have", {"status", "--json", "--bogus"}, 2, "--bogus"},
      {"a key file that is a directory",
       {"models", "--client", "claude", "--base-url", url, "--key-file", root.string(), "--json"},
       1,
       "目录"},
      {"a model the relay did not list",
       {"import", "--client", "claude", "--base-url", url, "--key-file", key_file(), "--models", "nope", "--yes",
        "--json"},
       1,
       "所选模型不在本次密钥返回的目录中"},
      {"nothing to restore", {"restore", "--client", "claude", "--yes", "--json"}, 1, "claude"},
  };
  for (const Refusal& refusal : refusals) {
    const Finished done = home.run(refusal.arguments);
    EXPECT_EQ(done.exit_status, refusal.status) << refusal.name << ": " << done.err;
    ASSERT_FALSE(done.err.empty()) << refusal.name;
    EXPECT_NE(done.err.find(refusal.message_part), std::string::npos) << refusal.name << ": " << done.err;
    const json::Value record = parse_json(done.out);
    EXPECT_EQ(
        json::dump_compact(record),
        json::dump_compact(desktop::FailureRecord{done.err.substr(0, done.err.size() - 1), refusal.status}.to_json()))
        << refusal.name;
    EXPECT_EQ(record.at("error"), done.err.substr(0, done.err.size() - 1)) << refusal.name;
    EXPECT_EQ(record.at("status"), refusal.status) << refusal.name;
  }
}

TEST_F(Terminal, AnImportWhileAnotherHoldsTheWriteLockGivesTheLockMessage) {
  const Home home = make_home("a", "claude");
  fs::create_directories(home.home / ".zenvra-connect");
  const testing::Fd lock(
      ::open((home.home / ".zenvra-connect" / "write.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  const Tree before = snapshot(home.home);
  const Finished done = home.run({"import", "--client", "claude", "--base-url", relay.url(), "--key-file", key_file(),
                                  "--models", "claude-sonnet-4-5", "--yes"});
  EXPECT_EQ(done.exit_status, 1);
  EXPECT_EQ(done.err, "另一个导入操作正在进行，请稍后重试。\n");
  EXPECT_EQ(snapshot(home.home), before);
}

TEST_F(Terminal, APendingMarkerIsAnInterruptedImportOnlyWhileNobodyHoldsTheWriteLock) {
  const Home home = make_home("a", "claude");
  const fs::path app_dir = home.home / ".zenvra-connect";
  fs::create_directories(app_dir);
  write_file(app_dir / "claude.pending.json", "{}");
  const std::vector<std::string> import = {"import",     "--client", "claude",   "--base-url",        relay.url(),
                                           "--key-file", key_file(), "--models", "claude-sonnet-4-5", "--yes"};
  {
    // Another process in the middle of its import: it holds the lock and its marker is there.
    const testing::Fd lock(::open((app_dir / "write.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    const Finished during = home.run(import);
    EXPECT_EQ(during.exit_status, 1);
    EXPECT_EQ(during.err, "另一个导入操作正在进行，请稍后重试。\n");
  }
  const Finished after = home.run(import);
  EXPECT_EQ(after.exit_status, 1);
  EXPECT_EQ(after.err, "上次导入被中断，请先点击恢复配置。\n");
}

TEST_F(Terminal, ImportsRunningAtOnceEachSucceedMeetTheLockOrFindTheirPreviewOutdated) {
  const Home home = make_home("a", "claude");
  const std::vector<std::string> import = {"import",     "--client", "claude",   "--base-url",        relay.url(),
                                           "--key-file", key_file(), "--models", "claude-sonnet-4-5", "--yes"};
  std::vector<std::future<Finished>> runs;
  for (int run = 0; run < 8; ++run) runs.push_back(std::async(std::launch::async, [&] { return home.run(import); }));
  int succeeded = 0;
  for (auto& run : runs) {
    const Finished done = run.get();
    if (done.exit_status == 0) {
      ++succeeded;
      continue;
    }
    // A run that previewed before another one wrote is told that its preview is out of date: the
    // plan it showed is the only one it may write. Never an interrupted import.
    const std::string outdated = "预览之后文件已被修改：" + (home.home / ".claude" / "settings.json").string() +
                                 "。请重新运行以查看新的改动。\n";
    EXPECT_EQ(done.exit_status, 1);
    EXPECT_TRUE(done.err == "另一个导入操作正在进行，请稍后重试。\n" || done.err == outdated) << done.err;
  }
  EXPECT_GE(succeeded, 1);
  EXPECT_FALSE(fs::exists(home.home / ".zenvra-connect/claude.pending.json"));
}

TEST_F(Terminal, ProbedProgramsGetNoVariableThatHoldsAKey) {
  const Home home = make_home("a");
  for (const char* program : {"claude", "codex"}) {
    const fs::path probe = home.bin / program;
    write_file(probe, "#!/bin/sh\n/usr/bin/env > \"$0.environment\"\necho 2.0.0\n");
    fs::permissions(probe, fs::perms(0755));
  }
  const Finished done =
      home.run({"status"}, {std::string("ZENVRA_API_KEY=") + kApiKey, std::string("ANTHROPIC_AUTH_TOKEN=") + kApiKey,
                            std::string("OPENAI_API_KEY=") + kApiKey});
  EXPECT_EQ(done.exit_status, 0) << done.err;
  expect_no_key(done);
  for (const char* program : {"claude", "codex"}) {
    SCOPED_TRACE(program);
    const std::string environment = read_text(home.bin / (std::string(program) + ".environment"));
    EXPECT_EQ(environment.find(kApiKey), std::string::npos) << environment;
    EXPECT_NE(environment.find("HOME=" + home.home.string() + "\n"), std::string::npos) << environment;
  }
}

// ---------------------------------------------------------------------------------------------
// check, and import --check

struct CheckCase {
  std::string client;
  std::string model;
  std::string path;  // the API the client speaks
  ScriptedResponse reply;
  std::string answered;  // the model the relay says answered
};

class TerminalCheck : public Terminal, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(TerminalCheck, OneRequestThroughTheClientsApiAndJsonIsTheCheckModelAnswer) {
  const CheckCase& c = GetParam();
  const Home home = make_home("a");
  const std::string url = relay.url();
  relay.respond_on(c.path, c.reply);
  const std::vector<std::string> arguments{"check", "--client", c.client, "--base-url", url,
                                           "--key-file", key_file(), "--model", c.model};

  const Finished shown = home.run(arguments);
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_NE(shown.out.find("毫秒"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("回答的模型：" + c.answered + "\n"), std::string::npos) << shown.out;
  expect_no_key(shown);
  EXPECT_EQ(requests_to("POST " + c.path), 1U);
  EXPECT_EQ(requests_to("POST"), 1U);

  std::vector<std::string> with_json = arguments;
  with_json.push_back("--json");
  const Finished printed = home.run(with_json);
  ASSERT_EQ(printed.exit_status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  json::Value record = parse_json(printed.out);
  json::Value reference = home.stdio_check(c.client, url, c.model).at("ok");
  // Only the time taken may differ between two runs.
  for (json::Value* latency : {&record, &reference}) {
    ASSERT_TRUE(latency->at("latencyMs").is_number_integer()) << json::dump_compact(*latency);
    latency->erase("latencyMs");
  }
  EXPECT_EQ(json::dump_compact(record), json::dump_compact(reference));
  EXPECT_EQ(record.at("model"), c.answered);
  EXPECT_EQ(requests_to("POST " + c.path), 3U);
  EXPECT_FALSE(fs::exists(home.home / ".zenvra-connect"));
}

INSTANTIATE_TEST_SUITE_P(
    Apis, TerminalCheck,
    ::testing::Values(CheckCase{"claude", "claude-opus-4-1", "/v1/messages",
                                ScriptedResponse::messages_reply("claude-opus-4-1-20250805"), "claude-opus-4-1-20250805"},
                      CheckCase{"codex-desktop", "gpt-5.1", "/v1/responses", ScriptedResponse::responses_reply("gpt-5.1"),
                                "gpt-5.1"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return replace_all(info.param.client, "-", "_"); });

TEST_F(Terminal, ARefusedCheckIsTheBackendsMessageWithoutTheKeyTheRelayEchoed) {
  const Home home = make_home("a");
  relay.respond_on("/v1/messages",
                   ScriptedResponse::json(std::string(R"({"error":{"type":"authentication_error","message":"bad key )") +
                                              kApiKey + R"("}})",
                                          401));
  for (const bool json_record : {false, true}) {
    std::vector<std::string> arguments{"check", "--client", "claude-vscode", "--base-url", relay.url(),
                                       "--key-file", key_file(), "--model", "claude-haiku-4-5"};
    if (json_record) arguments.push_back("--json");
    const Finished done = home.run(arguments);
    const std::string message = "中转站拒绝了此密钥（HTTP 401），请检查密钥是否完整、有效。中转站回复：bad key ***";
    EXPECT_EQ(done.exit_status, 1);
    EXPECT_EQ(done.out, json_record ? json::dump_pretty(desktop::FailureRecord{message, 1}.to_json(), "  ") + "\n"
                                    : std::string());
    EXPECT_EQ(done.err, message + "\n");
    expect_no_key(done);
  }
  EXPECT_EQ(requests_to("POST"), 2U);

  // A model the relay did not list is refused before anything is sent.
  const Finished unknown = home.run({"check", "--client", "claude", "--base-url", relay.url(), "--key-file",
                                     key_file(), "--model", "claude-nope"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.err, "要测试的模型不在本次密钥返回的目录中，请重新获取模型。\n");
  EXPECT_EQ(requests_to("POST"), 2U);
  EXPECT_EQ(snapshot(home.home), Tree{});
}

TEST_F(Terminal, ACheckAnsweredByAnotherModelIsAWarningNotASuccess) {
  const Home home = make_home("a", "claude");
  relay.respond_on("/v1/messages", ScriptedResponse::messages_reply("claude-haiku-4-5"));
  const std::string warning = "! 中转站用 claude-haiku-4-5 回答了对 claude-opus-4-1 的请求";
  const std::vector<std::string> check{"check",      "--client", "claude",  "--base-url",     relay.url(),
                                       "--key-file", key_file(), "--model", "claude-opus-4-1"};
  const Finished shown = home.run(check);
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_NE(shown.out.find(warning), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("✓"), std::string::npos) << shown.out;

  std::vector<std::string> with_json = check;
  with_json.push_back("--json");
  const Finished printed = home.run(with_json);
  ASSERT_EQ(printed.exit_status, 0) << printed.err;
  EXPECT_EQ(parse_json(printed.out).at("model"), "claude-haiku-4-5");

  const Finished imported = home.run({"import", "--client", "claude", "--base-url", relay.url(), "--key-file",
                                      key_file(), "--models", "claude-opus-4-1", "--check", "--dry-run"});
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  EXPECT_NE(imported.out.find(warning), std::string::npos) << imported.out;
  EXPECT_EQ(imported.out.find("✓"), std::string::npos) << imported.out;
}

TEST_F(Terminal, ImportWithCheckWritesNothingWhenTheDefaultModelFailsAndImportsWhenItAnswers) {
  const Home home = make_home("a", "codex");
  const Tree original = snapshot(home.home);
  const std::string url = relay.url();
  relay.respond_on("/v1/responses",
                   ScriptedResponse::json(R"({"error":{"message":"The model `gpt-5.1` does not exist","code":"model_not_found"}})",
                                          404));
  const std::vector<std::string> arguments{"import",   "--client",    "codex", "--base-url", url, "--key-file",
                                           key_file(), "--models", "claude-sonnet-4-5,gpt-5.1", "--default", "gpt-5.1",
                                           "--check",  "--yes",       "--json"};
  const Finished refused = home.run(arguments);
  const std::string message =
      "中转站不接受模型 gpt-5.1，请换一个默认模型。中转站回复：The model `gpt-5.1` does not exist";
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(json::dump_compact(parse_json(refused.out)),
            json::dump_compact(desktop::FailureRecord{message, 1}.to_json()));
  EXPECT_EQ(refused.err, message + "\n");
  expect_no_key(refused);
  EXPECT_EQ(requests_to("POST /v1/responses"), 1U);
  EXPECT_EQ(snapshot(home.home), original);
  EXPECT_FALSE(fs::exists(home.home / ".zenvra-connect"));

  // A run that could not be confirmed is refused before the check costs anything.
  std::vector<std::string> unconfirmed(arguments.begin(), arguments.end() - 2);
  const Finished misused = home.run(unconfirmed);
  EXPECT_EQ(misused.exit_status, 2) << misused.err;
  EXPECT_EQ(requests_to("POST /v1/responses"), 1U);

  // Once the model answers, the import goes ahead and standard output still holds only its record.
  relay.respond_on("/v1/responses", ScriptedResponse::responses_reply("gpt-5.1"));
  const Finished imported = home.run(arguments);
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  EXPECT_EQ(parse_json(imported.out).at("model"), "gpt-5.1");
  EXPECT_NE(imported.err.find("毫秒"), std::string::npos) << imported.err;
  expect_no_key(imported);
  EXPECT_EQ(requests_to("POST /v1/responses"), 2U);
  EXPECT_NE(snapshot(home.home), original);
}

// ---------------------------------------------------------------------------------------------
// import and restore, per client, against --stdio doing the same work

struct ImportCase {
  std::string client;
  std::string fixture;
  std::string models;  // as given to --models
  std::vector<std::string> selected;
};

// The sections of a unified diff, by the file they change.
std::map<std::string, std::string> diff_sections(const std::string& diff) {
  std::map<std::string, std::string> sections;
  std::string current;
  std::size_t start = 0;
  while (start < diff.size()) {
    std::size_t end = diff.find('\n', start);
    end = end == std::string::npos ? diff.size() : end + 1;
    const std::string line = diff.substr(start, end - start);
    if (line.starts_with("+++ ")) current = line.substr(4, line.size() - 5);
    if (!line.starts_with("--- ") || !current.empty()) sections[current] += line;
    if (line.starts_with("--- ")) {
      current.clear();
      sections["--- pending"] = line;
    } else if (line.starts_with("+++ ")) {
      sections[current] = sections["--- pending"] + sections[current];
    }
    start = end;
  }
  sections.erase("--- pending");
  return sections;
}

class TerminalImport : public Terminal, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(TerminalImport, DryRunWritesNothingAndItsDiffGivesWhatTheImportWritesThenRestoreUndoesIt) {
  const ImportCase& c = GetParam();
  const Home reference = make_home("stdio", c.fixture);
  const Home home = make_home("terminal", c.fixture);
  const Tree original = snapshot(home.home);
  const std::string url = relay.url();
  const std::vector<std::string> common{"--client", c.client, "--base-url", url, "--key-file", key_file(),
                                        "--models", c.models};

  // --dry-run: nothing at all is left behind, not even the program's directory.
  std::vector<std::string> dry{"import"};
  dry.insert(dry.end(), common.begin(), common.end());
  dry.push_back("--dry-run");
  const Finished preview = home.run(dry);
  ASSERT_EQ(preview.exit_status, 0) << preview.err;
  expect_no_key(preview);
  EXPECT_EQ(snapshot(home.home), original);
  EXPECT_FALSE(fs::exists(home.home / ".zenvra-connect"));

  std::vector<std::string> dry_json = dry;
  dry_json.push_back("--json");
  const Finished planned = home.run(dry_json);
  ASSERT_EQ(planned.exit_status, 0) << planned.err;
  EXPECT_EQ(snapshot(home.home), original);

  // The real import.
  std::vector<std::string> real{"import"};
  real.insert(real.end(), common.begin(), common.end());
  real.push_back("--yes");
  real.push_back("--json");
  const Finished imported = home.run(real);
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  expect_no_key(imported);
  const json::Value result = parse_json(imported.out);
  EXPECT_EQ(result.at("changed"), true);
  // The preview's record is the import's, down to "changed".
  EXPECT_EQ(json::dump_compact(parse_json(planned.out)), json::dump_compact(result));

  // --stdio doing the same in the reference home answers the same record and writes the same files.
  const json::Value stdio_answer = reference.stdio_import(c.client, url, c.selected);
  ASSERT_TRUE(stdio_answer.contains("ok")) << json::dump_compact(stdio_answer);
  EXPECT_EQ(replace_all(json::dump_compact(result), home.home.string(), reference.home.string()),
            json::dump_compact(stdio_answer.at("ok")));
  Tree reference_written = without_own_directory(snapshot(reference.home));
  for (auto& [relative, content] : reference_written) {
    content = replace_all(content, reference.home.string(), home.home.string());
  }
  EXPECT_EQ(without_own_directory(snapshot(home.home)), reference_written);
  const Tree written = without_own_directory(snapshot(home.home));

  // Each file of the diff, applied with patch to the file as it was, gives the file as the import
  // wrote it, with the secrets of both masked as the diff shows them.
  const auto sections = diff_sections(preview.out);
  EXPECT_FALSE(sections.empty()) << preview.out;
  for (const auto& [path, section] : sections) {
    const std::string relative = fs::relative(path, home.home).generic_string();
    ASSERT_TRUE(written.contains(relative)) << path;
    const fs::path old_copy = root / "patch-old";
    const fs::path new_copy = root / "patch-new";
    const storage::FileFormat format =
        relative.ends_with(".toml") ? storage::FileFormat::Toml : storage::FileFormat::Json;
    write_file(old_copy, secrets::mask_file(original.contains(relative) ? original.at(relative) : "", format, kApiKey));
    write_file(root / "patch.diff", section);
    const Finished patched = run_to_end({"/usr/bin/patch", "-s", "-o", new_copy.string(), old_copy.string(),
                                         (root / "patch.diff").string()},
                                        {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    ASSERT_EQ(patched.exit_status, 0) << patched.out << patched.err << section;
    EXPECT_EQ(read_text(new_copy), secrets::mask_file(written.at(relative), format, kApiKey)) << relative;
  }
  // Every file the import changed is in the diff.
  for (const auto& [relative, content] : written) {
    if (original.contains(relative) && original.at(relative) == content) continue;
    EXPECT_TRUE(sections.contains((home.home / relative).string())) << relative;
  }

  // Restore: --dry-run shows the point and changes nothing; --json prints the RestorePoint.
  const Tree imported_tree = snapshot(home.home);
  const Finished point = home.run({"restore", "--client", c.client, "--dry-run", "--json"});
  ASSERT_EQ(point.exit_status, 0) << point.err;
  const json::Value points = home.stdio(R"({"id":1,"command":"restore_points"})" "\n");
  bool found = false;
  for (const json::Value& candidate : points.at(0).at("ok")) {
    if (candidate.at("client") == parse_json(point.out).at("client")) {
      EXPECT_EQ(json::dump_compact(candidate), json::dump_compact(parse_json(point.out)));
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(snapshot(home.home), imported_tree);

  const Finished restored = home.run({"restore", "--client", c.client, "--yes", "--json"});
  ASSERT_EQ(restored.exit_status, 0) << restored.err;
  const json::Value restore_result = parse_json(restored.out);
  EXPECT_EQ(restore_result.at("restoredFiles"), parse_json(point.out).at("files").size());
  EXPECT_EQ(restore_result.at("wasPending"), false);
  EXPECT_TRUE(fs::exists(restore_result.at("safetyBackupPath").get<std::string>()));
  EXPECT_EQ(without_own_directory(snapshot(home.home)), original);
}

// ---------------------------------------------------------------------------------------------
// On a terminal: the key prompt, the picker, the confirmation

// The program on a pseudo-terminal (standard input and error), its standard output on a pipe.
class PtyRun {
 public:
  PtyRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    testing::Pipe out = testing::Pipe::open();
    std::vector<char*> argv = testing::c_strings(arguments);
    std::vector<char*> envp = testing::c_strings(environment);
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      ::dup2(out.write.get(), 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    master_ = testing::Fd(master);
    out.write.reset();
    output_ = std::move(out.read);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;
  ~PtyRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      testing::wait_for_exit(pid_);
    }
  }

  // Reads the terminal until `text` has appeared after everything waited for before.
  void wait_for(const std::string& text) {
    const auto deadline = Clock::now() + kOutputLimit;
    for (;;) {
      const std::size_t found = screen_.find(text, seen_);
      if (found != std::string::npos) {
        seen_ = found + text.size();
        return;
      }
      if (Clock::now() > deadline) throw std::runtime_error("never saw \"" + text + "\" in: " + screen_);
      pollfd ready{master_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(master_.get(), buffer, sizeof buffer);
      if (count <= 0) throw std::runtime_error("the terminal closed before \"" + text + "\" in: " + screen_);
      screen_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  void type(const std::string& text) const {
    if (::write(master_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot type");
    }
  }

  [[nodiscard]] std::string command_line() const { return read_text("/proc/" + std::to_string(pid_) + "/cmdline"); }

  // Waits for the end; the exit status, with the rest of both outputs collected.
  int finish() {
    for (char buffer[4096];;) {
      const ssize_t count = ::read(output_.get(), buffer, sizeof buffer);
      if (count <= 0) break;
      stdout_.append(buffer, static_cast<std::size_t>(count));
    }
    const int status = testing::wait_for_exit(pid_);
    pid_ = -1;
    for (char buffer[4096];;) {
      pollfd ready{master_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0) break;
      const ssize_t count = ::read(master_.get(), buffer, sizeof buffer);
      if (count <= 0) break;
      screen_.append(buffer, static_cast<std::size_t>(count));
    }
    return status;
  }

  [[nodiscard]] const std::string& screen() const { return screen_; }
  [[nodiscard]] const std::string& standard_output() const { return stdout_; }

 private:
  pid_t pid_ = -1;
  testing::Fd master_;
  testing::Fd output_;
  std::string screen_;
  std::size_t seen_ = 0;
  std::string stdout_;
};

struct Confirmation {
  const char* answer;
  int status;
  bool writes;
};

class TerminalOnPty : public Terminal, public ::testing::WithParamInterface<Confirmation> {};

TEST_P(TerminalOnPty, TheKeyIsTypedUnseenThePicksReachTheImportAndOnlyYesWrites) {
  const Confirmation& confirmation = GetParam();
  const Home home = make_home("a", "claude");
  const Tree original = snapshot(home.home);
  std::vector<std::string> arguments{program_path().string(), "import", "--client", "claude", "--base-url",
                                     relay.url(), "--json"};
  PtyRun run(arguments, home.environment({"TERM=dumb"}));

  run.wait_for("API 密钥");
  run.type(std::string(kApiKey) + "\n");
  // The models are listed as 1 claude-sonnet-4-5, 2 claude-opus-4-1, 3 claude-haiku-4-5, 4 gpt-5.1.
  run.wait_for("回车完成");
  run.type("/opus\n");
  run.wait_for("回车完成");
  run.type("2\n");
  run.wait_for("回车完成");
  run.type("/\n");
  run.wait_for("回车完成");
  run.type("4 3\n");
  run.wait_for("回车完成");
  run.type("3\n");  // and untick it again
  run.wait_for("已选 2 个：claude-opus-4-1, gpt-5.1");
  run.wait_for("回车完成");
  run.type("\n");
  run.wait_for("默认模型的编号");
  run.type("2\n");
  run.wait_for("[y/N]");
  // Waiting for the answer, with the key in memory: it is on no command line.
  EXPECT_EQ(run.command_line().find(kApiKey), std::string::npos);
  run.type(std::string(confirmation.answer) + "\n");
  const int status = run.finish();

  EXPECT_EQ(status, confirmation.status) << run.screen();
  EXPECT_EQ(run.screen().find(kApiKey), std::string::npos) << "the key was echoed or shown";
  EXPECT_NE(run.screen().find(secrets::mask(kApiKey)), std::string::npos) << "the diff shows the masked key";
  if (!confirmation.writes) {
    EXPECT_EQ(snapshot(home.home), original);
    // With --json a run that did not write says so as the failure record, and nothing else.
    EXPECT_EQ(parse_json(run.standard_output()).at("error"), "已取消，未写入任何文件。");
    return;
  }
  const json::Value result = parse_json(run.standard_output());
  EXPECT_EQ(json::dump_compact(result.at("selectedModels")), R"(["claude-opus-4-1","gpt-5.1"])");
  EXPECT_EQ(result.at("model"), "gpt-5.1");
  EXPECT_NE(read_text(home.home / ".claude" / "settings.json").find(kApiKey), std::string::npos);
}

// The summary after an import names what was written besides the relay, the key and the models,
// in the words of each client's own settings, and how to undo it.
TEST_F(Terminal, TheImportSummaryListsTheOtherSettingsWrittenAndHowToUndoThem) {
  struct Case {
    const char* client;
    const char* models;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"claude",
       "claude-sonnet-4-5",
       {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
        "CLAUDE_CODE_SUBAGENT_MODEL", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"}},
      {"codex",
       "gpt-5.1",
       {"model_provider = \"zenvra-connect\"", "model_catalog_json", "web_search = \"disabled\"",
        "cli_auth_credentials_store = \"file\"", "auth.json", "Model provider 一行显示 zenvra-connect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    const Home home = make_home(std::string("summary-") + c.client);
    const Finished done = home.run({"import", "--client", c.client, "--base-url", relay.url(), "--key-file", key_file(),
                                    "--models", c.models, "--yes"});
    ASSERT_EQ(done.exit_status, 0) << done.err;
    for (const std::string& name : c.named)
      EXPECT_NE(done.out.find(name), std::string::npos) << name << "\n" << done.out;
    EXPECT_NE(done.out.find(std::string("撤销本次导入：zenvra-connect restore --client ") + c.client + "\n"),
              std::string::npos)
        << done.out;
    expect_no_key(done);
  }
  const Home codex = make_home("summary-codex");
  const Finished again = codex.run({"import", "--client", "codex", "--base-url", relay.url(), "--key-file", key_file(),
                                    "--models", "gpt-5.1", "--yes"});
  // Nothing changed the second time: nothing to list and nothing to undo.
  EXPECT_EQ(again.out.find("另外写入的设置"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("撤销本次导入"), std::string::npos) << again.out;
}

// Status names each editor settings file the way --target takes it, and the import writes only
// those named. A profile's name comes from the user's disk and reaches the terminal inert.
TEST_F(Terminal, StatusNamesTheEditorTargetsAndTargetChoosesThem) {
  const Home home = make_home("targets");
  write_file(home.home / ".config/Code/User/settings.json", "{}");
  write_file(home.home / ".config/Code/User/globalStorage/storage.json",
             R"({"userDataProfiles":[{"location":"p1","name":"工作\u001b[2J"}]})");
  write_file(home.home / ".config/Cursor/User/settings.json", "{}");
  const Finished status = home.run({"status"});
  ASSERT_EQ(status.exit_status, 0) << status.err;
  for (const char* shown : {"code/p1", "cursor", "Profile「工作<U+001B>[2J」", "claude-vscode 的编辑器设置"}) {
    EXPECT_NE(status.out.find(shown), std::string::npos) << shown << "\n" << status.out;
  }
  EXPECT_EQ(status.out.find('\x1b'), std::string::npos) << status.out;

  const Finished done = home.run({"import", "--client", "claude-vscode", "--base-url", relay.url(), "--key-file",
                                  key_file(), "--models", "claude-sonnet-4-5", "--target", "cursor", "--target",
                                  "code/p1", "--yes"});
  ASSERT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(read_text(home.home / ".config/Code/User/settings.json"), "{}");
  EXPECT_NE(read_text(home.home / ".config/Cursor/User/settings.json"), "{}");
  EXPECT_TRUE(fs::exists(home.home / ".config/Code/User/profiles/p1/settings.json"));
  EXPECT_NE(done.out.find("写入的文件：\n  · " + (home.home / ".claude/settings.json").string()), std::string::npos)
      << done.out;
  expect_no_key(done);

  const Finished unknown = home.run({"import", "--client", "claude-vscode", "--base-url", relay.url(), "--key-file",
                                     key_file(), "--models", "claude-sonnet-4-5", "--target", "vim", "--yes"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_NE(unknown.err.find("未找到所选的编辑器设置。可以选择：code、code/p1、cursor。"), std::string::npos) << unknown.err;
  const Finished elsewhere = home.run({"import", "--client", "claude", "--target", "cursor"});
  EXPECT_EQ(elsewhere.exit_status, 2);
  EXPECT_NE(elsewhere.err.find("--target 只用于 claude-vscode"), std::string::npos) << elsewhere.err;
}

// A comment in a settings file is the file owner's text, not the terminal's: an escape sequence in
// it reaches the screen written out, and the diff stays one that patch applies to every other file.
TEST_F(Terminal, TheDryRunDiffShowsAnEscapeSequenceInAFileAsText) {
  const Home home = make_home("escape");
  write_file(home.home / ".config/Code/User/settings.json",
             "{\n\t// \x1b]0;owned\x07\x1b[2J\r\n\t\"a\": 1\n}\n");
  const Finished done = home.run({"import", "--client", "claude-vscode", "--base-url", relay.url(), "--key-file",
                                  key_file(), "--models", "claude-sonnet-4-5", "--dry-run"});
  ASSERT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(done.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(done.out.find('\x07'), std::string::npos);
  EXPECT_NE(done.out.find(" \t// <U+001B>]0;owned<U+0007><U+001B>[2J\r\n"), std::string::npos) << done.out;
  expect_no_key(done);
}

// What the user changed after an import is theirs: restore keeps it unless told to overwrite it.
TEST_F(Terminal, ARestoreOverAFileEditedSinceTheImportNeedsOverwriteModified) {
  const Home home = make_home("edited");
  const Finished imported = home.run({"import", "--client", "claude", "--base-url", relay.url(), "--key-file",
                                      key_file(), "--models", "claude-sonnet-4-5", "--yes"});
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  const fs::path settings = home.home / ".claude" / "settings.json";
  const std::string edited = read_text(settings) + "\n";
  write_file(settings, edited);

  const std::string hint = "有文件在导入后被改动过；要连同改动一起恢复，请加 --overwrite-modified。";
  const Finished shown = home.run({"restore", "--client", "claude", "--dry-run"});
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_NE(shown.out.find("有改动"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find(hint), std::string::npos) << shown.out;
  const Finished shown_overwriting = home.run({"restore", "--client", "claude", "--dry-run", "--overwrite-modified"});
  ASSERT_EQ(shown_overwriting.exit_status, 0) << shown_overwriting.err;
  EXPECT_EQ(shown_overwriting.out.find(hint), std::string::npos) << shown_overwriting.out;

  const Finished refused = home.run({"restore", "--client", "claude", "--yes"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "导入后的配置有新改动。请确认备份当前配置后再恢复。\n");
  EXPECT_EQ(read_text(settings), edited);

  const Finished restored = home.run({"restore", "--client", "claude", "--yes", "--overwrite-modified"});
  ASSERT_EQ(restored.exit_status, 0) << restored.err;
  EXPECT_FALSE(fs::exists(settings)) << "the import created the file, so the restore removes it";
}

// Help and usage errors are Chinese throughout, and the help's columns line up by display width.
TEST_F(Terminal, HelpAndUsageErrorsAreChineseWithColumnsByDisplayWidth) {
  const Home home = make_home("help");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"import", "--help"}, {"models", "--help"}, {"restore", "--help"}}) {
    const Finished help = home.run(arguments);
    ASSERT_EQ(help.exit_status, 0) << help.err;
    std::istringstream lines(help.out);
    std::size_t described = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(console::display_width(line), 80u) << line;
      EXPECT_EQ(line.find("..."), std::string::npos) << line;
      // A line that starts a row of the table: two spaces, then an option or a command name.
      if (line.size() > 2 && line.starts_with("  ") && line[2] != ' ') {
        const std::size_t gap = line.find("  ", 2);
        if (gap == std::string::npos) continue;
        const std::size_t description = line.find_first_not_of(' ', gap);
        EXPECT_EQ(console::display_width(line.substr(0, description)), 34u) << line;
        ++described;
      }
    }
    EXPECT_GT(described, 1u) << help.out;
  }
  const Finished no_client = home.run({"import", "--key-file", key_file()});
  EXPECT_EQ(no_client.exit_status, 2);
  EXPECT_EQ(no_client.err,
            "缺少 --client：请指定目标客户端（codex-desktop、codex、claude-desktop、claude、claude-vscode）。\n"
            "运行 zenvra-connect --help 或 zenvra-connect <命令> --help 查看用法。\n");
  const Finished no_value = home.run({"models", "--client"});
  EXPECT_EQ(no_value.exit_status, 2);
  EXPECT_TRUE(no_value.err.starts_with("--client 后面需要一个值。\n")) << no_value.err;
  const Finished both = home.run({"import", "--client", "codex", "--models", "a", "--all-models"});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_TRUE(both.err.starts_with("--models 不能与 --all-models 同时使用。\n")) << both.err;
}

// This build has no built-in station (the default): a command that reaches the relay needs
// --base-url, and says so before anything else happens.
TEST_F(Terminal, WithoutABuiltInStationTheRelayCommandsAskForBaseUrl) {
  if (std::string_view(ZENVRA_DEFAULT_STATION_URL) != "") GTEST_SKIP() << "this build has a built-in station";
  const Home home = make_home("no-station");
  for (const char* command : {"models", "check", "import"}) {
    std::vector<std::string> arguments{command, "--client", "codex", "--key-file", key_file()};
    if (std::string_view(command) == "check") arguments.insert(arguments.end(), {"--model", "gpt-5.1"});
    const Finished done = home.run(arguments);
    EXPECT_EQ(done.exit_status, 2) << command;
    EXPECT_EQ(done.err,
              "请用 --base-url 指定中转站的 API 基础地址，例如 --base-url https://api.example.com。\n"
              "运行 zenvra-connect --help 或 zenvra-connect <命令> --help 查看用法。\n")
        << command;
    EXPECT_EQ(done.out, "");
  }
  EXPECT_EQ(relay.connections(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Secrets in what the terminal shows of client files

// A key with the characters a file has to escape, and every old secret the fixture's files hold.
const std::string kOddKey = R"(sk-zen"quote\back-5f19c2d84e7a)";
const std::vector<std::string> kOldSecrets{
    "old-claude-auth-token",    "OLDclaudeKEY",           "OLDopenaiKEY",
    "old-codex-id-token",       "old-codex-access-token", "old-codex-refresh-token",
    "old-codex-bearer-token",   "old-vscode-auth-token",  "old-desktop-gateway-key",
    "old-desktop-github-token", "old-desktop-search-key"};

// Copies a fixture tree into the home, the desktop apps' files ("app-data/") where this build's
// platform keeps application data.
void seed_home(const fs::path& fixture, const fs::path& home) {
  const std::string app_data = "app-data/";
  for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), fixture).generic_string();
    if (relative.starts_with(app_data)) {
      relative = std::string(storage::kNativeLayout.app_data) + "/" + relative.substr(app_data.size());
    }
    fs::create_directories((home / relative).parent_path());
    fs::copy_file(entry.path(), home / relative);
  }
}

void expect_no_secret(const std::string& shown, const std::string& where) {
  // The key raw, as JSON and TOML escape it, or any part of it between its shown ends.
  for (const std::string& secret :
       {kOddKey, std::string(R"(sk-zen\"quote\\back-5f19c2d84e7a)"), std::string("quote")}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << where << " shows the key: " << shown;
  }
  for (const std::string& secret : kOldSecrets) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << where << " shows " << secret << ": " << shown;
  }
}

TEST_F(Terminal, NoPreviewOfAnyClientShowsAnOldSecretOrTheKey) {
  Home home = make_home("a");
  seed_home(kFixtures / "secrets" / "before", home.home);
  const std::string odd_key_file = (root / "odd-key.txt").string();
  write_file(odd_key_file, kOddKey + "\n");
  const std::vector<std::pair<std::string, std::string>> clients{{"claude", "claude-sonnet-4-5"},
                                                                 {"claude-vscode", "claude-sonnet-4-5"},
                                                                 {"claude-desktop", "claude-sonnet-4-5"},
                                                                 {"codex", "gpt-5.1"},
                                                                 {"codex-desktop", "gpt-5.1"}};
  for (const auto& [client, model] : clients) {
    const std::vector<std::string> import{"import",     "--client",   client,     "--base-url", relay.url(),
                                          "--key-file", odd_key_file, "--models", model};
    std::vector<std::string> dry = import;
    dry.push_back("--dry-run");
    const Finished diff = home.run(dry);
    ASSERT_EQ(diff.exit_status, 0) << client << ": " << diff.err;
    EXPECT_NE(diff.out.find("@@"), std::string::npos) << client << ": " << diff.out;
    expect_no_secret(diff.out + diff.err, client + " --dry-run");

    dry.push_back("--json");
    const Finished record = home.run(dry);
    ASSERT_EQ(record.exit_status, 0) << client << ": " << record.err;
    expect_no_secret(record.out + record.err, client + " --dry-run --json");

    // The preview before the confirmation, on standard output, or with --json on the terminal.
    for (const bool json_record : {false, true}) {
      std::vector<std::string> arguments = import;
      arguments.insert(arguments.begin(), program_path().string());
      if (json_record) arguments.push_back("--json");
      PtyRun run(arguments, home.environment({"TERM=dumb"}));
      run.wait_for("[y/N]");
      run.type("n\n");
      EXPECT_EQ(run.finish(), 1) << run.screen();
      EXPECT_NE((run.screen() + run.standard_output()).find("@@"), std::string::npos) << run.screen();
      expect_no_secret(run.screen() + run.standard_output(), client + " preview");
    }

    // The import's record, and what restore shows of it before putting the old files back.
    std::vector<std::string> real = import;
    real.push_back("--yes");
    const Finished imported = home.run(real);
    ASSERT_EQ(imported.exit_status, 0) << client << ": " << imported.err;
    expect_no_secret(imported.out + imported.err, client + " import");
    for (const std::vector<std::string>& restore :
         {std::vector<std::string>{"restore", "--client", client, "--dry-run"},
          std::vector<std::string>{"restore", "--client", client, "--dry-run", "--json"},
          std::vector<std::string>{"restore", "--client", client, "--yes"}}) {
      const Finished shown = home.run(restore);
      ASSERT_EQ(shown.exit_status, 0) << client << ": " << shown.err;
      expect_no_secret(shown.out + shown.err, client + " " + restore.back());
    }
  }
}

TEST_F(Terminal, ThePickersSayWhichNumbersAreNotInTheListAndKeepTheSelection) {
  const Home home = make_home("a", "claude");
  PtyRun run({program_path().string(), "import", "--client", "claude", "--base-url", relay.url(), "--dry-run"},
             home.environment({"TERM=dumb", std::string("ZENVRA_API_KEY=") + kApiKey}));
  // The models are listed as 1 claude-sonnet-4-5, 2 claude-opus-4-1, 3 claude-haiku-4-5, 4 gpt-5.1.
  run.wait_for("回车完成");
  run.type("2\n");
  run.wait_for("已选 1 个：claude-opus-4-1");
  run.wait_for("回车完成");
  // One slip on the line and none of it counts: 1 stays unticked.
  run.type("0,7 1\n");
  run.wait_for("不在列表中：0, 7（编号为 1 到 4）。选择没有改变，请重新输入。");
  run.wait_for("已选 1 个：claude-opus-4-1\r");
  run.wait_for("回车完成");
  run.type("3-1 2-9\n");
  run.wait_for("范围的起点大于终点：3-1。不在列表中：2-9（编号为 1 到 4）。");
  run.wait_for("已选 1 个：claude-opus-4-1\r");
  run.wait_for("回车完成");
  run.type("4\n");
  run.wait_for("已选 2 个：claude-opus-4-1, gpt-5.1");
  run.wait_for("回车完成");
  run.type("\n");

  run.wait_for("默认模型的编号");
  run.type("3\n");
  run.wait_for("不在列表中：3（编号为 1 到 2）。请输入列出的一个编号。");
  run.wait_for("默认模型的编号");
  run.type("2-1\n");
  run.wait_for("范围的起点大于终点：2-1。请输入列出的一个编号。");
  run.wait_for("默认模型的编号");
  run.type("2\n");
  ASSERT_EQ(run.finish(), 0) << run.screen();
  EXPECT_NE(run.standard_output().find("\"gpt-5.1\""), std::string::npos) << run.standard_output();
}

// The plan confirmed is the plan written: a file edited while the user reads the diff stops the
// import before anything is written, and the message names that file.
TEST_F(Terminal, AFileEditedBetweenThePreviewAndTheYesIsNotWritten) {
  const Home home = make_home("a", "claude");
  const fs::path settings = home.home / ".claude" / "settings.json";
  PtyRun run({program_path().string(), "import", "--client", "claude", "--base-url", relay.url(), "--models",
              "claude-sonnet-4-5"},
             home.environment({"TERM=dumb", "ZENVRA_API_KEY=" + std::string(kApiKey)}));
  run.wait_for("[y/N]");
  write_file(settings, read_text(settings) + "\n");
  const Tree edited = snapshot(home.home);
  run.type("y\n");
  const int status = run.finish();

  EXPECT_EQ(status, 1) << run.screen();
  EXPECT_NE(run.screen().find("预览之后文件已被修改：" + settings.string() + "。请重新运行以查看新的改动。"),
            std::string::npos)
      << run.screen();
  EXPECT_EQ(without_own_directory(snapshot(home.home)), without_own_directory(edited));
  EXPECT_FALSE(fs::exists(home.home / ".zenvra-connect" / "claude.backup.json"));
  EXPECT_FALSE(fs::exists(home.home / ".zenvra-connect" / "claude.pending.json"));
  EXPECT_EQ(run.standard_output().find("已写入"), std::string::npos) << run.standard_output();
}

// "--key-file -" on a terminal would otherwise show the key as it is typed, and wait for an end
// of input that nobody types after a key.
TEST_F(Terminal, AKeyFileDashOnATerminalIsAskedForAndNeverShown) {
  const Home home = make_home("a", "claude");
  PtyRun run({program_path().string(), "models", "--client", "claude", "--base-url", relay.url(), "--key-file", "-"},
             home.environment({"TERM=dumb"}));
  run.wait_for("API 密钥（输入时不显示）");
  run.type(std::string(kApiKey) + "\n");
  EXPECT_EQ(run.finish(), 0) << run.screen();
  EXPECT_EQ(run.screen().find(kApiKey), std::string::npos) << "the key was echoed";
  EXPECT_NE(run.standard_output().find("claude-opus-4-1"), std::string::npos) << run.standard_output();
}

INSTANTIATE_TEST_SUITE_P(Answers, TerminalOnPty,
                         ::testing::Values(Confirmation{"n", 1, false}, Confirmation{"", 1, false},
                                           Confirmation{"y", 0, true}),
                         [](const ::testing::TestParamInfo<Confirmation>& info) {
                           return std::string(info.param.writes ? "Yes" : *info.param.answer ? "No" : "Enter");
                         });

INSTANTIATE_TEST_SUITE_P(Clients, TerminalImport,
                         ::testing::Values(ImportCase{"claude", "claude", "claude-opus-4-1,claude-sonnet-4-5",
                                                      {"claude-opus-4-1", "claude-sonnet-4-5"}},
                                           ImportCase{"codex", "codex", "gpt-5.1,claude-sonnet-4-5",
                                                      {"gpt-5.1", "claude-sonnet-4-5"}},
                                           ImportCase{"claude-desktop", "claude-desktop", "claude-sonnet-4-5",
                                                      {"claude-sonnet-4-5"}}),
                         [](const ::testing::TestParamInfo<ImportCase>& info) {
                           return replace_all(info.param.client, "-", "_");
                         });

}  // namespace
}  // namespace zenvra::e2e
