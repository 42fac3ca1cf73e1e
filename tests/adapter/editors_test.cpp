// The VS Code family's settings files: which are found on a machine, and one import that writes
// every chosen one in a single transaction that a restore undoes byte for byte.

#include "editors.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter.hpp"
#include "desktop/status.hpp"
#include "platform/json.hpp"
#include "platform/jsonc.hpp"
#include "restore.hpp"
#include "support/detecting_home.hpp"
#include "support/scripted_file_ops.hpp"
#include "support/temp_home.hpp"

namespace zenvra::editors {
namespace {

namespace fs = std::filesystem;
using storage::FileKind;

const std::string kKey = "sk-zen-4f1c9a7e";
const std::string kRelay = "https://relay.zenvra.example";
const std::string kProfileName = "<b>工作</b> & \"Python\"";
const std::string kCodeSettings = "{\n    // mine\n    \"editor.fontSize\": 14,\n}\n";

models::PreparedSelection selection(std::optional<std::vector<std::string>> targets = std::nullopt) {
  models::PreparedSelection chosen{
      kKey, kRelay, "claude-sonnet-4-5", {"claude-sonnet-4-5"}, std::nullopt, Client::ClaudeVscode};
  chosen.targets = std::move(targets);
  return chosen;
}

// A Linux home with all six editors, each found a different way: VS Code by its settings folder
// (with two profiles and a Flatpak install), Insiders by its folder alone, VSCodium by its
// launcher, Code - OSS by its desktop entry, Cursor and Windsurf by their settings; and the
// folder a VS Code server keeps when an editor connects to this machine.
class EditorHome : public ::testing::Test {
 protected:
  void SetUp() override {
    write(".config/Code/User/settings.json", kCodeSettings);
    write(".config/Code/User/globalStorage/storage.json",
          R"({"theme":"x","userDataProfiles":[{"location":"p1","name":")" + json_text(kProfileName) +
              R"("},{"location":"p2","name":"Python"},{"location":"../escape","name":"bad"},)"
              R"({"location":"p3\u0000x","name":"nul"},{"location":"","name":"empty"}]})");
    write(".config/Code/User/profiles/p1/settings.json", "{\"a\": 1}\n");
    fs::create_directories(home() / ".config/Code/User/profiles/p2");
    fs::create_directories(home() / ".config/Code - Insiders");
    write_executable(temp_.root() / "bin/codium");
    write(temp_.root() / "share/applications/code-oss.desktop", "[Desktop Entry]\nType=Application\nName=Code - OSS\n");
    write(".config/Cursor/User/settings.json", "{}");
    write(".config/Windsurf/User/settings.json", "");
    write(".var/app/com.visualstudio.code/config/Code/User/settings.json", "{\"flatpak\": true}");
    fs::create_directories(home() / ".vscode-server/data");
    write(".vscode/extensions/anthropic.claude-code-2.0.1/package.json", R"({"version":"2.0.1"})");
    write(".cursor/extensions/anthropic.claude-code-2.0.1/package.json", R"({"version":"2.0.1"})");
    write(".vscode-server/extensions/anthropic.claude-code-2.0.1/package.json", R"({"version":"2.0.1"})");
  }

  [[nodiscard]] fs::path home() const { return temp_.home(); }
  [[nodiscard]] storage::Paths paths() const { return testing::detecting_paths(home()); }
  [[nodiscard]] compatibility::Places places() const { return testing::hermetic_places(temp_.root()); }
  [[nodiscard]] Survey found() const { return survey(paths(), editors_of(Client::ClaudeVscode), places()); }
  [[nodiscard]] testing::Tree files() const { return testing::without_own_directory(testing::snapshot(home())); }

  void write(const fs::path& relative, std::string_view content) const {
    testing::write_file(relative.is_absolute() ? relative : home() / relative, content);
  }
  static void write_executable(const fs::path& file) {
    testing::write_file(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms(0755));
  }
  static std::string json_text(const std::string& text) {
    const std::string quoted = json::dump_compact(json::Value(text));
    return quoted.substr(1, quoted.size() - 2);
  }

  const testing::TempHome temp_{"home/alice"};
};

std::vector<std::string> names_of(const std::vector<Target>& targets) {
  std::vector<std::string> names;
  for (const Target& target : targets) names.push_back(target.settings.name());
  return names;
}

// The relay and the key in the file's Claude Code environment list, as the extension reads it.
void expect_pointed_at_relay(const fs::path& file) {
  const auto text = testing::read_file(file);
  ASSERT_TRUE(text) << file;
  const auto document = jsonc::read(*text);
  ASSERT_TRUE(document) << file;
  const json::Value& list = document->at("claudeCode.environmentVariables");
  const auto has = [&](const char* name, const std::string& value) {
    return std::ranges::any_of(list,
                               [&](const json::Value& v) { return v.at("name") == name && v.at("value") == value; });
  };
  EXPECT_TRUE(has("ANTHROPIC_BASE_URL", kRelay)) << file;
  EXPECT_TRUE(has("ANTHROPIC_AUTH_TOKEN", kKey)) << file;
}

TEST_F(EditorHome, EveryEditorProfileFlatpakAndServerIsFound) {
  const Survey all = found();
  EXPECT_EQ(names_of(all.targets),
            (std::vector<std::string>{"code", "code/p1", "code/p2", "code-flatpak", "code-insiders", "vscodium",
                                      "code-oss", "cursor", "windsurf", "vscode-server"}));
  const auto& t = all.targets;
  EXPECT_EQ(t[1].profile_name, kProfileName);
  EXPECT_EQ(t[2].profile_name, "Python");
  EXPECT_EQ(t[1].settings.path, home() / ".config/Code/User/profiles/p1/settings.json");
  EXPECT_EQ(t[3].settings.path, home() / ".var/app/com.visualstudio.code/config/Code/User/settings.json");
  EXPECT_EQ(t[5].settings.path, home() / ".config/VSCodium/User/settings.json");
  EXPECT_EQ(t[9].settings.path, home() / ".vscode-server/data/Machine/settings.json");
  // VS Code's extension serves its profiles and its Flatpak (which sees the home); Cursor and the
  // server have their own; the rest have none.
  std::vector<bool> extension;
  for (const Target& target : t) extension.push_back(target.extension_installed);
  EXPECT_EQ(extension, (std::vector<bool>{true, true, true, true, false, false, false, true, false, true}));
  EXPECT_TRUE(t[0].exists);
  EXPECT_FALSE(t[2].exists);
  EXPECT_TRUE(std::ranges::none_of(t, [](const Target& target) { return target.problem.has_value(); }));
  EXPECT_TRUE(all.unread_profile_lists.empty());

  // The page and the status report show the profile's name as the text it is.
  EXPECT_EQ(json::dump_compact(t[1].to_json()),
            R"({"name":"code/p1","editor":"VS Code","scope":"profile","flatpak":false,"profile":)" +
                json::dump_compact(json::Value(kProfileName)) + R"(,"path":")" +
                (home() / ".config/Code/User/profiles/p1/settings.json").string() +
                R"(","label":"VS Code Profile p1 原有设置","exists":true,"extensionInstalled":true,"problem":null})");
}

TEST_F(EditorHome, NoEditorAtAllMeansVsCodesUserSettings) {
  fs::remove_all(home());
  fs::remove_all(temp_.root() / "bin");
  fs::remove_all(temp_.root() / "share");
  const Survey none = found();
  EXPECT_TRUE(none.none_found);
  EXPECT_EQ(names_of(none.targets), std::vector<std::string>{"code"});
  // The client's own detection already says that nothing was found.
  EXPECT_TRUE(warnings(none, none.targets).empty());
}

TEST_F(EditorHome, OneImportWritesEveryTargetAndOneRestorePutsEveryByteBack) {
  const testing::Tree original = files();
  const auto result = adapter::apply(paths(), selection(), places());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->changed);
  ASSERT_EQ(result->files.size(), 11u);
  EXPECT_EQ(result->files.front(), (home() / ".claude/settings.json").string());
  for (const Target& target : found().targets) expect_pointed_at_relay(target.settings.path);
  // Every other byte of a file is kept.
  EXPECT_TRUE(testing::read_text(home() / ".config/Code/User/settings.json").starts_with("{\n    // mine\n"));

  // One backup holds them all; the restore lists and undoes them all.
  const auto points = restore::restore_points(paths());
  const auto point = std::ranges::find(points, Client::ClaudeVscode, &restore::RestorePoint::client);
  ASSERT_NE(point, points.end());
  ASSERT_TRUE(point->available) << point->error.value_or("");
  ASSERT_EQ(point->files.size(), 11u);
  EXPECT_EQ(point->files[2].label, "VS Code Profile p1 原有设置");
  EXPECT_EQ(point->files[4].label, "VS Code（Flatpak）原有用户设置");
  EXPECT_EQ(point->files[10].label, "VS Code 远程服务器设置");
  const auto restored =
      restore::apply(paths(), Client::ClaudeVscode, point->review_id.value(), restore::ModifiedFiles::Refuse);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->restored_files, 11u);
  EXPECT_EQ(files(), original);
}

TEST_F(EditorHome, AFaultWritingTheFourthTargetPutsTheFirstThreeBack) {
  const testing::Tree original = files();
  const std::vector<Target> targets = found().targets;
  testing::ScriptedFileOps ops;
  ops.fail_nth(storage::FileOp::Rename, targets[3].settings.path);
  const storage::ScopedFileOps installed(ops);
  const auto result = adapter::apply(paths(), selection(), places());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ends_with(" 已恢复导入前的文件。")) << result.error();
  // The first three were replaced before the fault, and are back.
  int replaced_before_fault = 0;
  for (const testing::Call& call : ops.calls) {
    if (call.op != storage::FileOp::Rename) continue;
    if (call.path == targets[3].settings.path) break;
    for (int index = 0; index < 3; ++index) replaced_before_fault += call.path == targets[index].settings.path;
  }
  EXPECT_EQ(replaced_before_fault, 3);
  EXPECT_EQ(files(), original);
  EXPECT_FALSE(paths().pending(Client::ClaudeVscode));
  EXPECT_FALSE(paths().has_backup(Client::ClaudeVscode));
}

TEST_F(EditorHome, OnlyTheTargetsNamedAreWritten) {
  const testing::Tree original = files();
  const auto result = adapter::apply(paths(), selection(std::vector<std::string>{"cursor", "code/p1"}), places());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->files, (std::vector<std::string>{(home() / ".claude/settings.json").string(),
                                                     (home() / ".config/Code/User/profiles/p1/settings.json").string(),
                                                     (home() / ".config/Cursor/User/settings.json").string()}));
  testing::Tree now = files();
  for (const char* written :
       {".claude/settings.json", ".config/Code/User/profiles/p1/settings.json", ".config/Cursor/User/settings.json"}) {
    EXPECT_NE(now[written], original.count(written) ? original.at(written) : "") << written;
    now.erase(written);
  }
  testing::Tree rest = original;
  rest.erase(".config/Code/User/profiles/p1/settings.json");
  rest.erase(".config/Cursor/User/settings.json");
  EXPECT_EQ(now, rest);

  for (const auto& [names, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "请至少选择一个编辑器设置文件。"},
           {{"cursor", "nano"},
            "未找到所选的编辑器设置。可以选择：code、code/p1、code/"
            "p2、code-flatpak、code-insiders、vscodium、code-oss、"
            "cursor、windsurf、vscode-server。"}}) {
    EXPECT_EQ(adapter::plan(paths(), selection(names), places()), std::unexpected(message));
  }
}

// Each problem is named and its file left alone; every other target is still written.
TEST_F(EditorHome, ProblemsOfOneTargetLeaveTheOthersWritten) {
  write(".config/Cursor/User/globalStorage/storage.json", "{broken");
  const fs::path elsewhere = temp_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove(home() / ".config/Code/User/profiles/p2");
  fs::create_directory_symlink(elsewhere, home() / ".config/Code/User/profiles/p2");
  const fs::path windsurf = home() / ".config/Windsurf/User/settings.json";
  fs::remove(windsurf);
  ASSERT_EQ(::mkfifo(windsurf.c_str(), 0600), 0);

  const Survey all = found();
  const auto problem = [&](const char* name) {
    const auto target =
        std::ranges::find(all.targets, std::string(name), [](const Target& t) { return t.settings.name(); });
    return target == all.targets.end() ? std::optional<std::string>("not found") : target->problem;
  };
  const std::string link_message =
      (home() / ".config/Code/User/profiles/p2").string() + " 是符号链接，首版不会修改它。";
  EXPECT_EQ(problem("code/p2"), link_message);
  EXPECT_EQ(problem("windsurf"), "无法读取 " + windsurf.string() + "，请检查文件权限与 UTF-8 编码。");
  EXPECT_EQ(problem("cursor"), std::nullopt);

  const auto result = adapter::apply(paths(), selection(), places());
  ASSERT_TRUE(result) << result.error();
  const auto warned = [&](const std::string& line) {
    return std::ranges::find(result->warnings, line) != result->warnings.end();
  };
  EXPECT_TRUE(warned("无法读取 " + (home() / ".config/Cursor/User/globalStorage/storage.json").string() +
                     "，其中的 Profile 未列出。"));
  EXPECT_TRUE(warned("已跳过 VS Code Profile p2 原有设置：" + link_message));
  EXPECT_TRUE(
      warned("已跳过 Windsurf 原有用户设置：无法读取 " + windsurf.string() + "，请检查文件权限与 UTF-8 编码。"));
  EXPECT_TRUE(warned("VSCodium 中未检测到 Claude Code 扩展；安装扩展后 " +
                     (home() / ".config/VSCodium/User/settings.json").string() + " 中的设置才会生效。"));
  EXPECT_EQ(result->files.size(), 9u);  // Claude Code's settings and eight of the ten targets
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_fifo(windsurf));
  expect_pointed_at_relay(home() / ".config/Cursor/User/settings.json");

  // Named on purpose, a refused target refuses the import, and nothing is written.
  const testing::Tree after_first = files();
  EXPECT_EQ(adapter::apply(paths(), selection(std::vector<std::string>{"cursor", "code/p2"}), places()),
            std::unexpected(link_message));
  EXPECT_EQ(files(), after_first);
}

// An import over several files names the one it refuses, and writes none of them.
TEST_F(EditorHome, AFileThatIsNotJsoncIsNamedAndNothingIsWritten) {
  write(".config/Cursor/User/settings.json", "{\"a\": ");
  const testing::Tree original = files();
  EXPECT_EQ(adapter::apply(paths(), selection(), places()),
            std::unexpected((home() / ".config/Cursor/User/settings.json").string() +
                            "：VS Code 用户设置不是有效 JSONC，未修改配置。"));
  EXPECT_EQ(files(), original);
}

TEST_F(EditorHome, StatusShowsOneLinePerTargetWithItsWarnings) {
  const desktop::AppStatus report = desktop::status_report(paths(), places());
  const auto card = std::ranges::find(report.clients, Client::ClaudeVscode, &desktop::ClientStatus::client);
  ASSERT_NE(card, report.clients.end());
  EXPECT_EQ(names_of(card->targets).size(), 10u);
  const auto& warnings = card->compatibility.warnings;
  EXPECT_EQ(
      std::ranges::count_if(
          warnings, [](const std::string& w) { return w.find("未检测到 Claude Code 扩展") != std::string::npos; }),
      4);
  for (const desktop::ClientStatus& other : report.clients) {
    if (other.client == Client::ClaudeVscode) continue;
    EXPECT_TRUE(other.targets.empty()) << client_name(other.client);
  }
}

// ---- Where editor settings may be, as a backup manifest records them ----

TEST_F(EditorHome, EditorSettingsLocationsAreRecognisedByTheirComponents) {
  const storage::Paths where = paths();
  const auto editors = editors_of(Client::ClaudeVscode);
  const fs::path user = home() / ".config";
  struct Case {
    fs::path path;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {user / "Code/User/settings.json", "code"},
      {user / "Code//User/./settings.json", "code"},
      {user / "Cursor/User/profiles/x 1/settings.json", "cursor/x 1"},
      {home() / ".var/app/com.vscodium.codium/config/VSCodium/User/settings.json", "vscodium-flatpak"},
      {home() / ".windsurf-server/data/Machine/settings.json", "windsurf-server"},
      {user / "Code/User/profiles/../settings.json", std::nullopt},
      {user / "Code/User/profiles/a/b/settings.json", std::nullopt},
      {user / "Code/User/keybindings.json", std::nullopt},
      {home() / ".var/app/com.example.evil/config/Code/User/settings.json", std::nullopt},
      {home() / ".bashrc", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto settings = where.editor_settings_at(editors, c.path);
    EXPECT_EQ(settings ? std::optional(settings->name()) : std::nullopt, c.name) << c.path;
  }
}

}  // namespace
}  // namespace zenvra::editors
