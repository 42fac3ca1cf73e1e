// The kernel says no: a full disk and a read-only file system, on a real tmpfs, through the built
// program's --stdio and terminal front ends; and client folders that vanish or turn into links
// between an import's plan and its commit. After every failure each file is as it was, nothing
// temporary is left, and the message names the file, the cause and what to do.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapter.hpp"
#include "platform/json.hpp"
#include "storage.hpp"
#include "support/child.hpp"
#include "support/fixtures.hpp"
#include "support/relay_fixture.hpp"
#include "support/scripted_file_ops.hpp"
#include "support/small_filesystem.hpp"
#include "support/stdio_session.hpp"
#include "support/temp_home.hpp"
#include "support/text.hpp"

namespace zenvra::e2e {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RelayFixture;
using testing::ScriptedResponse;
using testing::snapshot;
using testing::StdioSession;
using testing::TempHome;
using testing::Tree;
using testing::without_own_directory;

constexpr const char* kApiKey = "sk-zen-faults-3e9d71c0";
constexpr std::size_t kDiskBytes = 2 << 20;
constexpr std::string_view kDiskFull = "磁盘空间不足：";
constexpr std::string_view kFreeSpace = "。请释放空间后重试。";
constexpr std::string_view kReadOnly = "文件系统是只读的：";
constexpr std::string_view kRemount = "。请将它重新挂载为可写后重试。";
constexpr std::string_view kRolledBack = " 已恢复导入前的文件。";
const std::string kSupport = std::string(storage::kNativeLayout.app_data) + "/";
const fs::path kFixtures = testing::fixture_path("e2e");

// The client files of every e2e fixture, each where the program looks for it ("app-data/" is
// where this platform keeps application data).
void seed_every_client(const fs::path& home) {
  for (const char* client : {"claude", "claude-vscode", "claude-desktop", "codex"}) {
    const fs::path before = kFixtures / client / "before";
    for (const auto& entry : fs::recursive_directory_iterator(before)) {
      if (!entry.is_regular_file()) continue;
      std::string relative = fs::relative(entry.path(), before).generic_string();
      if (relative.starts_with("app-data/")) relative = kSupport + relative.substr(9);
      testing::write_file(home / relative, read_text(entry.path()));
    }
  }
}

// A VS Code settings file of six pages less a little, so that its temporary file and its copies in
// the manifests each need many pages, and the backup manifest, holding Claude Code's settings as
// well, one more than the file it follows: only then can the disk fill up just there.
void pad_vscode_settings(const fs::path& home) {
  const fs::path settings = home / kSupport / "Code/User/settings.json";
  std::string text = read_text(settings);
  const std::string property_start = "\n  \"zenvra.test.padding\": \"";
  const std::string property_end = "\",";
  const std::size_t padding = 6 * testing::kPageBytes - 100 - text.size() - property_start.size() - property_end.size();
  text.insert(text.find('{') + 1, property_start + std::string(padding, 'p') + property_end);
  testing::write_file(settings, text);
}

// The path a full-disk message names, when the message is one; the message may carry the
// import's roll-back note or the restore's safety-copy note after it.
std::optional<std::string> disk_full_path(const std::string& message) {
  if (!message.starts_with(kDiskFull)) return std::nullopt;
  const std::size_t end = message.find(kFreeSpace);
  if (end == std::string::npos) return std::nullopt;
  return message.substr(kDiskFull.size(), end - kDiskFull.size());
}

std::string error_of(const json::Value& answer) {
  return answer.contains("error") ? answer.at("error").get<std::string>() : "(no error) " + json::dump_compact(answer);
}

json::Value model_ids(const std::vector<std::string>& ids) {
  json::Value array = json::Value::array();
  for (const std::string& id : ids) array.push_back(id);
  return array;
}

struct ImportCase {
  std::string client;
  std::string key;  // whose manifests the import writes
  std::vector<std::string> models;
  std::vector<std::string> files;  // below the home, in write order
};

const std::vector<ImportCase>& import_cases() {
  static const std::vector<ImportCase> cases{
      {"claude", "claude", {"claude-sonnet-4-5"}, {".claude/settings.json"}},
      {"claude-vscode",
       "claude-vscode",
       {"claude-opus-4-1", "claude-sonnet-4-5"},
       {".claude/settings.json", kSupport + "Code/User/settings.json"}},
      {"claude-desktop",
       "claude-desktop",
       {"claude-sonnet-4-5"},
       {kSupport + "Claude-3p/configLibrary/761c488f-5a98-4c98-bac9-8b667c5be40a.json",
        kSupport + "Claude-3p/configLibrary/_meta.json", kSupport + "Claude-3p/claude_desktop_config.json",
        kSupport + "Claude/claude_desktop_config.json"}},
      {"codex", "codex", {"gpt-5.1"}, {".codex/zenvra-models.json", ".codex/auth.json", ".codex/config.toml"}},
      // Other models, so that the shared files change once more.
      {"codex-desktop",
       "codex",
       {"claude-sonnet-4-5", "gpt-5.1"},
       {".codex/zenvra-models.json", ".codex/auth.json", ".codex/config.toml"}},
  };
  return cases;
}

// A home on a small tmpfs of its own; the program's PATH directory, its standard error and the
// key file lie outside it, so that only the program's own writes take room there.
class SmallDisk : public testing::MountingTest {
 protected:
  void SetUp() override {
    MountingTest::SetUp();
    if (IsSkipped() || HasFailure() || ran_in_child()) return;
    disk.emplace(kDiskBytes);
    home = disk->root() / "home";
    fs::create_directories(home);
    fs::create_directories(outside.root() / "bin");
    testing::write_file(outside.root() / "key.txt", std::string(kApiKey) + "\n");
    relay.respond_with(ScriptedResponse::json(read_text(kFixtures / "relay-models.json")));
  }

  std::unique_ptr<StdioSession> start() {
    return std::make_unique<StdioSession>(home, outside.root() / "bin", outside.root() / "stderr.txt");
  }

  // Every file of the home, the program's own included; the lock file, which an import takes
  // before anything else, aside.
  [[nodiscard]] Tree state() const {
    Tree tree = snapshot(home);
    tree.erase(".zenvra-connect/write.lock");
    return tree;
  }

  json::Value import(StdioSession& session, const ImportCase& c) {
    json::Value discovery = json::Value::object();
    discovery["input"] = json::Value::object();
    discovery["input"]["client"] = c.client;
    discovery["input"]["apiKey"] = kApiKey;
    discovery["input"]["baseUrl"] = relay.url();
    const json::Value found = session.call("discover_models", discovery);
    if (!found.contains("ok")) return found;
    json::Value args = json::Value::object();
    args["input"] = json::Value::object();
    args["input"]["discoveryId"] = found.at("ok").at("discoveryId");
    args["input"]["selectedModels"] = model_ids(c.models);
    args["input"]["defaultModel"] = c.models.back();
    return session.call("import_config", args);
  }

  // The terminal's import of one client, confirmed in advance.
  [[nodiscard]] testing::Finished terminal_import(const std::string& client, const std::string& model) const {
    std::vector<std::string> environment = testing::base_environment(home);
    for (std::string& entry : environment) {
      if (entry.starts_with("PATH=")) entry = "PATH=" + (outside.root() / "bin").string();
    }
    return testing::run_to_end(
        {testing::program_path().string(), "import", "--client", client, "--base-url", relay.url(), "--key-file",
         (outside.root() / "key.txt").string(), "--models", model, "--yes"},
        environment);
  }

  std::string in_home(const std::string& relative) const { return (home / relative).string(); }

  std::optional<testing::SmallFilesystem> disk;
  fs::path home;
  const TempHome outside;
  RelayFixture relay;
};

// ---------------------------------------------------------------------------------------------
// A full disk

class FullDisk : public SmallDisk {
 protected:
  // Imports with 0, 1, 2, … pages free until the import fits. Each failure must name a file with
  // the disk-full message and leave the whole home, manifests included, exactly as it was.
  // Returns the files the failures named.
  std::set<std::string> import_until_it_fits(StdioSession& session, const ImportCase& c) {
    const Tree before = state();
    std::set<std::string> named;
    for (std::size_t pages = 0; pages < 100; ++pages) {
      disk->leave_free(pages);
      const json::Value answer = import(session, c);
      if (answer.contains("ok")) {
        EXPECT_EQ(answer.at("ok").at("changed"), true) << c.client;
        EXPECT_NE(state(), before) << c.client;
        return named;
      }
      const std::string message = error_of(answer);
      const auto path = disk_full_path(message);
      EXPECT_TRUE(path) << c.client << " with " << pages << " pages free: " << message;
      EXPECT_TRUE(message.ends_with(kFreeSpace) || message.ends_with(std::string(kFreeSpace) + kRolledBack.data()))
          << message;
      EXPECT_EQ(message.find(kApiKey), std::string::npos) << message;
      EXPECT_EQ(state(), before) << c.client << " with " << pages << " pages free: " << message;
      if (!path || ::testing::Test::HasFailure()) return named;
      named.insert(*path);
    }
    ADD_FAILURE() << c.client << " never fitted";
    return named;
  }

  // The "before" of every file a client's backup manifest covers, by path.
  std::map<std::string, storage::Contents> manifest_befores(const std::string& key) const {
    const json::Value manifest = testing::parse_json(read_text(home / ".zenvra-connect" / (key + ".backup.json")));
    std::map<std::string, storage::Contents> befores;
    for (const json::Value& entry : manifest.at("entries")) {
      befores[entry.at("path").get<std::string>()] =
          entry.at("before").is_null() ? storage::Contents{} : storage::Contents{entry.at("before").get<std::string>()};
    }
    return befores;
  }

  // A failed restore may have put some files back already (the last written first) and keeps a
  // safety copy; everything else stays as it was, the manifest too, and nothing temporary is left.
  void expect_partly_restored(const Tree& before, const std::map<std::string, storage::Contents>& befores,
                              const std::string& when) const {
    const Tree now = state();
    for (const auto& [path, content] : now) {
      EXPECT_FALSE(fs::path(path).filename().string().starts_with(".zenvra-tmp")) << when << ": " << path;
      if (path.starts_with(".zenvra-connect/recovery/")) continue;
      const auto recorded = befores.find(in_home(path));
      const bool unchanged = before.contains(path) && before.at(path) == content;
      const bool put_back = recorded != befores.end() && recorded->second == content;
      EXPECT_TRUE(unchanged || put_back) << when << ": " << path;
    }
    for (const auto& [path, content] : before) {
      const auto recorded = befores.find(in_home(path));
      EXPECT_TRUE(now.contains(path) || (recorded != befores.end() && !recorded->second)) << when << ": " << path;
    }
  }

  std::set<std::string> restore_until_it_fits(StdioSession& session, const std::string& key) {
    const auto befores = manifest_befores(key);
    std::set<std::string> named;
    for (std::size_t pages = 0; pages < 100; ++pages) {
      disk->leave_free(pages);
      const json::Value points = session.call("restore_points");
      std::string review;
      for (const json::Value& point : points.at("ok")) {
        if (point.at("client") == key) review = point.at("reviewId").get<std::string>();
      }
      const Tree before = state();
      json::Value args = json::Value::object();
      args["client"] = key;
      args["reviewId"] = review;
      args["overwriteModified"] = false;
      const json::Value answer = session.call("restore_config", args);
      if (answer.contains("ok")) return named;
      const std::string message = error_of(answer);
      const std::string when = key + " restored with " + std::to_string(pages) + " pages free: " + message;
      const auto path = disk_full_path(message);
      EXPECT_TRUE(path) << when;
      expect_partly_restored(before, befores, when);
      EXPECT_TRUE(fs::exists(home / ".zenvra-connect" / (key + ".backup.json"))) << when;
      if (!path || ::testing::Test::HasFailure()) return named;
      named.insert(*path);
    }
    ADD_FAILURE() << key << " never fitted";
    return named;
  }
};

TEST_F(FullDisk, EveryImportAndRestoreThatRunsOutOfRoomChangesNothingAndFitsOnceThereIsRoom) {
  if (ran_in_child()) return;
  seed_every_client(home);
  pad_vscode_settings(home);
  const Tree original = state();
  auto session = start();

  std::set<std::string> named;
  for (const ImportCase& c : import_cases()) {
    const auto failures = import_until_it_fits(*session, c);
    ASSERT_FALSE(HasFailure()) << c.client;
    named.insert(failures.begin(), failures.end());
    // The pending marker before anything else, and a client file after it. Which later points a
    // page more can reach depends on the sizes: a replaced file gives its pages back.
    EXPECT_TRUE(failures.contains(in_home(".zenvra-connect/" + c.key + ".pending.json"))) << c.client;
    EXPECT_TRUE(failures.contains(in_home(c.files.front()))) << c.client;
  }
  // The second file of a two-file import, and the backup manifest after every file: the large VS
  // Code settings are sized to reach both.
  EXPECT_TRUE(named.contains(in_home(kSupport + "Code/User/settings.json")));
  EXPECT_TRUE(named.contains(in_home(".zenvra-connect/claude-vscode.backup.json")));

  // Back to the start, the last import's manifest first, each restore running out of room first.
  bool client_file_named = false;
  for (const char* key : {"codex", "claude-desktop", "claude-vscode", "claude"}) {
    const auto failures = restore_until_it_fits(*session, key);
    ASSERT_FALSE(HasFailure()) << key;
    EXPECT_TRUE(std::ranges::any_of(
        failures, [](const std::string& path) { return path.find("/.zenvra-connect/recovery/") != std::string::npos; }))
        << key << ": the safety copy never ran out of room";
    client_file_named = client_file_named || std::ranges::any_of(failures, [](const std::string& path) {
                          return path.find("/.zenvra-connect/") == std::string::npos;
                        });
  }
  EXPECT_TRUE(client_file_named) << "no restore ran out of room putting a file back";
  EXPECT_EQ(without_own_directory(state()), without_own_directory(original));
  ASSERT_TRUE(session->finish());
  EXPECT_EQ(session->exit_status(), 0);
}

TEST_F(FullDisk, TheTerminalSaysSoAndEndsWithOne) {
  if (ran_in_child()) return;
  seed_every_client(home);
  const Tree original = state();
  disk->leave_free(0);
  const testing::Finished done = terminal_import("claude", "claude-sonnet-4-5");
  EXPECT_EQ(done.exit_status, 1);
  EXPECT_EQ(done.err,
            std::string(kDiskFull) + in_home(".zenvra-connect/claude.pending.json") + std::string(kFreeSpace) + "\n");
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err.find(kApiKey), std::string::npos);
  EXPECT_EQ(state(), original);
}

// ---------------------------------------------------------------------------------------------
// A read-only file system, between the status and the import

struct ReadOnlyCase {
  std::string name;
  std::string read_only;  // below the mount's root: "" for the whole file system
  std::string message;    // with @HOME@ for the home
};

class ReadOnly : public SmallDisk, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnly, AnImportChangesNothingAndNamesTheReadOnlyFileSystem) {
  if (ran_in_child()) return;
  seed_every_client(home);
  const Tree original = state();
  const std::string expected = testing::replace_all(GetParam().message, "@HOME@", home.string());
  auto session = start();
  ASSERT_TRUE(session->call("app_status").contains("ok"));

  const fs::path read_only = GetParam().read_only.empty() ? disk->root() : disk->root() / GetParam().read_only;
  disk->set_read_only(read_only, true);
  EXPECT_EQ(error_of(import(*session, import_cases()[0])), expected);
  EXPECT_EQ(state(), original);
  const testing::Finished done = terminal_import("claude", "claude-sonnet-4-5");
  EXPECT_EQ(done.exit_status, 1);
  EXPECT_EQ(done.err, expected + "\n");
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(state(), original);

  disk->set_read_only(read_only, false);
  EXPECT_TRUE(import(*session, import_cases()[0]).contains("ok"));
  ASSERT_TRUE(session->finish());
}

INSTANTIATE_TEST_SUITE_P(
    Places, ReadOnly,
    ::testing::Values(
        ReadOnlyCase{"the_whole_home", "", std::string(kReadOnly) + "@HOME@/.zenvra-connect" + kRemount.data()},
        // The program's own folder is writable: the pending marker is written, and removed again.
        ReadOnlyCase{"the_client_folder", "home/.claude",
                     std::string(kReadOnly) + "@HOME@/.claude/settings.json" + kRemount.data() + kRolledBack.data()}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Between the plan and the commit: the file system turns read-only, a client folder goes or
// becomes a link. The seam runs the change just before the commit creates its first file.

models::PreparedSelection claude_selection() {
  return {kApiKey,       "https://relay.zenvra.example", "claude-sonnet-4-5", {"claude-sonnet-4-5"}, std::nullopt,
          Client::Claude};
}

compatibility::Places nothing_installed(const fs::path& root) {
  compatibility::Places places;
  places.search_path = std::nullopt;
  places.fallback_bin_dirs = {};
  places.applications = root / "Applications";
  places.managed_preferences = root / "Managed Preferences";
  places.plist_buddy = root / "PlistBuddy";
  return places;
}

// Runs `change` once, just before the first temporary file of the commit is created.
class ChangeAtCommit : public testing::ScriptedFileOps {
 public:
  explicit ChangeAtCommit(std::function<void()> change) {
    before = [this, change = std::move(change)](const testing::Call& call) {
      if (call.op == storage::FileOp::CreateTemporary && !changed_) {
        changed_ = true;
        change();
      }
      return std::error_code{};
    };
  }

 private:
  bool changed_ = false;
};

struct TurnedReadOnly {
  std::string name;
  std::string folder;   // below the home
  std::string message;  // with @HOME@ for the home
};

// The folder gets a mount of its own that turns read-only: the file system as a whole cannot,
// while the import holds its lock file open for writing.
class ReadOnlyAtCommit : public SmallDisk, public ::testing::WithParamInterface<TurnedReadOnly> {};

TEST_P(ReadOnlyAtCommit, ChangesNothingAndNamesTheReadOnlyFileSystem) {
  if (ran_in_child()) return;
  seed_every_client(home);
  fs::create_directories(home / ".zenvra-connect");
  const Tree original = state();
  const storage::Paths paths = storage::Paths::for_home(home);
  const fs::path folder = home / GetParam().folder;
  ChangeAtCommit ops([&] { disk->set_read_only(folder, true); });
  storage::ScopedFileOps installed(ops);

  const auto imported = adapter::apply(paths, claude_selection(), nothing_installed(outside.root()));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), testing::replace_all(GetParam().message, "@HOME@", home.string()));
  EXPECT_EQ(state(), original);
}

INSTANTIATE_TEST_SUITE_P(Folders, ReadOnlyAtCommit,
                         ::testing::Values(TurnedReadOnly{"the_programs_own", ".zenvra-connect",
                                                          std::string(kReadOnly) +
                                                              "@HOME@/.zenvra-connect/claude.pending.json" +
                                                              kRemount.data()},
                                           TurnedReadOnly{"the_clients", ".claude",
                                                          std::string(kReadOnly) + "@HOME@/.claude/settings.json" +
                                                              kRemount.data() + kRolledBack.data()}),
                         [](const ::testing::TestParamInfo<TurnedReadOnly>& info) { return info.param.name; });

struct FolderChange {
  std::string name;
  std::function<void(const fs::path& folder, const fs::path& elsewhere)> change;
  std::string message;  // with @FOLDER@ for the client folder
};

class FolderChangedAtCommit : public ::testing::TestWithParam<FolderChange> {};

TEST_P(FolderChangedAtCommit, IsRefusedAndNothingIsWrittenOutsideTheHome) {
  const TempHome temp("home");
  const fs::path home = temp.home();
  seed_every_client(home);
  const fs::path folder = home / ".claude";
  const fs::path elsewhere = temp.root() / "elsewhere";
  fs::copy(folder, elsewhere, fs::copy_options::recursive);
  const Tree outside_before = snapshot(elsewhere);
  const storage::Paths paths = storage::Paths::for_home(home);

  ChangeAtCommit ops([&] { GetParam().change(folder, elsewhere); });
  storage::ScopedFileOps installed(ops);
  const auto imported = adapter::apply(paths, claude_selection(), nothing_installed(temp.root()));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), testing::replace_all(GetParam().message, "@FOLDER@", folder.string()));
  EXPECT_EQ(snapshot(elsewhere), outside_before);
  EXPECT_TRUE(testing::temporary_files(elsewhere).empty());
  EXPECT_FALSE(fs::exists(home / ".zenvra-connect/claude.pending.json"));
  EXPECT_FALSE(fs::exists(home / ".zenvra-connect/claude.backup.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FolderChangedAtCommit,
    ::testing::Values(FolderChange{"removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); },
                                   "配置被其他程序修改，导入已停止。 已恢复导入前的文件。"},
                      FolderChange{"replaced_by_a_link",
                                   [](const fs::path& folder, const fs::path& elsewhere) {
                                     fs::remove_all(folder);
                                     fs::create_directory_symlink(elsewhere, folder);
                                   },
                                   "@FOLDER@ 是符号链接，首版不会修改它。 已恢复导入前的文件。"}),
    [](const ::testing::TestParamInfo<FolderChange>& info) { return info.param.name; });

}  // namespace
}  // namespace zenvra::e2e
