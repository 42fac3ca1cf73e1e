// Black-box runs of the built program under --stdio: a real child process with
// a fresh home, an empty PATH directory (so no installed client is detected),
// and a real relay on 127.0.0.1 serving the model list. Each test drives the
// whole road of an import and its restore through the JSON-lines protocol and
// checks the files on disk byte for byte.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapter.hpp"
#include "platform/json.hpp"
#include "platform/jsonc.hpp"
#include "platform/sha256.hpp"
#include "storage.hpp"
#include "support/child.hpp"
#include "support/fixtures.hpp"
#include "support/relay_fixture.hpp"
#include "support/stdio_session.hpp"
#include "support/temp_home.hpp"
#include "support/text.hpp"

namespace zenvra::e2e {
namespace {

namespace fs = std::filesystem;
using testing::parse_json;
using testing::program_path;
using testing::read_text;
using testing::replace_all;
using testing::snapshot;
using testing::StdioSession;
using testing::TempHome;
using testing::Tree;
using testing::without_own_directory;
using zenvra::testing::RelayFixture;
using zenvra::testing::ScriptedResponse;

// Tests look for this exact text: after "Bearer " in the relay's requests, in the editor's
// settings, and, by its absence, in a preview. It must therefore stay distinctive enough not to
// turn up in a fixture by chance.
constexpr const char* kApiKey = "sk-zen-e2e-7c41d09b";
// Expected whenever the program holds no discovery to import from: before the first one, after an
// import has used it up, and after a failed one. A wrong identifier while a discovery is held gets
// a different message, so comparing the text tells the two states apart.
constexpr const char* kNoSession = "请先获取可用模型。";

const fs::path kFixtures = testing::fixture_path("e2e");
// The fixtures keep the desktop apps' files under "app-data/"; in the home they lie where this
// build's platform keeps application data (XDG_CONFIG_HOME is not passed on).
const std::string kFixtureAppData = "app-data/";
// Relative to the home and ending in a slash, so file paths can be appended directly and the
// prefix can stand in for "app-data/", slash included.
const std::string kSupport = std::string(storage::kNativeLayout.app_data) + "/";

// Starting from an explicit array makes an empty list print as [], which the compact comparisons
// of "files" rely on when an import changes nothing.
json::Value strings(const std::vector<std::string>& items) {
  json::Value array = json::Value::array();
  for (const std::string& item : items) array.push_back(item);
  return array;
}

// A path of a fixture tree as it lies in the home.
std::string in_home(const std::string& fixture_path) {
  // "app-data/Code/User/settings.json" loses its first 9 characters and becomes kSupport +
  // "Code/User/settings.json"; ".codex/config.toml" has no such prefix and is returned as it is.
  return fixture_path.starts_with(kFixtureAppData) ? kSupport + fixture_path.substr(kFixtureAppData.size())
                                                   : fixture_path;
}

// Copies a fixture tree into the home, each file where the program looks for it.
void seed_home(const fs::path& fixture, const fs::path& home) {
  for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
    // Directories are passed over and made on demand for the files in them, so an empty fixture
    // directory does not appear in the home.
    if (!entry.is_regular_file()) continue;
    // generic_string() gives forward slashes, which the prefix test in in_home() needs.
    const fs::path target = home / in_home(fs::relative(entry.path(), fixture).generic_string());
    fs::create_directories(target.parent_path());
    // Without copy options this throws when the target exists, so the home must not already hold
    // the fixture's files.
    fs::copy_file(entry.path(), target);
  }
}

// A fresh directory per test holding the home, an empty PATH directory, an empty system data
// directory (where desktop entries would be) and the program's standard error.
class ProgramRun : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running at all. That is wanted both without an executable
  // and on a machine whose installed clients would alter the warnings compared word for word.
  void SetUp() override {
    if (!fs::exists(program_path())) GTEST_SKIP() << "the executable is not built";
    // The probes also look in fixed places; a client installed there would change the expected warnings.
    for (const char* place :
         {"/usr/local/bin/claude", "/usr/local/bin/codex", "/opt/homebrew/bin/claude", "/opt/homebrew/bin/codex",
          "/home/linuxbrew/.linuxbrew/bin/claude", "/home/linuxbrew/.linuxbrew/bin/codex", "/Applications",
          "/Library/Managed Preferences", "/var/lib/flatpak/exports/share/applications"}) {
      if (fs::exists(place)) GTEST_SKIP() << place << " exists on this machine; client detection is not hermetic";
    }
    // The directory is made but left empty: it is the PATH directory handed to the program, so no
    // client can be found through it.
    fs::create_directories(bin);
  }

  // The error output goes beside the home rather than into it, so it does not show up in the
  // snapshots of the home. Variables in `extra_environment` are added for this one run, as the
  // XDG_CONFIG_HOME test does.
  std::unique_ptr<StdioSession> start(const std::vector<std::string>& extra_environment = {}) {
    return std::make_unique<StdioSession>(home, bin, root / "stderr.txt", extra_environment);
  }

  // Ends the program and checks that it ended cleanly and quietly.
  void finish(StdioSession& session) {
    // ASSERT leaves only this helper, not the calling test, but it does keep the exit status from
    // being read for a program that has not ended.
    ASSERT_TRUE(session.finish()) << "the program did not end after its input was closed";
    EXPECT_EQ(session.exit_status(), 0);
    EXPECT_EQ(read_text(root / "stderr.txt"), "");
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(session.strays().empty()) << session.strays().front();
  }

  // Key and address are passed on exactly as given, so any trimming or normalising seen in the
  // answer is the program's work. The whole answer is returned, with either "ok" or "error" in it,
  // for the caller to judge.
  json::Value discover(StdioSession& session, const std::string& client, const std::string& api_key,
                       const std::string& base_url) {
    json::Value input = json::Value::object();
    input["client"] = client;
    input["apiKey"] = api_key;
    input["baseUrl"] = base_url;
    json::Value args = json::Value::object();
    args["input"] = input;
    return session.call("discover_models", args);
  }

  // Sends the selection in the order given and returns the raw answer, so the same helper serves
  // imports that should succeed and those that should be refused.
  static json::Value import(StdioSession& session, const std::string& discovery_id,
                            const std::vector<std::string>& selected, const std::string& default_model) {
    json::Value input = json::Value::object();
    input["discoveryId"] = discovery_id;
    input["selectedModels"] = strings(selected);
    input["defaultModel"] = default_model;
    json::Value args = json::Value::object();
    args["input"] = input;
    return session.call("import_config", args);
  }

  // An answer without an error becomes "(no error) " followed by its JSON. Comparing that with an
  // expected message fails and shows what came back, where a plain lookup would throw.
  static std::string error_of(const json::Value& answer) {
    return answer.contains("error") && answer.at("error").is_string() ? answer.at("error").get<std::string>()
                                                                      : "(no error) " + json::dump_compact(answer);
  }

  // Throws instead of asserting because ASSERT macros need a function returning void. GoogleTest
  // reports the exception as a failure of the running test, so no test goes on with an empty
  // identifier.
  static std::string discovery_id_of(const json::Value& answer) {
    if (!answer.contains("ok")) throw std::runtime_error("discovery failed: " + json::dump_compact(answer));
    return answer.at("ok").at("discoveryId").get<std::string>();
  }

  // One call is enough for several discoveries in a test. A test that wants one of them to fail
  // queues a different answer on top.
  void serve_model_list(RelayFixture& relay) {
    relay.respond_with(ScriptedResponse::json(read_text(kFixtures / "relay-models.json")));
  }

  // Members are initialised in the order declared: `root` and `home` are read from `temp`, and
  // `bin` from `root`, so this order must stay. `temp` is also destroyed last, after a test's
  // local session has gone.
  const TempHome temp{"home"};
  const fs::path root = temp.root();
  const fs::path home = temp.home();
  const fs::path bin = root / "bin";
};

// ---------------------------------------------------------------------------------------------
// Discovery

TEST_F(ProgramRun, DiscoveryAnswersTheNormalisedRootAndTheRelaysModelsAfterOneRequest) {
  // Declared before the session in this test, so it is destroyed after it and the program does not
  // lose its relay while still running.
  RelayFixture relay;
  serve_model_list(relay);
  auto session = start();

  // The key arrives with the blanks of a careless paste; the address as typed, with "/v1/".
  const json::Value answer = discover(*session, "claude", std::string("  ") + kApiKey + "\n", relay.url() + "/v1/");
  ASSERT_TRUE(answer.contains("ok")) << json::dump_compact(answer);
  const std::string id = answer.at("ok").at("discoveryId").get<std::string>();
  // Nanoseconds in lower-case hexadecimal without leading zeros, then the first counter value of the run.
  ASSERT_TRUE(id.ends_with("-1")) << id;
  // Removes the two characters of "-1": from "18a3f-1", of length 7, the first 5 are kept, leaving
  // "18a3f".
  const std::string nanos = id.substr(0, id.size() - 2);
  EXPECT_FALSE(nanos.empty());
  EXPECT_NE(nanos.front(), '0') << id;
  EXPECT_EQ(nanos.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

  // Comparing the whole line also fixes the order of the members and rules out extra ones. The
  // address comes back as the bare root, without the "/v1/" that was typed, and gpt-5.1 is listed
  // although the client is Claude.
  const std::string expected = R"({"id":1,"ok":{"discoveryId":")" + id + R"(","client":"claude","baseUrl":")" +
                               relay.url() +
                               R"(","models":[{"id":"claude-sonnet-4-5","name":"Claude Sonnet 4.5"},)"
                               R"({"id":"claude-opus-4-1","name":"Claude Opus 4.1"},)"
                               R"({"id":"claude-haiku-4-5","name":"claude-haiku-4-5"},)"
                               R"({"id":"gpt-5.1","name":"GPT-5.1"}]}})";
  EXPECT_EQ(json::dump_compact(answer), expected);

  const auto requests = relay.requests();
  // The size is asserted first because the lines below index the list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /v1/models HTTP/1.1");
  // The blanks and the newline around the pasted key must be gone by the time it is sent.
  EXPECT_EQ(requests[0].header("Authorization"), std::optional<std::string>(std::string("Bearer ") + kApiKey));
  EXPECT_EQ(requests[0].header("Accept"), std::optional<std::string>("application/json"));
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  // A GET may leave the length out or state 0; both mean that no body was sent.
  EXPECT_EQ(requests[0].header("Content-Length").value_or("0"), "0");

  finish(*session);
  // A discovery writes nothing anywhere in the home.
  EXPECT_TRUE(without_own_directory(snapshot(home)).empty());
  // Needs its own check, because without_own_directory() takes this directory out of the snapshot
  // compared above.
  EXPECT_FALSE(fs::exists(home / ".zenvra-connect"));
}

// ---------------------------------------------------------------------------------------------
// The session rules, through the real program

// A caller on another machine asks this first, and compares versions before anything else.
TEST_F(ProgramRun, HelloNamesTheProgramItsVersionAndItsProtocol) {
  auto session = start();
  const json::Value hello = session->call("hello");
  // ZENVRA_VERSION has to be a string literal, since the compiler joins it to its neighbours. The
  // blanks around it matter too: a name touching a closing quote would be read as a literal
  // suffix.
  EXPECT_EQ(json::dump_compact(hello.at("ok")),
            R"({"program":"zenvra-connect","version":")" ZENVRA_VERSION R"(","protocol":1})");
  // An argument the command does not know is refused by name instead of being ignored.
  EXPECT_EQ(session->call("hello", json::parse(R"({"version":"9"})").value()).at("error"), "不支持的参数：version。");
  finish(*session);
}

// The page keeps no list of clients: what it offers must be what the status report and the
// restore points speak of, in their orders.
TEST_F(ProgramRun, TheClientTableListsTheStatusReportsClientsAndTheRestorePointsConfigurations) {
  auto session = start();
  const json::Value table = session->call("client_table");
  const json::Value status = session->call("app_status");
  const json::Value points = session->call("restore_points");
  ASSERT_TRUE(table.contains("ok")) << json::dump_compact(table);
  ASSERT_TRUE(status.contains("ok") && points.contains("ok"));

  std::vector<std::string> offered;
  for (const json::Value& client : table.at("ok").at("clients")) offered.push_back(client.at("id").get<std::string>());
  std::vector<std::string> reported;
  for (const json::Value& card : status.at("ok").at("clients")) reported.push_back(card.at("client").get<std::string>());
  // Vectors are equal only with the same items in the same order, so this catches a client missing
  // from either list as well as one listed in a different place.
  EXPECT_EQ(offered, reported);

  std::vector<std::string> configurations;
  for (const json::Value& each : table.at("ok").at("configurations")) {
    configurations.push_back(each.at("client").get<std::string>());
    EXPECT_FALSE(each.at("name").get<std::string>().empty());
  }
  std::vector<std::string> restorable;
  for (const json::Value& point : points.at("ok")) restorable.push_back(point.at("client").get<std::string>());
  // These are fewer than the clients: both Codex editions share one set of files and so one
  // restore point.
  EXPECT_EQ(configurations, restorable);

  // A family must point to an edition that is itself offered; an identifier missing from the
  // client list would name a choice that does not exist.
  for (const json::Value& family : table.at("ok").at("families")) {
    const std::string first = family.at("firstEdition").get<std::string>();
    EXPECT_NE(std::ranges::find(offered, first), offered.end()) << first;
  }
  finish(*session);
}

TEST_F(ProgramRun, AnImportNeedsAFreshDiscoveryOfItsOwn) {
  RelayFixture relay;
  serve_model_list(relay);
  auto session = start();
  const std::vector<std::string> selected{"claude-sonnet-4-5"};

  // Before any discovery: refused before anything is touched.
  EXPECT_EQ(error_of(import(*session, "1-1", selected, "claude-sonnet-4-5")), kNoSession);
  // Even the program's own directory must not have been made by the refused import.
  EXPECT_FALSE(fs::exists(home / ".zenvra-connect"));

  const std::string first = discovery_id_of(discover(*session, "claude", kApiKey, relay.url()));
  // An identifier that is not the session's is stale, and the session is kept for a correct one.
  EXPECT_EQ(error_of(import(*session, first + "0", selected, "claude-sonnet-4-5")),
            "模型列表已失效，请重新获取后再导入。");
  // The default must be one of the selected models. This refusal also keeps the discovery: the
  // next line imports with the same identifier and succeeds.
  EXPECT_EQ(error_of(import(*session, first, selected, "claude-opus-4-1")), "请从已勾选模型中指定一个默认模型。");
  const json::Value done = import(*session, first, selected, "claude-sonnet-4-5");
  ASSERT_TRUE(done.contains("ok")) << json::dump_compact(done);
  EXPECT_EQ(done.at("ok").at("changed"), true);
  // Kept for the end of the test, to show that none of the refused imports that follow altered a
  // file.
  const Tree written = without_own_directory(snapshot(home));

  // The import used the session up: the same discovery cannot be imported twice.
  EXPECT_EQ(error_of(import(*session, first, selected, "claude-sonnet-4-5")), kNoSession);

  // A failed discovery discards the one before it, even though that one succeeded.
  const std::string second = discovery_id_of(discover(*session, "claude", kApiKey, relay.url()));
  // The counter belongs to the running program and moves with discoveries: the refused and the
  // successful imports in between did not advance it.
  EXPECT_TRUE(second.ends_with("-2")) << second;
  // Queued for the next request, so the discovery on the following line meets a 401 while the one
  // before it got the model list.
  relay.enqueue(ScriptedResponse::json(R"({"error":"invalid key"})", 401));
  EXPECT_EQ(error_of(discover(*session, "claude", kApiKey, relay.url())), "密钥未通过验证，请检查是否复制完整。");
  EXPECT_EQ(error_of(import(*session, second, selected, "claude-sonnet-4-5")), kNoSession);

  EXPECT_EQ(without_own_directory(snapshot(home)), written);
  // Two successful discoveries and the refused one make 3. The imports add nothing, because they
  // work from what the discovery brought back.
  EXPECT_EQ(relay.requests().size(), 3u);
  finish(*session);
}

// ---------------------------------------------------------------------------------------------
// The model check, through the real program

TEST_F(ProgramRun, ACheckAsksTheRelayOnceThroughTheClientsApiAndKeepsTheSessionForTheImport) {
  RelayFixture relay;
  serve_model_list(relay);
  // The reply names a dated model, not the "gpt-5.1" that was asked for, so the answer can show
  // that the name reported is the relay's.
  relay.respond_on("/v1/responses", ScriptedResponse::responses_reply("gpt-5.1-2025-11-13"));
  auto session = start();
  const std::string id = discovery_id_of(discover(*session, "codex", kApiKey, relay.url() + "/v1"));

  // The same arguments serve both checks below, which also shows that the first check left the
  // discovery usable.
  json::Value args = json::Value::object();
  args["discoveryId"] = id;
  args["model"] = "gpt-5.1";
  const json::Value answer = session->call("check_model", args);
  ASSERT_TRUE(answer.contains("ok")) << json::dump_compact(answer);
  const json::Value& checked = answer.at("ok");
  // The time taken differs from run to run. It is checked to be an integer and then copied into
  // the expected text, so the rest of the answer can still be compared exactly.
  ASSERT_TRUE(checked.at("latencyMs").is_number_integer()) << json::dump_compact(answer);
  EXPECT_EQ(json::dump_compact(answer), R"({"id":2,"ok":{"ok":true,"latencyMs":)" +
                                            json::dump_compact(checked.at("latencyMs")) +
                                            R"(,"model":"gpt-5.1-2025-11-13"}})");
  auto requests = relay.requests();
  // Entry 0 is the discovery's request and entry 1 the check's.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].request_line, "POST /v1/responses HTTP/1.1");
  EXPECT_EQ(requests[1].header("Authorization"), std::optional<std::string>(std::string("Bearer ") + kApiKey));
  EXPECT_EQ(requests[1].body, R"({"model":"gpt-5.1","input":"ping","max_output_tokens":16})");

  // A relay that refuses the model, echoing the key: the message says why and never shows the key.
  relay.respond_on("/v1/responses", ScriptedResponse::json(std::string(R"({"error":{"message":"key )") + kApiKey +
                                                               R"( may not use gpt-5.1","code":"model_not_found"}})",
                                                           404));
  EXPECT_EQ(error_of(session->call("check_model", args)),
            "中转站不接受模型 gpt-5.1，请换一个默认模型。中转站回复：key *** may not use gpt-5.1");
  // One more request for the refused check: the program did not try a second time.
  EXPECT_EQ(relay.requests().size(), 3u);

  // Neither check used the session up or wrote anything.
  EXPECT_TRUE(without_own_directory(snapshot(home)).empty());
  EXPECT_FALSE(fs::exists(home / ".zenvra-connect"));
  // The identifier has been through a successful and a refused check and must still import. The
  // request count two lines on stays at 3, so the import itself does not ask the relay.
  const json::Value done = import(*session, id, {"gpt-5.1"}, "gpt-5.1");
  EXPECT_TRUE(done.contains("ok")) << json::dump_compact(done);
  EXPECT_EQ(relay.requests().size(), 3u);
  finish(*session);
}

// ---------------------------------------------------------------------------------------------
// One import and its restore, per client

struct ManagedFile {
  // Stored in the backup manifest and the safety copy, where it is compared literally, so it must
  // match the name the program writes.
  std::string kind;
  // The wording shown to the user in the restore list and the preview; the manifest and the safety
  // copy do not carry it.
  std::string label;
  std::string relative;  // below the home
};

// What differs between clients in the parameterised tests. `client` is what requests are made
// with, while `key` names the backup files and appears in the restore's answer, so the two must be
// kept apart for "codex-desktop". `default_model` has to be among `selected`, or the import would
// be refused.
struct ClientCase {
  std::string client;
  std::string key;      // the client that owns the backup ("codex-desktop" shares "codex")
  std::string fixture;  // folder under tests/fixtures/e2e with before/ and after/
  std::vector<std::string> selected;
  std::string default_model;
  // The file reported as "configPath", also when an import changed nothing, and the one whose
  // presence decides "configExists" in the status.
  std::string main_file;
  std::vector<ManagedFile> files;  // in the order the import records them
  std::vector<std::string> next_steps;
  // The fixed part only; for a case with an editor file, warnings() appends one more that contains
  // a path of the home.
  std::vector<std::string> warnings;
  std::optional<std::string> vscode_file;  // checked by value, its array layout being free
};

// The warning for a client that is not found. It is expected in every case, since PATH is empty
// and SetUp() skips machines with a client in the fixed places, and the imports succeed in spite
// of it.
std::string not_found(const std::string& display_name) {
  return "未在常用位置检测到" + display_name + "。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。";
}

const char* const kVscodeScope =
    "写入所选编辑器的用户设置与 Profile，并同步 Claude Code 模型设置。Remote SSH 连接的服务器请在该服务器上导入；WSL 需要在对应环境配置。";
const char* const kSharedCodex = "Codex 桌面版和终端版共用配置；导入与恢复会同时影响两者的本地会话。";

// Must stay below kSupport: within one source file such objects are initialised from top to
// bottom, and this one is built from that string.
const std::string kProfile = kSupport + "Claude-3p/configLibrary/761c488f-5a98-4c98-bac9-8b667c5be40a.json";

// Used by both the terminal and the VS Code case, which write the same file but keep their backups
// under different keys.
const ManagedFile kClaudeSettings{"ClaudeSettings", "Claude Code 的 API、模型及原有设置", ".claude/settings.json"};
// The order counts. The import's file list, the preview, the manifest, the restore list and the
// safety copy are compared with it entry by entry, so moving a line here fails the Codex cases.
const std::vector<ManagedFile> kCodexFiles{
    {"CodexCatalog", "Codex 模型目录", ".codex/zenvra-models.json"},
    {"CodexAuth", "Codex 原有登录或 API 凭据", ".codex/auth.json"},
    {"CodexConfig", "Codex 原有服务商、模型与设置", ".codex/config.toml"},
};
const std::vector<std::string> kClaudeModels{"claude-opus-4-1", "claude-sonnet-4-5", "gpt-5.1"};

// Fields are given by position and must follow the order in ClientCase. The two Codex cases differ
// only in the client asked for, the next steps and the "not found" warning; sharing the key and
// the fixture is what holds them to one backup and one result.
std::vector<ClientCase> client_cases() {
  return {
      {"claude",
       "claude",
       "claude",
       kClaudeModels,
       "claude-sonnet-4-5",
       ".claude/settings.json",
       {kClaudeSettings},
       {"退出当前 Claude Code 进程，在新终端重新运行 claude。", "输入 /status，确认 API 地址；使用 /model 检查模型。旧版请先升级。"},
       {not_found("Claude Code 终端版")},
       std::nullopt},
      {"claude-vscode",
       "claude-vscode",
       "claude-vscode",
       kClaudeModels,
       "claude-sonnet-4-5",
       kSupport + "Code/User/settings.json",
       {kClaudeSettings, {"ClaudeVscode", "VS Code 原有用户设置", kSupport + "Code/User/settings.json"}},
       {"在编辑器中执行 Developer: Reload Window，再新建 Claude Code 会话。",
        "工作区设置可能覆盖用户设置。"},
       {not_found("Claude Code · VS Code"), kVscodeScope},
       kSupport + "Code/User/settings.json"},
      {"claude-desktop",
       "claude-desktop",
       "claude-desktop",
       {"claude-opus-4-1", "claude-sonnet-4-5"},
       "claude-sonnet-4-5",
       kProfile,
       {{"ClaudeDesktopProfile", "Claude 桌面版网关、密钥与模型", kProfile},
        {"ClaudeDesktopMeta", "Claude 桌面版启用的网关", kSupport + "Claude-3p/configLibrary/_meta.json"},
        {"ClaudeThreepConfig", "Claude 第三方模式设置", kSupport + "Claude-3p/claude_desktop_config.json"},
        {"ClaudeDesktopConfig", "Claude 桌面版原有模式与偏好", kSupport + "Claude/claude_desktop_config.json"}},
       {storage::kNativePlatform == storage::Platform::MacOS ? "完全退出 Claude（macOS 使用 ⌘Q），再打开桌面应用。"
                                                             : "完全退出 Claude，再打开桌面应用。",
        "进入第三方推理模式；若显示部署方式选择器，请选第三方服务。Chat、Cowork 和本地 Code 使用同一中转站。",
        "新建会话，确认模型菜单后发送测试消息。原 Claude.ai 云端聊天仍保留在原模式中。"},
       {not_found("Claude 桌面版")},
       std::nullopt},
      {"codex",
       "codex",
       "codex",
       {"gpt-5.1", "claude-sonnet-4-5"},
       "gpt-5.1",
       ".codex/config.toml",
       kCodexFiles,
       {"退出当前 Codex 进程并重新运行 codex。", "输入 /status，确认 Model provider 一行显示 zenvra-connect，模型为所选的默认模型。桌面版也需重启后生效。"},
       {not_found("Codex 终端版"), kSharedCodex},
       std::nullopt},
      // The desktop app shares the terminal's files, so it is held to the very same bytes.
      {"codex-desktop",
       "codex",
       "codex",
       {"gpt-5.1", "claude-sonnet-4-5"},
       "gpt-5.1",
       ".codex/config.toml",
       kCodexFiles,
       {"完全退出 Codex 桌面应用，再重新打开，新建本地会话。",
        "确认使用 API Key 登录方式、Zenvra Zizadaz 服务和所选模型；已有会话或云端任务不会自动迁移。"},
       {not_found("Codex 桌面版"), kSharedCodex},
       std::nullopt},
  };
}

// The byte range of the JSON array that starts at `open` (a "["), strings and nesting respected.
std::size_t array_end(const std::string& text, std::size_t open) {
  // `open` is itself counted, which takes the depth to 1. In ["a]",[1]] the bracket inside the
  // string is ignored, the inner array goes to depth 2 and back, and the last bracket, at index 9,
  // brings 0: the result is 10, one past the end.
  int depth = 0;
  bool in_string = false;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // Square and curly brackets share one counter and are not matched by kind, so the text must
      // be well formed.
      if (--depth == 0) return at + 1;
    }
  }
  // Also reached when no "[" was found: `open` is then the largest possible value and the loop
  // does not run.
  throw std::runtime_error("unterminated array");
}

// Runs each of its tests once per ClientCase. A test takes a snapshot before the import, sets
// `relay_root`, and passes its snapshots to the expect_ methods, which work out the expected
// answers and files from them and from GetParam(). Those methods take the trees as arguments
// because the disk has moved on by the time some of them run.
class ClientImport : public ProgramRun, public ::testing::WithParamInterface<ClientCase> {
 protected:
  // Known only once the relay is running, so a test must set it before calling fill_in(),
  // expected_after(), expected_import() or expect_tree().
  std::string relay_root;

  // Replaces the two markers a fixture may contain, because the relay's address and the home are
  // new in every run.
  std::string fill_in(const std::string& text) const {
    return replace_all(replace_all(text, "@RELAY@", relay_root), "@HOME@", home.string());
  }

  // Starts from the files as they were and lays the "after" folder over them. A file missing from
  // that folder is thus expected unchanged, not deleted, which lets a fixture hold just the files
  // the import touches.
  Tree expected_after(const Tree& original) const {
    Tree tree = original;
    const fs::path after = kFixtures / GetParam().fixture / "after";
    for (const auto& entry : fs::recursive_directory_iterator(after)) {
      if (!entry.is_regular_file()) continue;
      tree[in_home(fs::relative(entry.path(), after).generic_string())] = fill_in(read_text(entry.path()));
    }
    return tree;
  }

  // The VS Code settings keep every byte outside the one array the import owns, and that
  // array holds the kept entries followed by the three written ones.
  void expect_vscode_settings(const std::string& before, const std::string& after) const {
    // The quotes and the colon are part of the search, so the name inside some other text is not
    // taken for the property.
    const std::string property = "\"claudeCode.environmentVariables\":";
    const std::size_t name = before.find(property);
    ASSERT_NE(name, std::string::npos);
    const std::size_t open = before.find('[', name);
    const std::string prefix = before.substr(0, open);
    // Starts one past the closing bracket, so prefix and suffix together are the old file without
    // the array.
    const std::string suffix = before.substr(array_end(before, open));
    // Both checks below could pass on a shorter text in which prefix and suffix overlap, and the
    // length worked out further down would wrap round: with 40 and 20 bytes to keep and 50
    // present, 50 - 40 - 20 is below zero in an unsigned type.
    ASSERT_GE(after.size(), prefix.size() + suffix.size()) << after;
    EXPECT_TRUE(after.starts_with(prefix)) << after;
    EXPECT_TRUE(after.ends_with(suffix)) << after;

    json::Value variables = json::Value::array();
    const auto variable = [&](const std::string& name, const std::string& value) {
      json::Value element = json::Value::object();
      element["name"] = name;
      element["value"] = value;
      return element;
    };
    // The user's own entry, which has a "comment" member beside name and value. The whole entry
    // must survive, not just the two members the import uses itself.
    json::Value proxy = variable("HTTP_PROXY", "http://127.0.0.1:7890");
    proxy["comment"] = "office proxy";
    variables.push_back(proxy);
    variables.push_back(variable("ANTHROPIC_BASE_URL", relay_root));
    variables.push_back(variable("ANTHROPIC_AUTH_TOKEN", kApiKey));
    variables.push_back(variable("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"));
    // Cuts out what now stands between prefix and suffix and parses it, so that indentation and
    // line breaks inside the array do not matter while the entries and their order do.
    const auto written = jsonc::read(after.substr(prefix.size(), after.size() - prefix.size() - suffix.size()));
    ASSERT_TRUE(written.has_value()) << after;
    EXPECT_EQ(json::dump_compact(*written), json::dump_compact(variables));

    // A second look at the file as a whole: the old settings with the expected array put in must
    // equal the new settings, which also shows that the result can still be parsed from start to
    // end.
    auto whole_before = jsonc::read(before);
    const auto whole_after = jsonc::read(after);
    ASSERT_TRUE(whole_before.has_value());
    ASSERT_TRUE(whole_after.has_value()) << after;
    (*whole_before)["claudeCode.environmentVariables"] = variables;
    EXPECT_EQ(json::dump_compact(*whole_after), json::dump_compact(*whole_before));
  }

  // `expected` is taken by value because the editor's file is removed from it. That file is
  // compared by value, and the others byte for byte.
  void expect_tree(const Tree& actual, Tree expected, const Tree& original) const {
    Tree rest = actual;
    if (const auto& vscode = GetParam().vscode_file) {
      ASSERT_TRUE(actual.contains(*vscode));
      expect_vscode_settings(original.at(*vscode), actual.at(*vscode));
      rest.erase(*vscode);
      expected.erase(*vscode);
    }
    // Sizes alone would not say what went wrong. The loops below name the file that is missing,
    // differs or should not be there.
    EXPECT_EQ(rest.size(), expected.size());
    for (const auto& [path, content] : expected) {
      // Asserted so that at() on the next line does not throw for a missing path.
      ASSERT_TRUE(rest.contains(path)) << path << " is missing";
      EXPECT_EQ(rest.at(path), content) << path;
    }
    for (const auto& [path, content] : rest) EXPECT_TRUE(expected.contains(path)) << path << " was not expected";
  }

  // The answer of an import, and also the "result" of a preview. With `changed` false only that
  // flag and the file list differ; the path, steps, warnings and settings are reported as before.
  json::Value expected_import(bool changed) const {
    const ClientCase& c = GetParam();
    json::Value result = json::Value::object();
    result["client"] = c.client;
    result["model"] = c.default_model;
    result["selectedModels"] = strings(c.selected);
    result["baseUrl"] = relay_root;
    result["changed"] = changed;
    result["configPath"] = (home / c.main_file).string();
    std::vector<std::string> files;
    if (changed) {
      for (const ManagedFile& file : c.files) files.push_back((home / file.relative).string());
    }
    result["files"] = strings(files);
    result["nextSteps"] = strings(c.next_steps);
    result["warnings"] = strings(warnings());
    // What the import sets, as the importing machine names it: Codex's names its model catalog in this home.
    result["settingsWritten"] =
        strings(adapter::settings_written(*parse_client(c.client), storage::Paths::for_home(home)));
    return result;
  }

  // The case's warnings; with an editor's settings in the home, the editor is found, and
  // it has no Claude Code extension there.
  [[nodiscard]] std::vector<std::string> warnings() const {
    const ClientCase& c = GetParam();
    std::vector<std::string> all = c.warnings;
    if (c.vscode_file) {
      all.push_back("VS Code 中未检测到 Claude Code 扩展；安装扩展后 " + (home / *c.vscode_file).string() +
                    " 中的设置才会生效。");
    }
    return all;
  }

  void expect_status(StdioSession& session, bool backup) const {
    const ClientCase& c = GetParam();
    const json::Value answer = session.call("app_status");
    ASSERT_TRUE(answer.contains("ok")) << json::dump_compact(answer);
    EXPECT_EQ(answer.at("ok").at("sandbox"), false);
    const json::Value& cards = answer.at("ok").at("clients");
    // The loop below indexes five cards.
    ASSERT_EQ(cards.size(), 5u);
    // Each card with the key of the backup it depends on. After an import for "codex", the cards
    // "codex-desktop" and "codex" must both report a backup, and the other three must not.
    const std::pair<const char*, const char*> order[] = {
        {"codex-desktop", "codex"}, {"codex", "codex"}, {"claude-desktop", "claude-desktop"},
        {"claude", "claude"},       {"claude-vscode", "claude-vscode"}};
    for (std::size_t index = 0; index < 5; ++index) {
      const json::Value& card = cards[index];
      EXPECT_EQ(card.at("client"), order[index].first);
      EXPECT_EQ(card.at("hasBackup"), backup && c.key == order[index].second) << order[index].first;
      EXPECT_EQ(card.at("pending"), false) << order[index].first;
      // The case knows the paths and warnings of its own client only, so the other cards are
      // checked no further.
      if (card.at("client") != c.client) continue;
      // Read from the disk at this moment, so the same check holds after the import and again
      // after the restore, when the file may be gone.
      EXPECT_EQ(card.at("configExists"), fs::is_regular_file(home / c.main_file));
      EXPECT_EQ(card.at("configPath"), (home / c.main_file).string());
      // Not installed is a warning only: the import is never blocked for it.
      json::Value compatibility = json::Value::object();
      compatibility["installed"] = false;
      compatibility["version"] = nullptr;
      compatibility["warnings"] = strings(warnings());
      compatibility["blocked"] = nullptr;
      EXPECT_EQ(json::dump_compact(card.at("compatibility")), json::dump_compact(compatibility));
    }
  }

  // The four restore points, the client's one offered when `imported_since` is given (the time
  // just before its import); returns that point's review id.
  std::string expect_restore_points(StdioSession& session, const Tree& original,
                                    std::optional<std::time_t> imported_since) const {
    const ClientCase& c = GetParam();
    const json::Value answer = session.call("restore_points");
    EXPECT_TRUE(answer.contains("ok")) << json::dump_compact(answer);
    // A function returning a value cannot use ASSERT, so it leaves by hand. The caller sees an
    // empty review id and stops there.
    if (!answer.contains("ok")) return {};
    const json::Value& points = answer.at("ok");
    EXPECT_EQ(points.size(), 4u);
    std::string review_id;
    const char* const order[] = {"claude-desktop", "claude", "claude-vscode", "codex"};
    // The second bound keeps a list that is too short from being read past its end, since the size
    // check above does not stop the function.
    for (std::size_t index = 0; index < 4 && index < points.size(); ++index) {
      const json::Value& point = points[index];
      json::Value expected = json::Value::object();
      expected["client"] = order[index];
      // Covers the points of other clients and, when no time is given, the client's own as well:
      // after the restore all four must look as if nothing had been imported.
      if (c.key != order[index] || !imported_since) {
        expected["available"] = false;
        expected["pending"] = false;
        expected["createdAt"] = nullptr;
        expected["files"] = json::Value::array();
        expected["reviewId"] = nullptr;
        expected["error"] = nullptr;
        EXPECT_EQ(json::dump_compact(point), json::dump_compact(expected));
        continue;
      }
      // An identifier that is not a string becomes empty and fails the length check, where reading
      // it directly would throw.
      review_id = point.at("reviewId").is_string() ? point.at("reviewId").get<std::string>() : "";
      EXPECT_EQ(review_id.size(), 64u) << review_id;
      EXPECT_EQ(review_id.find_first_not_of("0123456789abcdef"), std::string::npos) << review_id;
      const json::Value& created = point.at("createdAt");
      EXPECT_TRUE(created.is_number_integer()) << created;
      if (created.is_number_integer()) {
        // Both limits are in whole seconds and inclusive, so an import finished within the second
        // in which the test started passes.
        EXPECT_GE(created.get<std::int64_t>(), static_cast<std::int64_t>(*imported_since));
        EXPECT_LE(created.get<std::int64_t>(), static_cast<std::int64_t>(std::time(nullptr)));
      }
      expected["available"] = true;
      expected["pending"] = false;
      // The time cannot be known beforehand; once checked against the limits, it is copied so that
      // the rest can be compared as text.
      expected["createdAt"] = created;
      json::Value files = json::Value::array();
      for (const ManagedFile& file : c.files) {
        json::Value line = json::Value::object();
        line["label"] = file.label;
        line["path"] = (home / file.relative).string();
        line["existedBefore"] = original.contains(file.relative);
        line["modifiedSinceImport"] = false;
        files.push_back(line);
      }
      expected["files"] = files;
      expected["reviewId"] = review_id;
      expected["error"] = nullptr;
      EXPECT_EQ(json::dump_compact(point), json::dump_compact(expected));
    }
    return review_id;
  }

  // The backup manifest keeps each file's text from before the import and the hash of what was written.
  void expect_manifest(const Tree& original, const Tree& written) const {
    const ClientCase& c = GetParam();
    const fs::path app_dir = home / ".zenvra-connect";
    // Once the import has finished, its pending record must be gone and only the backup left.
    EXPECT_FALSE(fs::exists(app_dir / (c.key + ".pending.json")));
    const json::Value manifest = parse_json(read_text(app_dir / (c.key + ".backup.json")));
    EXPECT_EQ(manifest.at("version"), 1);
    EXPECT_EQ(manifest.at("client"), c.key);
    const json::Value& entries = manifest.at("entries");
    ASSERT_EQ(entries.size(), c.files.size());
    for (std::size_t index = 0; index < c.files.size(); ++index) {
      const ManagedFile& file = c.files[index];
      json::Value expected = json::Value::object();
      expected["kind"] = file.kind;
      expected["path"] = (home / file.relative).string();
      // A file that was not there is recorded as null, while an empty one would be an empty text.
      // The restore depends on the difference: null means remove the file, a text means write it
      // back.
      expected["before"] = original.contains(file.relative) ? json::Value(original.at(file.relative)) : json::Value(nullptr);
      expected["after_hash"] = sha256::hex_digest(written.at(file.relative));
      EXPECT_EQ(json::dump_compact(entries[index]), json::dump_compact(expected));
    }
  }

  // The safety copy holds what the restore replaced: the files as the import left them.
  void expect_safety_copy(const fs::path& path, const Tree& written) const {
    const ClientCase& c = GetParam();
    EXPECT_EQ(path.parent_path(), home / ".zenvra-connect" / "recovery");
    const std::string name = path.filename().string();
    // The name begins with the key, so a restore asked for "codex-desktop" leaves a "codex-" file.
    EXPECT_TRUE(name.starts_with(c.key + "-") && name.ends_with(".json")) << name;
    const std::string text = read_text(path);
    // The copy is a single line of JSON without even a closing newline. Line breaks within the
    // saved files are escaped and do not count.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const json::Value copy = parse_json(text);
    EXPECT_EQ(copy.at("version"), 1);
    EXPECT_EQ(copy.at("client"), c.key);
    EXPECT_TRUE(copy.at("createdAt").is_number_integer());
    const json::Value& files = copy.at("files");
    ASSERT_EQ(files.size(), c.files.size());
    for (std::size_t index = 0; index < c.files.size(); ++index) {
      const ManagedFile& file = c.files[index];
      json::Value expected = json::Value::object();
      expected["kind"] = file.kind;
      expected["path"] = (home / file.relative).string();
      expected["contents"] = written.at(file.relative);
      EXPECT_EQ(json::dump_compact(files[index]), json::dump_compact(expected));
    }
  }
};

TEST_P(ClientImport, ImportsThenRestoresEveryFileToItsOriginalBytes) {
  const ClientCase& c = GetParam();
  seed_home(kFixtures / c.fixture / "before", home);
  const Tree original = without_own_directory(snapshot(home));
  // With an empty fixture the final comparison would prove nothing about the user's own files.
  ASSERT_FALSE(original.empty());

  RelayFixture relay;
  serve_model_list(relay);
  relay_root = relay.url();
  auto session = start();
  // Taken before the import, as the lower limit for the creation time the restore point reports.
  const std::time_t started = std::time(nullptr);

  // Discovery, then the import.
  const std::string first = discovery_id_of(discover(*session, c.client, kApiKey, relay.url() + "/v1/"));
  const json::Value imported = import(*session, first, c.selected, c.default_model);
  ASSERT_TRUE(imported.contains("ok")) << json::dump_compact(imported);
  EXPECT_EQ(json::dump_compact(imported.at("ok")), json::dump_compact(expected_import(true)));

  const Tree written = without_own_directory(snapshot(home));
  expect_tree(written, expected_after(original), original);
  expect_manifest(original, written);

  // That discovery is used up.
  EXPECT_EQ(error_of(import(*session, first, c.selected, c.default_model)), kNoSession);

  expect_status(*session, true);
  const std::string review_id = expect_restore_points(*session, original, started);
  // The restore further down needs this identifier, so going on without it would only bring
  // misleading failures.
  ASSERT_FALSE(review_id.empty());

  // The same selection once more, from a new discovery: nothing to write, nothing recorded.
  const std::string second = discovery_id_of(discover(*session, c.client, kApiKey, relay.url()));
  const json::Value again = import(*session, second, c.selected, c.default_model);
  ASSERT_TRUE(again.contains("ok")) << json::dump_compact(again);
  EXPECT_EQ(json::dump_compact(again.at("ok")), json::dump_compact(expected_import(false)));
  EXPECT_EQ(without_own_directory(snapshot(home)), written);
  // The same identifier as before shows that the import with nothing to write left the first
  // backup in place. Had it recorded a new one, the restore would lead back to the imported files
  // and not to the user's.
  EXPECT_EQ(expect_restore_points(*session, original, started), review_id);

  // The restore, with the review id just shown.
  json::Value args = json::Value::object();
  args["client"] = c.client;
  args["reviewId"] = review_id;
  // No consent to overwrite is needed, because the files are still just as the import wrote them.
  args["overwriteModified"] = false;
  const json::Value restored = session->call("restore_config", args);
  ASSERT_TRUE(restored.contains("ok")) << json::dump_compact(restored);
  const json::Value& result = restored.at("ok");
  const std::string safety = result.at("safetyBackupPath").get<std::string>();
  json::Value expected_result = json::Value::object();
  // The answer names the owner of the backup, so a request for "codex-desktop" is answered with
  // "codex".
  expected_result["client"] = c.key;
  // Counts files put back and files removed alike: it is the number of files the case manages.
  expected_result["restoredFiles"] = c.files.size();
  expected_result["safetyBackupPath"] = safety;
  expected_result["wasPending"] = false;
  EXPECT_EQ(json::dump_compact(result), json::dump_compact(expected_result));
  expect_safety_copy(safety, written);

  // Every file back to its original bytes, and the files the import created gone again.
  EXPECT_EQ(without_own_directory(snapshot(home)), original);
  if (storage::kNativePlatform != storage::Platform::MacOS) {
    EXPECT_FALSE(fs::exists(home / "Library")) << "nothing may go where only macOS programs look";
  }
  EXPECT_FALSE(fs::exists(home / ".zenvra-connect" / (c.key + ".backup.json")));
  expect_status(*session, false);
  expect_restore_points(*session, original, std::nullopt);

  // Two discoveries and nothing more: imports, status, restore list and restore do not contact the
  // relay.
  EXPECT_EQ(relay.requests().size(), 2u);
  finish(*session);
}

// The window's two steps: the preview shows every file with its diff, secrets masked, and the
// commit writes that plan, or nothing once a file it was computed from has changed.
TEST_P(ClientImport, ThePreviewIsWhatTheCommitWritesAndAFileEditedSinceStopsIt) {
  const ClientCase& c = GetParam();
  seed_home(kFixtures / c.fixture / "before", home);
  const Tree original = without_own_directory(snapshot(home));

  RelayFixture relay;
  serve_model_list(relay);
  relay_root = relay.url();
  auto session = start();
  // Asks with the case's selection each time, so a second preview differs from the first only by
  // what has happened to the files on disk.
  const auto preview = [&](const std::string& discovery_id) {
    json::Value input = json::Value::object();
    input["discoveryId"] = discovery_id;
    input["selectedModels"] = strings(c.selected);
    input["defaultModel"] = c.default_model;
    json::Value args = json::Value::object();
    args["input"] = input;
    return session->call("preview_import", args);
  };
  const auto commit = [&](const std::string& preview_id) {
    json::Value args = json::Value::object();
    args["previewId"] = preview_id;
    return session->call("commit_import", args);
  };

  const std::string discovery = discovery_id_of(discover(*session, c.client, kApiKey, relay.url()));
  const json::Value shown = preview(discovery);
  ASSERT_TRUE(shown.contains("ok")) << json::dump_compact(shown);
  // Searches the whole answer, so a key left in a diff or in any other member is caught.
  EXPECT_EQ(json::dump_compact(shown).find(kApiKey), std::string::npos) << "the preview shows the key";
  const json::Value& files = shown.at("ok").at("files");
  ASSERT_EQ(files.size(), c.files.size()) << json::dump_compact(files);
  for (std::size_t index = 0; index < c.files.size(); ++index) {
    const json::Value& file = files.at(index);
    const std::string path = (home / c.files[index].relative).string();
    EXPECT_EQ(file.at("path"), path);
    EXPECT_EQ(file.at("label"), c.files[index].label);
    EXPECT_EQ(file.at("created"), !original.contains(c.files[index].relative));
    // A file the import would create is compared with /dev/null, as usual in a unified diff; an
    // existing one carries its own path on both lines.
    EXPECT_TRUE(file.at("diff").get<std::string>().starts_with(
        "--- " + (original.contains(c.files[index].relative) ? path : "/dev/null") + "\n+++ " + path + "\n"))
        << file.at("diff");
  }
  EXPECT_EQ(json::dump_compact(shown.at("ok").at("result")), json::dump_compact(expected_import(true)));
  EXPECT_EQ(without_own_directory(snapshot(home)), original) << "a preview writes nothing";

  // The user edits the last file while reading the preview.
  const fs::path edited = home / c.files.back().relative;
  // Remembers whether the file existed, not just its text, so that it can later be written back or
  // removed again.
  const std::optional<std::string> kept =
      original.contains(c.files.back().relative) ? std::optional(read_text(edited)) : std::nullopt;
  // Adds one newline, or creates a file holding just that. The last file is chosen on purpose: a
  // commit that checked and wrote one file at a time would already have written the others before
  // noticing.
  testing::write_file(edited, kept.value_or("") + "\n");
  const Tree edited_tree = snapshot(home);
  const std::string preview_id = shown.at("ok").at("previewId").get<std::string>();
  EXPECT_EQ(error_of(commit(preview_id)),
            "预览之后文件已被修改：" + edited.string() + "。请重新运行以查看新的改动。");
  EXPECT_EQ(without_own_directory(snapshot(home)), without_own_directory(edited_tree)) << "nothing written";
  EXPECT_FALSE(fs::exists(home / ".zenvra-connect" / (c.key + ".backup.json"))) << "no backup recorded";
  EXPECT_FALSE(fs::exists(home / ".zenvra-connect" / (c.key + ".pending.json")));

  // A refused preview is used up; a new one over the files as they are now imports.
  if (kept) {
    testing::write_file(edited, *kept);
  } else {
    fs::remove(edited);
  }
  // The files are back as they were, yet the old preview stays refused, so it is the failed commit
  // that ended it and not the state of the disk.
  EXPECT_EQ(error_of(commit(preview_id)), "这份改动预览已失效，请重新查看改动后再导入。");
  // Works with the same discovery: the refused commit used up the preview but not the model list.
  const json::Value again = preview(discovery);
  ASSERT_TRUE(again.contains("ok")) << json::dump_compact(again);
  const json::Value imported = commit(again.at("ok").at("previewId").get<std::string>());
  ASSERT_TRUE(imported.contains("ok")) << json::dump_compact(imported);
  EXPECT_EQ(json::dump_compact(imported.at("ok")), json::dump_compact(expected_import(true)));
  expect_tree(without_own_directory(snapshot(home)), expected_after(original), original);
  EXPECT_EQ(error_of(commit(again.at("ok").at("previewId").get<std::string>())),
            "这份改动预览已失效，请重新查看改动后再导入。");

  // Only the discovery reached the relay; two previews and four commits added no request.
  EXPECT_EQ(relay.requests().size(), 1u);
  finish(*session);
}

// Linux programs keep their data where XDG_CONFIG_HOME says, when it is absolute: so does the
// import, and the status, the restore list and the restore follow.
TEST_F(ProgramRun, DesktopFilesFollowAnAbsoluteXdgConfigHome) {
  if (storage::kNativePlatform != storage::Platform::Linux) GTEST_SKIP() << "XDG_CONFIG_HOME is Linux's";
  const fs::path config = root / "config";
  // Copying a directory creates its target but not the directories above that, so "config" has to
  // exist first.
  fs::create_directories(config);
  fs::copy(kFixtures / "claude-desktop/before/app-data", config / "apps", fs::copy_options::recursive);
  const Tree original = snapshot(config / "apps");
  RelayFixture relay;
  serve_model_list(relay);
  auto session = start({"XDG_CONFIG_HOME=" + (config / "apps").string()});

  // Built on the XDG directory, which lies beside the home and not in it, so a program that
  // ignored the variable would report a different path.
  const std::string profile = (config / "apps/Claude-3p/configLibrary/761c488f-5a98-4c98-bac9-8b667c5be40a.json").string();
  const std::string id = discovery_id_of(discover(*session, "claude-desktop", kApiKey, relay.url()));
  const json::Value imported = import(*session, id, {"claude-sonnet-4-5"}, "claude-sonnet-4-5");
  ASSERT_TRUE(imported.contains("ok")) << json::dump_compact(imported);
  EXPECT_EQ(imported.at("ok").at("configPath"), profile);
  EXPECT_TRUE(fs::is_regular_file(profile));
  // Shows that the import did change these files; without it, the comparison at the end would also
  // pass if nothing had been written.
  EXPECT_NE(snapshot(config / "apps"), original);

  const json::Value status = session->call("app_status");
  ASSERT_TRUE(status.contains("ok")) << json::dump_compact(status);
  // The third card, in the order expect_status() spells out.
  EXPECT_EQ(status.at("ok").at("clients")[2].at("client"), "claude-desktop");
  EXPECT_EQ(status.at("ok").at("clients")[2].at("configPath"), profile);
  EXPECT_EQ(status.at("ok").at("clients")[2].at("configExists"), true);

  const json::Value points = session->call("restore_points");
  ASSERT_TRUE(points.contains("ok")) << json::dump_compact(points);
  const json::Value& point = points.at("ok")[0];
  ASSERT_EQ(point.at("client"), "claude-desktop");
  for (const json::Value& file : point.at("files")) {
    // The slash added to the prefix keeps a neighbouring directory whose name merely begins with
    // "apps" from passing.
    EXPECT_TRUE(file.at("path").get<std::string>().starts_with((config / "apps").string() + "/")) << file;
  }
  json::Value args = json::Value::object();
  args["client"] = "claude-desktop";
  args["reviewId"] = point.at("reviewId");
  args["overwriteModified"] = false;
  const json::Value restored = session->call("restore_config", args);
  ASSERT_TRUE(restored.contains("ok")) << json::dump_compact(restored);
  finish(*session);

  EXPECT_EQ(snapshot(config / "apps"), original);
  // The home holds nothing but the program's own directory.
  EXPECT_TRUE(without_own_directory(snapshot(home)).empty());
  // Not even an empty directory may be left at the default place, which a snapshot of files might
  // not show.
  EXPECT_FALSE(fs::exists(home / kSupport));
  EXPECT_FALSE(fs::exists(home / "Library"));
}

// Five cases and two tests give ten runs, each with its own home, relay and program.
INSTANTIATE_TEST_SUITE_P(Clients, ClientImport, ::testing::ValuesIn(client_cases()),
                         [](const ::testing::TestParamInfo<ClientCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "claude-vscode" becomes "claude_vscode". The client is used and not
                           // the key, because names must be unique and both Codex cases have the
                           // key "codex".
                           return replace_all(info.param.client, "-", "_");
                         });

// ---------------------------------------------------------------------------------------------
// A named pipe where a file should be: refused at once, and the program keeps answering

class PipeInPlace : public ProgramRun {
 protected:
  static std::string unreadable(const fs::path& path) {
    return "无法读取 " + path.string() + "，请检查文件权限与 UTF-8 编码。";
  }

  // Opening a pipe for reading normally waits until someone opens it for writing, and here nobody
  // does, so a program that simply opened the path would hang. Mode 0600 lets the owner read it,
  // so missing permission is not what makes it unreadable.
  static void make_pipe(const fs::path& path) {
    fs::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
  }

  // The program still answers its next command.
  static void expect_status_answered(StdioSession& session) {
    // A program stuck on the pipe would give no answer here, so this is what shows that the
    // refusal did not block it.
    const json::Value status = session.call("app_status");
    EXPECT_TRUE(status.contains("ok")) << json::dump_compact(status);
  }
};

TEST_F(PipeInPlace, AtAClientFileTheRestoreListAndTheRestoreSayItIsUnreadable) {
  const fs::path settings = home / ".claude" / "settings.json";
  make_pipe(settings);
  fs::create_directories(home / ".zenvra-connect");
  // A manifest written by hand, so that there is something to restore without an import. The
  // stream is a temporary and closes at the end of the statement, so the file is complete before
  // the program starts.
  std::ofstream(home / ".zenvra-connect" / "claude.backup.json")
      << R"({"version":1,"client":"claude","createdAt":1700000000,"entries":[{"kind":"ClaudeSettings","path":")"
      << settings.string() << R"(","before":null,"after_hash":")" << std::string(64, '0') << R"("}]})";
  auto session = start();

  const json::Value points = session->call("restore_points");
  ASSERT_TRUE(points.contains("ok")) << json::dump_compact(points);
  // The second restore point is "claude", in the order expect_restore_points() spells out.
  const json::Value& claude = points.at("ok").at(1);
  EXPECT_EQ(claude.at("client"), "claude");
  EXPECT_EQ(claude.at("available"), false);
  EXPECT_EQ(claude.at("error"), unreadable(settings));

  json::Value args = json::Value::object();
  args["client"] = "claude";
  args["reviewId"] = std::string(64, '0');
  // Even consent to overwrite changed files does not get past one that cannot be read, since its
  // contents could not be kept in a safety copy.
  args["overwriteModified"] = true;
  EXPECT_EQ(error_of(session->call("restore_config", args)), unreadable(settings));
  expect_status_answered(*session);
  finish(*session);
  // The refused restore must have left the pipe itself in place, neither removed nor replaced by a
  // file.
  EXPECT_TRUE(fs::is_fifo(settings));
}

TEST_F(PipeInPlace, AtTheBackupManifestTheImportSaysItIsUnreadable) {
  const fs::path manifest = home / ".zenvra-connect" / "claude.backup.json";
  // This also creates the program's own directory, as the parent of the pipe.
  make_pipe(manifest);
  RelayFixture relay;
  serve_model_list(relay);
  auto session = start();

  const std::string id = discovery_id_of(discover(*session, "claude", kApiKey, relay.url()));
  // The discovery succeeded, so the message comes from the import, which has to read the existing
  // backup before it writes.
  EXPECT_EQ(error_of(import(*session, id, {"claude-sonnet-4-5"}, "claude-sonnet-4-5")), unreadable(manifest));
  expect_status_answered(*session);
  finish(*session);
  EXPECT_TRUE(fs::is_fifo(manifest));
  // With the backup unreadable the import must stop before the client's settings, or there would
  // be a change that could not be undone.
  EXPECT_FALSE(fs::exists(home / ".claude" / "settings.json"));
}

}  // namespace
}  // namespace zenvra::e2e
