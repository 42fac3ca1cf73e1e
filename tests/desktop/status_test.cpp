#include "desktop/status.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/text.hpp"
#include "support/temp_home.hpp"

namespace zenvra::desktop {
namespace {

namespace fs = std::filesystem;

// A fresh home per test; detection looks only at places inside it, where nothing is installed.
class StatusReport : public ::testing::Test {
 protected:
  [[nodiscard]] storage::Paths paths() const {
    storage::Paths paths = storage::Paths::for_home(home_);
    paths.isolated = false;
    return paths;
  }

  // Where this build's platform keeps the desktop apps' data.
  [[nodiscard]] fs::path app_data() const { return home_ / storage::kNativeLayout.app_data; }

  [[nodiscard]] compatibility::Places nothing_installed() const {
    compatibility::Places places;
    places.search_path = "";
    places.fallback_bin_dirs = {};
    places.applications = root_ / "Applications";
    places.managed_preferences = root_ / "Managed Preferences";
    places.plist_buddy = root_ / "PlistBuddy";
    return places;
  }

  [[nodiscard]] AppStatus report() const { return status_report(paths(), nothing_installed()); }

  static void touch(const fs::path& file) { testing::write_file(file, "{}"); }

  const testing::TempHome temp_{"home"};
  const fs::path root_ = temp_.root();
  fs::path home_ = temp_.home();
};

std::vector<std::string> names(const AppStatus& status) {
  std::vector<std::string> result;
  for (const ClientStatus& client : status.clients) result.emplace_back(client_name(client.client));
  return result;
}

const ClientStatus& card(const AppStatus& status, Client client) {
  for (const ClientStatus& entry : status.clients) {
    if (entry.client == client) return entry;
  }
  throw std::logic_error("no card");
}

TEST_F(StatusReport, NothingInstalledNothingBackedUp) {
  const AppStatus status = report();
  EXPECT_FALSE(status.sandbox);
  EXPECT_EQ(names(status),
            (std::vector<std::string>{"codex-desktop", "codex", "claude-desktop", "claude", "claude-vscode"}));
  const std::vector<std::pair<Client, fs::path>> would_be = {
      {Client::CodexDesktop, home_ / ".codex/config.toml"},
      {Client::Codex, home_ / ".codex/config.toml"},
      {Client::ClaudeDesktop, app_data() / "Claude-3p/configLibrary/"
                                           "761c488f-5a98-4c98-bac9-8b667c5be40a.json"},
      {Client::Claude, home_ / ".claude/settings.json"},
      {Client::ClaudeVscode, app_data() / "Code/User/settings.json"},
  };
  for (const auto& [client, path] : would_be) {
    SCOPED_TRACE(std::string(client_name(client)));
    const ClientStatus& entry = card(status, client);
    EXPECT_FALSE(entry.has_backup);
    EXPECT_FALSE(entry.pending);
    EXPECT_FALSE(entry.config_exists);
    EXPECT_EQ(entry.config_path, path.string());
    EXPECT_FALSE(entry.compatibility.installed);
    EXPECT_EQ(entry.compatibility, compatibility::inspect(paths(), client, nothing_installed()));
  }
  EXPECT_FALSE(fs::exists(home_ / ".zenvra-connect"));  // the report writes nothing
}

TEST_F(StatusReport, CodexBackupShowsOnBothCodexCards) {
  touch(home_ / ".zenvra-connect/codex.backup.json");
  const AppStatus status = report();
  for (Client client : all_clients()) {
    SCOPED_TRACE(std::string(client_name(client)));
    EXPECT_EQ(card(status, client).has_backup, is_codex_family(client));
    EXPECT_FALSE(card(status, client).pending);
  }
}

TEST_F(StatusReport, PendingMarkerMeansPendingAndBackup) {
  touch(home_ / ".zenvra-connect/claude.pending.json");
  const AppStatus status = report();
  for (Client client : all_clients()) {
    SCOPED_TRACE(std::string(client_name(client)));
    EXPECT_EQ(card(status, client).pending, client == Client::Claude);
    EXPECT_EQ(card(status, client).has_backup, client == Client::Claude);
  }
}

TEST_F(StatusReport, ConfigExistsOnlyForARegularFile) {
  fs::create_directories(home_ / ".claude/settings.json");  // a directory in the file's place
  touch(home_ / ".codex/config.toml");
  touch(root_ / "real-settings.json");
  fs::create_directories(app_data() / "Code/User");
  fs::create_symlink(root_ / "real-settings.json", app_data() / "Code/User/settings.json");
  const AppStatus status = report();
  EXPECT_FALSE(card(status, Client::Claude).config_exists);
  EXPECT_TRUE(card(status, Client::Codex).config_exists);
  EXPECT_TRUE(card(status, Client::CodexDesktop).config_exists);
  EXPECT_TRUE(card(status, Client::ClaudeVscode).config_exists);  // links are followed
  EXPECT_FALSE(card(status, Client::ClaudeDesktop).config_exists);
}

TEST_F(StatusReport, ConfigPathOfAHomeThatIsNotUtf8) {
  home_ = root_ / "h\xFFme";
  fs::create_directories(home_);
  EXPECT_EQ(card(report(), Client::Claude).config_path, (root_ / "h\xEF\xBF\xBDme/.claude/settings.json").string());
}

TEST_F(StatusReport, IsolatedLocationsAreASandbox) {
  const AppStatus status = status_report(storage::Paths::for_home(home_));
  EXPECT_TRUE(status.sandbox);
  ASSERT_EQ(status.clients.size(), 5u);
  for (const ClientStatus& entry : status.clients) {
    EXPECT_TRUE(entry.compatibility.installed);
    EXPECT_EQ(entry.compatibility.warnings, std::vector<std::string>{"隔离测试：配置不会写入真实用户目录。"});
  }
}

TEST_F(StatusReport, ClientsAreInspectedAtTheSameTime) {
  // Each fake program answers only once it has seen the other one start, however long that takes; one after
  // the other, the first would wait until its probe's time limit ended it and report no version.
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const auto rendezvous = [&](const std::string& name, const std::string& mine, const std::string& theirs) {
    std::ofstream(bin / name) << "#!/bin/sh\ntouch '" << (root_ / mine).string() << "'\n"
                              << "until [ -e '" << (root_ / theirs).string() << "' ]; do sleep 0.01; done\n"
                              << "echo 2.0.0\n";
    fs::permissions(bin / name, fs::perms(0755));
  };
  rendezvous("claude", "claude-started", "codex-started");
  rendezvous("codex", "codex-started", "claude-started");
  compatibility::Places places = nothing_installed();
  places.search_path = bin.string();

  const AppStatus status = status_report(paths(), places);
  EXPECT_EQ(card(status, Client::Claude).compatibility.version, "2.0.0");
  EXPECT_EQ(card(status, Client::Codex).compatibility.version, "2.0.0");
}

TEST_F(StatusReport, JsonKeysInOrder) {
  touch(home_ / ".zenvra-connect/codex.pending.json");
  const json::Value value = report().to_json();
  const std::string config = text::path_text(home_ / ".codex/config.toml");
  const std::string expected_first =
      R"({"client":"codex-desktop","hasBackup":true,"pending":true,"configExists":false,"configPath":")" + config +
      R"(","targets":[],"compatibility":{"installed":false,"version":null,"warnings":["未在常用位置检测到Codex 桌面版。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。","Codex 桌面版和终端版共用配置；导入与恢复会同时影响两者的本地会话。"],"blocked":null}})";
  EXPECT_EQ(json::dump_compact(value["clients"][0]), expected_first);
  const std::string whole = json::dump_compact(value);
  EXPECT_TRUE(whole.starts_with(R"({"sandbox":false,"clients":[{"client":"codex-desktop",)")) << whole;
  EXPECT_EQ(value["clients"].size(), 5u);
}

TEST(MainFileKind, PerClient) {
  EXPECT_EQ(storage::main_file_kind(Client::Claude), storage::FileKind::ClaudeSettings);
  EXPECT_EQ(storage::main_file_kind(Client::Codex), storage::FileKind::CodexConfig);
  EXPECT_EQ(storage::main_file_kind(Client::CodexDesktop), storage::FileKind::CodexConfig);
  EXPECT_EQ(storage::main_file_kind(Client::ClaudeDesktop), storage::FileKind::ClaudeDesktopProfile);
  EXPECT_EQ(storage::main_file_kind(Client::ClaudeVscode), storage::FileKind::ClaudeVscode);
}

}  // namespace
}  // namespace zenvra::desktop
