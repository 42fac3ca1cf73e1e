#include "compatibility.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "support/fixtures.hpp"
#include "support/named_pipe.hpp"
#include "support/temp_home.hpp"

namespace zenvra::compatibility {

void PrintTo(const Compatibility& report, std::ostream* out) { *out << json::dump_compact(report.to_json()); }

namespace {

using ::testing::TestWithParam;
using testing::write_file;

const std::string kClaudeNotFound =
    "未在常用位置检测到Claude Code 终端版。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。";
const std::string kCodexNotFound =
    "未在常用位置检测到Codex 终端版。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。";
const std::string kDesktopNotFound =
    "未在常用位置检测到Claude 桌面版。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。";
const std::string kVscodeNotFound =
    "未在常用位置检测到Claude Code · VS Code。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。";
const std::string kCodexDesktopNotFound =
    "未在常用位置检测到Codex 桌面版。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。";
const std::string kOldClaude =
    "检测到旧版 Claude Code 1.x：可读取中转站和默认模型，但不支持所选模型菜单。请升级 Claude Code 后再使用多模型选择。";
const std::string kVscodeScope =
    "写入所选编辑器的用户设置与 Profile，并同步 Claude Code 模型设置。Remote SSH 连接的服务器请在该服务器上导入；WSL "
    "需要在对应环境配置。";
const std::string kSharedCodex = "Codex 桌面版和终端版共用配置；导入与恢复会同时影响两者的本地会话。";
const std::string kIsolated = "隔离测试：配置不会写入真实用户目录。";
const std::string kBlocked = "Claude 桌面版的推理服务由组织管理，本地导入不会生效。请由管理员调整网关配置。";

const fs::path kFixtures = testing::fixture_path("compatibility");

Compatibility report(bool installed, std::optional<std::string> version, std::vector<std::string> warnings,
                     std::optional<std::string> blocked = std::nullopt) {
  return {installed, std::move(version), std::move(warnings), std::move(blocked)};
}

// A fresh root per test: a home, fake application folders, fake managed preferences and the
// fake property-list tool. Nothing of the machine's own installation is searched.
class Detection : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(kFixtures / "fake-plistbuddy.sh", root_ / "PlistBuddy");
    fs::permissions(root_ / "PlistBuddy", fs::perms(0755));
  }

  [[nodiscard]] fs::path home() const { return temp_.home(); }
  [[nodiscard]] fs::path applications() const { return root_ / "Applications"; }
  [[nodiscard]] fs::path managed() const { return root_ / "Managed Preferences"; }

  [[nodiscard]] storage::Paths paths() const {
    storage::Paths paths = storage::Paths::for_home(home());
    paths.isolated = false;
    return paths;
  }

  [[nodiscard]] Places places(std::optional<std::string> search_path = std::nullopt) const {
    Places places;
    places.search_path = std::move(search_path);
    places.fallback_bin_dirs = {};
    places.applications = applications();
    places.managed_preferences = managed();
    places.plist_buddy = root_ / "PlistBuddy";
    places.claude_managed_settings = managed_settings();
    return places;
  }
  [[nodiscard]] fs::path managed_settings() const { return root_ / "etc/claude-code/managed-settings.json"; }

  [[nodiscard]] Compatibility inspect_with_path(Client client, const std::string& search_path) const {
    return inspect(paths(), client, places(search_path));
  }

  static fs::path script(const fs::path& file, std::string_view body) {
    write_file(file, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(file, fs::perms(0755));
    return file;
  }

  // A program that prints exactly `output` and exits with `status`.
  static fs::path printing(const fs::path& file, std::string_view output, int status = 0) {
    write_file(fs::path(file.native() + ".out"), output);
    return script(file, "cat \"$0.out\"; exit " + std::to_string(status));
  }

  static void bundle(const fs::path& app, const std::string& plist_fixture) {
    fs::create_directories(app / "Contents");
    fs::copy_file(kFixtures / plist_fixture, app / "Contents/Info.plist");
  }

  const testing::TempHome temp_{"home/alice"};
  const fs::path root_ = temp_.root();
};

// --- Command-line clients ---

struct VersionCase {
  std::string output;
  std::optional<std::string> version;
  bool old_warning;
};

TEST_F(Detection, ClaudeVersionForms) {
  const std::vector<VersionCase> cases = {
      {"2.1.3 (Claude Code)\n", "2.1.3", false},
      {"1.0.88 (Claude Code)\n", "1.0.88", true},
      {"1.2\n", "1.2", true},
      {"10.1.0\n", "10.1.0", false},
      {"Claude Code\n", std::nullopt, false},
      {"claude v2.0.0 build 2.0.1\n", "2.0.1", false},
      {"42 is not a version, 3.0 is\n", "3.0", false},
      {"\t 2.0.5\xE3\x80\x80(Claude Code)", "2.0.5", false},  // ideographic space separates too
      {"", std::nullopt, false},
      {"2\n", std::nullopt, false},
  };
  int index = 0;
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path bin = root_ / ("bin" + std::to_string(index++));
    printing(bin / "claude", c.output);
    std::vector<std::string> warnings;
    if (c.old_warning) warnings.push_back(kOldClaude);
    EXPECT_EQ(inspect_with_path(Client::Claude, bin.string()), report(true, c.version, warnings));
  }
}

TEST_F(Detection, CodexVersionSkipsItsNameAndNeverWarnsAboutOldClaude) {
  printing(root_ / "bin/codex", "codex-cli 0.46.0\n");
  EXPECT_EQ(inspect_with_path(Client::Codex, (root_ / "bin").string()), report(true, "0.46.0", {kSharedCodex}));
  printing(root_ / "old/codex", "1.0.0\n");
  EXPECT_EQ(inspect_with_path(Client::Codex, (root_ / "old").string()), report(true, "1.0.0", {kSharedCodex}));
}

TEST_F(Detection, ProbeSeesTheQuietTrafficSetting) {
  script(root_ / "bin/claude", "printf '2.0.%s' \"$CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\"");
  EXPECT_EQ(inspect_with_path(Client::Claude, (root_ / "bin").string()).version, "2.0.1");
}

TEST_F(Detection, ProbesGetNoVariableThatHoldsACredential) {
  const std::vector<std::string> secrets = {"ZENVRA_API_KEY",          "ANTHROPIC_AUTH_TOKEN",
                                            "ANTHROPIC_API_KEY",       "OPENAI_API_KEY",
                                            "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_OAUTH_REFRESH_TOKEN"};
  for (const std::string& name : secrets) ASSERT_EQ(::setenv(name.c_str(), "sk-probe-secret", 1), 0);
  ASSERT_EQ(::setenv("ZENVRA_PROBE_INHERITED", "kept", 1), 0);
  const fs::path seen = root_ / "environment";
  script(root_ / "bin/claude", "env > '" + seen.string() + "'; echo 2.0.0");
  const Compatibility found = inspect_with_path(Client::Claude, (root_ / "bin").string());
  for (const std::string& name : secrets) ::unsetenv(name.c_str());
  ::unsetenv("ZENVRA_PROBE_INHERITED");

  EXPECT_EQ(found.version, "2.0.0");
  const std::string environment = testing::read_text(seen);
  EXPECT_EQ(environment.find("sk-probe-secret"), std::string::npos) << environment;
  EXPECT_NE(environment.find("ZENVRA_PROBE_INHERITED=kept\n"), std::string::npos) << environment;
}

TEST_F(Detection, ProbesThatYieldNothingLeaveTheClientInstalledWithoutVersion) {
  struct Case {
    std::string name;
    std::string output;
    int status;
  };
  const std::vector<Case> cases = {
      {"too much output", std::string(10 * 1024, '1') + " 2.0.0", 0},
      {"just over the limit", std::string(8190, ' ') + "2.0", 0},
      {"non-zero exit", "2.0.0\n", 1},
      {"not UTF-8", "2.0.0 \xFF\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bin = root_ / c.name;
    printing(bin / "claude", c.output, c.status);
    EXPECT_EQ(inspect_with_path(Client::Claude, bin.string()), report(true, std::nullopt, {}));
  }
  // Exactly at the limit is still read.
  printing(root_ / "at-limit/claude", std::string(8189, ' ') + "2.0");
  EXPECT_EQ(inspect_with_path(Client::Claude, (root_ / "at-limit").string()).version, "2.0");
}

TEST_F(Detection, HangingProbeIsKilledAndReaped) {
  const fs::path pid_file = root_ / "pid";
  script(root_ / "bin/claude", "echo $$ > '" + pid_file.string() + "'\nexec sleep 5");
  EXPECT_EQ(inspect_with_path(Client::Claude, (root_ / "bin").string()), report(true, std::nullopt, {}));

  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // no zombie of ours left
  EXPECT_EQ(errno, ECHILD);
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(Detection, ExecuteBitIsNotLookedAt) {
  const fs::path claude = printing(root_ / "bin/claude", "2.0.0\n");
  fs::permissions(claude, fs::perms(0644));
  // Found, but it cannot run, so there is no version.
  EXPECT_EQ(inspect_with_path(Client::Claude, (root_ / "bin").string()), report(true, std::nullopt, {}));
}

TEST_F(Detection, PathSearchSkipsEmptyAndRelativeEntries) {
  const fs::path relative_dir = root_ / "relative";
  printing(relative_dir / "claude", "9.9.9\n");
  const std::string relative = fs::relative(relative_dir, fs::current_path()).string();
  ASSERT_NE(relative.front(), '/');
  ASSERT_TRUE(fs::is_regular_file(fs::path(relative) / "claude"));  // reachable, yet not to be used

  printing(root_ / "later/claude", "2.2.2\n");
  const std::string search_path = ":" + relative + "::" + (root_ / "later").string() + ":";
  EXPECT_EQ(inspect_with_path(Client::Claude, search_path).version, "2.2.2");

  EXPECT_EQ(inspect_with_path(Client::Claude, ":" + relative + ":"), report(false, std::nullopt, {kClaudeNotFound}));
}

TEST_F(Detection, SearchOrderIsPathThenLocalBinThenFallbacks) {
  printing(root_ / "first/claude", "2.0.1\n");
  printing(home() / ".local/bin/claude", "2.0.2\n");
  printing(root_ / "fallback/claude", "2.0.3\n");
  Places with_fallback = places((root_ / "first").string());
  with_fallback.fallback_bin_dirs = {root_ / "empty", root_ / "fallback"};

  EXPECT_EQ(inspect(paths(), Client::Claude, with_fallback).version, "2.0.1");
  with_fallback.search_path = std::nullopt;  // PATH unset
  EXPECT_EQ(inspect(paths(), Client::Claude, with_fallback).version, "2.0.2");
  fs::remove(home() / ".local/bin/claude");
  EXPECT_EQ(inspect(paths(), Client::Claude, with_fallback).version, "2.0.3");
}

TEST_F(Detection, OnlyRegularFilesCountAsPrograms) {
  fs::create_directories(root_ / "dir-first/claude");
  script(root_ / "real/claude", "echo 2.0.0");
  EXPECT_EQ(inspect_with_path(Client::Claude, (root_ / "dir-first").string() + ":" + (root_ / "real").string()).version,
            "2.0.0");
  EXPECT_EQ(inspect_with_path(Client::Claude, (root_ / "dir-first").string()),
            report(false, std::nullopt, {kClaudeNotFound}));

  // A symbolic link to a program is followed.
  fs::create_directories(root_ / "linked");
  fs::create_symlink(root_ / "real/claude", root_ / "linked/claude");
  EXPECT_EQ(inspect_with_path(Client::Claude, (root_ / "linked").string()).version, "2.0.0");
}

TEST_F(Detection, PathIsReadAtEachInspection) {
  for (const char* fixed : {"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}) {
    if (fs::exists(fixed)) GTEST_SKIP() << fixed << " is installed on this machine";
  }
  const char* saved = std::getenv("PATH");
  const std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
  script(root_ / "bin/claude", "echo 2.0.0");  // a shell builtin: this PATH has no other programs

  ASSERT_EQ(::setenv("PATH", (root_ / "bin").c_str(), 1), 0);
  EXPECT_EQ(Places::system().search_path, (root_ / "bin").string());
  const Compatibility found = inspect(paths(), Client::Claude);
  ASSERT_EQ(::setenv("PATH", (root_ / "elsewhere").c_str(), 1), 0);
  const Compatibility missing = inspect(paths(), Client::Claude);
  ASSERT_EQ(::unsetenv("PATH"), 0);
  const std::optional<std::string> unset = Places::system().search_path;
  if (original) ::setenv("PATH", original->c_str(), 1);

  EXPECT_EQ(found, report(true, "2.0.0", {}));
  EXPECT_EQ(missing, report(false, std::nullopt, {kClaudeNotFound}));
  EXPECT_EQ(unset, std::nullopt);
}

// --- The VS Code extension ---

TEST_F(Detection, VscodeExtensionScan) {
  struct Case {
    std::string entry;                        // under ~/.vscode/extensions
    std::optional<std::string> package_json;  // its package.json, if any
    bool installed;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"anthropic.claude-code-2.0.14", R"({"name":"claude-code","version":"2.0.14"})", true, "2.0.14"},
      {"anthropic.claude-code-2.0.14-darwin-arm64", R"({"version":"2.0.15"})", true, "2.0.15"},
      {"anthropic.claude-code-", R"({"version":"0.1.0"})", true, "0.1.0"},
      {"anthropic.claude-code-1.0.0", std::nullopt, true, std::nullopt},
      {"anthropic.claude-code-1.0.0", R"(["version","1.0.0"])", true, std::nullopt},
      {"anthropic.claude-code-1.0.0", R"({"version":100})", true, std::nullopt},
      {"anthropic.claude-code-1.0.0", "{not json", true, std::nullopt},
      {"anthropic.claude-code", R"({"version":"1.0.0"})", false, std::nullopt},
      {"anthropic.claude-codex-1.0.0", R"({"version":"1.0.0"})", false, std::nullopt},
      {"ms-python.python-2025.1.0", R"({"version":"2025.1.0"})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const fs::path extensions = home() / ".vscode/extensions";
    fs::remove_all(extensions);
    fs::create_directories(extensions / c.entry);
    if (c.package_json) write_file(extensions / c.entry / "package.json", *c.package_json);
    std::vector<std::string> warnings;
    if (!c.installed) warnings.push_back(kVscodeNotFound);
    warnings.push_back(kVscodeScope);
    EXPECT_EQ(inspect(paths(), Client::ClaudeVscode, places()), report(c.installed, c.version, warnings));
  }
}

TEST_F(Detection, VscodeWithoutExtensionsDirectory) {
  EXPECT_EQ(inspect(paths(), Client::ClaudeVscode, places()),
            report(false, std::nullopt, {kVscodeNotFound, kVscodeScope}));
}

TEST_F(Detection, VscodeExtensionNameWithInvalidUtf8StillCounts) {
  const fs::path entry = home() / ".vscode/extensions" / "anthropic.claude-code-\xFF";
  write_file(entry / "package.json", R"({"version":"2.1.0"})");
  EXPECT_EQ(inspect(paths(), Client::ClaudeVscode, places()), report(true, "2.1.0", {kVscodeScope}));
}

TEST_F(Detection, VscodeExtensionManifestThatIsANamedPipeIsNotWaitedFor) {
  testing::NamedPipe pipe(home() / ".vscode/extensions/anthropic.claude-code-2.0.0/package.json");
  const auto found = pipe.run([&] { return inspect(paths(), Client::ClaudeVscode, places()); });
  ASSERT_TRUE(found.has_value()) << "detection waited for a writer";
  EXPECT_EQ(*found, report(true, std::nullopt, {kVscodeScope}));
}

// --- Application bundles ---

TEST_F(Detection, ClaudeDesktopBundle) {
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, places()), report(false, std::nullopt, {kDesktopNotFound}));

  bundle(home() / "Applications/Claude.app", "claude-info.plist");
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, places()), report(true, "0.14.3", {}));

  // A bundle without its property list, or without the tool to read it, has no version.
  fs::remove(home() / "Applications/Claude.app/Contents/Info.plist");
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, places()), report(true, std::nullopt, {}));
}

TEST_F(Detection, MissingPropertyListToolMeansNoVersion) {
  bundle(applications() / "Claude.app", "claude-info.plist");
  Places without_tool = places();
  without_tool.plist_buddy = root_ / "no-such-tool";
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, without_tool), report(true, std::nullopt, {}));
}

TEST_F(Detection, BundleMustBeADirectory) {
  write_file(applications() / "Claude.app", "not a bundle");
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, places()), report(false, std::nullopt, {kDesktopNotFound}));
}

TEST_F(Detection, CodexDesktopBundleChoice) {
  // ChatGPT.app that is not the Codex app does not count.
  bundle(applications() / "ChatGPT.app", "chatgpt-chat-info.plist");
  EXPECT_EQ(inspect(paths(), Client::CodexDesktop, places()),
            report(false, std::nullopt, {kCodexDesktopNotFound, kSharedCodex}));

  // One that says it is the Codex app does, wherever it is.
  bundle(home() / "Applications/ChatGPT.app", "chatgpt-codex-info.plist");
  EXPECT_EQ(inspect(paths(), Client::CodexDesktop, places()), report(true, "26.1.0", {kSharedCodex}));

  // Within one folder Codex.app comes first.
  bundle(home() / "Applications/Codex.app", "codex-info.plist");
  EXPECT_EQ(inspect(paths(), Client::CodexDesktop, places()).version, "26.2.1");

  // The system folder is searched before the home's.
  fs::remove_all(applications() / "ChatGPT.app");
  bundle(applications() / "ChatGPT.app", "chatgpt-codex-info.plist");
  EXPECT_EQ(inspect(paths(), Client::CodexDesktop, places()).version, "26.1.0");
}

TEST_F(Detection, BundlePathThatIsNotUtf8IsNotReadable) {
  Places odd = places();
  odd.applications = root_ / "Apps\xFF";
  bundle(odd.applications / "Claude.app", "claude-info.plist");
  bundle(odd.applications / "ChatGPT.app", "chatgpt-codex-info.plist");
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, odd), report(true, std::nullopt, {}));
  EXPECT_EQ(inspect(paths(), Client::CodexDesktop, odd),
            report(false, std::nullopt, {kCodexDesktopNotFound, kSharedCodex}));
}

// --- Managed preferences ---

TEST_F(Detection, ManagedInferenceProviderBlocksClaudeDesktop) {
  struct Case {
    std::string name;
    fs::path file;  // relative to the managed-preferences folder
    std::string fixture;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"machine-wide", "com.anthropic.claudefordesktop.plist", "managed-inference.plist", true},
      {"for this user", "alice/com.anthropic.claudefordesktop.plist", "managed-inference.plist", true},
      {"for another user", "bob/com.anthropic.claudefordesktop.plist", "managed-inference.plist", false},
      {"other settings only", "com.anthropic.claudefordesktop.plist", "managed-other.plist", false},
      {"another app's file", "com.openai.codex.plist", "managed-inference.plist", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(managed());
    fs::create_directories((managed() / c.file).parent_path());
    fs::copy_file(kFixtures / c.fixture, managed() / c.file);
    const Compatibility expected = c.blocked ? report(false, std::nullopt, {kDesktopNotFound}, kBlocked)
                                             : report(false, std::nullopt, {kDesktopNotFound});
    EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, places()), expected);
  }
}

TEST_F(Detection, UserNameComesFromTheHomeEvenWithATrailingSlash) {
  fs::create_directories(managed() / "alice");
  fs::copy_file(kFixtures / "managed-inference.plist", managed() / "alice/com.anthropic.claudefordesktop.plist");
  storage::Paths slashed = paths();
  slashed.home = home().string() + "/";
  EXPECT_EQ(inspect(slashed, Client::ClaudeDesktop, places()).blocked, kBlocked);
}

TEST_F(Detection, ManagedBlockAppliesToAnInstalledAppAndOnlyToClaudeDesktop) {
  bundle(applications() / "Claude.app", "claude-info.plist");
  bundle(applications() / "Codex.app", "codex-info.plist");
  fs::create_directories(managed());
  fs::copy_file(kFixtures / "managed-inference.plist", managed() / "com.anthropic.claudefordesktop.plist");
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, places()), report(true, "0.14.3", {}, kBlocked));
  EXPECT_EQ(inspect(paths(), Client::CodexDesktop, places()).blocked, std::nullopt);
}

TEST_F(Detection, ManagedPreferencesThatAreNotFilesAreIgnored) {
  fs::create_directories(managed() / "com.anthropic.claudefordesktop.plist");
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, places()).blocked, std::nullopt);
}

// --- Desktop entries (Linux) ---

constexpr std::string_view kClaudeEntry = "[Desktop Entry]\nType=Application\nName=Claude\nExec=claude-desktop %u\n";

// The same root with Linux's way of finding desktop apps: a data home, two system data
// directories and the system-wide Flatpak exports, all below the root.
class LinuxDetection : public Detection {
 protected:
  [[nodiscard]] fs::path data_home() const { return root_ / "data-home"; }
  [[nodiscard]] fs::path data_dir(int index) const { return root_ / ("share-" + std::to_string(index)); }

  [[nodiscard]] Places linux_places() const {
    Places places = Places::for_linux();
    places.fallback_bin_dirs = {};
    places.data_home = data_home().string();
    places.data_dirs = data_dir(1).string() + ":" + data_dir(2).string();
    places.flatpak_exports = root_ / "flatpak";
    // Were the macOS places looked at, these would find and block the app.
    places.applications = applications();
    places.managed_preferences = managed();
    places.plist_buddy = root_ / "PlistBuddy";
    return places;
  }

  [[nodiscard]] Compatibility inspect_linux(Client client) const { return inspect(paths(), client, linux_places()); }
};

struct EntryCase {
  const char* name;
  std::string file;  // relative to the root; "~/" for the home
  std::string content;
  bool found;
};

class DesktopEntryFile : public LinuxDetection, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DesktopEntryFile, DecidesWhetherClaudeDesktopIsInstalled) {
  const EntryCase& c = GetParam();
  const fs::path file = c.file.starts_with("~/") ? home() / c.file.substr(2) : root_ / c.file;
  write_file(file, c.content);
  const Compatibility expected = c.found ? report(true, std::nullopt, {}) : report(false, std::nullopt, {kDesktopNotFound});
  EXPECT_EQ(inspect_linux(Client::ClaudeDesktop), expected);
}

const std::string kEntry(kClaudeEntry);

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopEntryFile,
    ::testing::Values(
        EntryCase{"InDataHome", "data-home/applications/claude-desktop.desktop", kEntry, true},
        EntryCase{"InASystemDataDirectory", "share-2/applications/claude.desktop", kEntry, true},
        EntryCase{"InTheUsersFlatpakExports", "~/.local/share/flatpak/exports/share/applications/com.anthropic.Claude.desktop",
                  kEntry, true},
        EntryCase{"InTheSystemFlatpakExports", "flatpak/applications/com.anthropic.Claude.desktop", kEntry, true},
        EntryCase{"BlanksAroundTheEqualsSignAndCrLf", "share-1/applications/claude.desktop",
                  "# made by hand\r\n[Desktop Entry]\r\nType = Application\r\nName = Claude\r\n", true},
        EntryCase{"OtherName", "share-1/applications/claude.desktop",
                  "[Desktop Entry]\nType=Application\nName=Claude Helper\n", false},
        EntryCase{"OnlyALocalisedName", "share-1/applications/claude.desktop",
                  "[Desktop Entry]\nType=Application\nName=Helper\nName[en]=Claude\n", false},
        EntryCase{"NameInAnotherGroup", "share-1/applications/claude.desktop",
                  "[Desktop Entry]\nType=Application\nName=Helper\n[Desktop Action open]\nName=Claude\n", false},
        EntryCase{"NotAnApplication", "share-1/applications/claude.desktop",
                  "[Desktop Entry]\nType=Link\nName=Claude\nURL=https://claude.ai/\n", false},
        EntryCase{"NoType", "share-1/applications/claude.desktop", "[Desktop Entry]\nName=Claude\n", false},
        EntryCase{"NotNamedAsAnEntry", "share-1/applications/claude.desktop.bak", kEntry, false},
        EntryCase{"OutsideTheApplicationsFolder", "share-1/claude.desktop", kEntry, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxDetection, HiddenEntriesAndEntriesWhoseTryExecProgramIsMissingDoNotCount) {
  const fs::path search = root_ / "search";
  script(search / "claude-desktop", "exit 0");
  script(root_ / "opt/Claude App/claude", "exit 0");
  write_file(search / "not-executable", "");
  write_file(root_ / "opt/not-executable", "");
  fs::create_directories(search / "a-directory");
  fs::create_directories(root_ / "elsewhere");
  script(root_ / "elsewhere/only-elsewhere", "exit 0");

  struct Case {
    std::string lines;  // added to the entry
    bool found;
  };
  const std::vector<Case> cases = {
      {"Hidden=false\n", true},
      {"Hidden=true\n", false},
      {"Hidden = true\r\n", false},
      {"TryExec=claude-desktop\n", true},
      {"TryExec=" + (search / "claude-desktop").string() + "\n", true},
      {"TryExec=" + (root_ / "opt/Claude\\sApp/claude").string() + "\n", true},  // an escaped space
      {"TryExec=\n", true},
      {"TryExec=missing-program\n", false},
      {"TryExec=not-executable\n", false},
      {"TryExec=a-directory\n", false},
      {"TryExec=only-elsewhere\n", false},
      {"TryExec=" + (root_ / "opt/not-executable").string() + "\n", false},
      {"TryExec=" + (root_ / "opt/missing").string() + "\n", false},
      {"TryExec=claude-desktop\nHidden=true\n", false},
  };
  Places places = linux_places();
  places.search_path = "relative:" + search.string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    write_file(data_dir(1) / "applications/claude.desktop", kEntry + c.lines);
    const Compatibility expected =
        c.found ? report(true, std::nullopt, {}) : report(false, std::nullopt, {kDesktopNotFound});
    EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, places), expected);
  }
}

TEST_F(LinuxDetection, AnEntryOfTheSameNameEarlierInTheDataDirectoriesStandsInForTheLaterOne) {
  write_file(data_dir(2) / "applications/claude.desktop", kEntry);
  write_file(data_dir(1) / "applications/claude.desktop", kEntry + "Hidden=true\n");
  EXPECT_EQ(inspect_linux(Client::ClaudeDesktop), report(false, std::nullopt, {kDesktopNotFound}));
  // The user's own entry that launches something else hides the system's too.
  write_file(data_home() / "applications/claude.desktop", "[Desktop Entry]\nType=Application\nName=Other\n");
  fs::remove(data_dir(1) / "applications/claude.desktop");
  EXPECT_EQ(inspect_linux(Client::ClaudeDesktop), report(false, std::nullopt, {kDesktopNotFound}));
  // An entry under another name is an application of its own.
  write_file(data_dir(2) / "applications/com.anthropic.Claude.desktop", kEntry);
  EXPECT_EQ(inspect_linux(Client::ClaudeDesktop), report(true, std::nullopt, {}));
}

TEST_F(LinuxDetection, CodexDesktopIsTheEntryNamedCodex) {
  write_file(data_dir(1) / "applications/chatgpt.desktop", "[Desktop Entry]\nType=Application\nName=ChatGPT\n");
  EXPECT_EQ(inspect_linux(Client::CodexDesktop), report(false, std::nullopt, {kCodexDesktopNotFound, kSharedCodex}));
  write_file(data_dir(1) / "applications/codex.desktop", "[Desktop Entry]\nType=Application\nName=Codex\n");
  EXPECT_EQ(inspect_linux(Client::CodexDesktop), report(true, std::nullopt, {kSharedCodex}));
  EXPECT_EQ(inspect_linux(Client::ClaudeDesktop), report(false, std::nullopt, {kDesktopNotFound}));
}

TEST_F(LinuxDetection, EntriesThatCannotBeReadCountAsAbsent) {
  const fs::path applications = data_home() / "applications";
  fs::create_directories(applications / "claude.desktop");  // a directory named like an entry
  ASSERT_EQ(::mkfifo((applications / "fifo.desktop").c_str(), 0600), 0);  // would block a plain open
  // One byte more than any file detection reads, although it starts like the real entry.
  write_file(applications / "large.desktop", kEntry + std::string(8'388'608, '#'));
  fs::create_symlink(root_ / "missing.desktop", applications / "dangling.desktop");
  EXPECT_EQ(inspect_linux(Client::ClaudeDesktop), report(false, std::nullopt, {kDesktopNotFound}));
}

TEST_F(LinuxDetection, AnEntryLinkedIntoTheExportsIsFollowed) {
  // Flatpak exports its entries as symbolic links into the app's own tree.
  write_file(root_ / "app/export/claude.desktop", kEntry);
  fs::create_directories(root_ / "flatpak/applications");
  fs::create_symlink(root_ / "app/export/claude.desktop", root_ / "flatpak/applications/com.anthropic.Claude.desktop");
  EXPECT_EQ(inspect_linux(Client::ClaudeDesktop), report(true, std::nullopt, {}));
}

TEST_F(LinuxDetection, RelativeDataDirectoriesAreIgnored) {
  Places places = linux_places();
  places.data_home = "data-home";
  places.data_dirs = "share-1::" + data_dir(2).string();
  // Relative entries would be looked up below the working directory: make that the root.
  const fs::path saved = fs::current_path();
  fs::current_path(root_);
  write_file(root_ / "data-home/applications/claude.desktop", kEntry);
  write_file(root_ / "share-1/applications/claude.desktop", kEntry);
  const Compatibility relative = inspect(paths(), Client::ClaudeDesktop, places);
  // In its place the data home defaults to the home's ".local/share".
  write_file(home() / ".local/share/applications/claude.desktop", kEntry);
  const Compatibility in_default = inspect(paths(), Client::ClaudeDesktop, places);
  fs::current_path(saved);
  EXPECT_EQ(relative, report(false, std::nullopt, {kDesktopNotFound}));
  EXPECT_EQ(in_default, report(true, std::nullopt, {}));
}

TEST_F(LinuxDetection, NothingIsManagedAndNoPropertyListIsRead) {
  const fs::path marker = root_ / "probed";
  fs::create_directories(managed());
  fs::copy_file(kFixtures / "managed-inference.plist", managed() / "com.anthropic.claudefordesktop.plist");
  bundle(applications() / "Claude.app", "claude-info.plist");
  Places spying = linux_places();
  spying.plist_buddy = script(root_ / "spy-plistbuddy", "touch '" + marker.string() + "'; echo gateway");
  EXPECT_EQ(inspect(paths(), Client::ClaudeDesktop, spying), report(false, std::nullopt, {kDesktopNotFound}));
  EXPECT_EQ(inspect(paths(), Client::CodexDesktop, spying),
            report(false, std::nullopt, {kCodexDesktopNotFound, kSharedCodex}));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(PlatformPlaces, CommandLineFallbacksPerPlatform) {
  EXPECT_EQ(Places::for_macos().fallback_bin_dirs, (std::vector<fs::path>{"/opt/homebrew/bin", "/usr/local/bin"}));
  EXPECT_EQ(Places::for_linux().fallback_bin_dirs,
            (std::vector<fs::path>{"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"}));
  EXPECT_EQ(Places::system().platform, storage::kNativePlatform);
}

TEST(PlatformPlaces, SystemReadsTheDataVariablesOnLinux) {
  if (storage::kNativePlatform != Platform::Linux) GTEST_SKIP() << "desktop entries are Linux's";
  const char* saved_home = std::getenv("XDG_DATA_HOME");
  const char* saved_dirs = std::getenv("XDG_DATA_DIRS");
  const std::optional<std::string> home = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  const std::optional<std::string> dirs = saved_dirs ? std::optional<std::string>(saved_dirs) : std::nullopt;
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  ::unsetenv("XDG_DATA_DIRS");
  const Places places = Places::system();
  if (home) ::setenv("XDG_DATA_HOME", home->c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  if (dirs) ::setenv("XDG_DATA_DIRS", dirs->c_str(), 1);
  EXPECT_EQ(places.data_home, "/data/home");
  EXPECT_EQ(places.data_dirs, std::nullopt);
}

// --- Isolation and the report as a whole ---

// Managed settings are read, never written, and only the names an import writes count.
TEST_F(Detection, ManagedClaudeSettingsThatSetWrittenNamesAreWarnedAbout) {
  const std::string path = managed_settings().native();
  const std::string both = "系统管理的设置会覆盖这里写入的 ANTHROPIC_BASE_URL、ANTHROPIC_AUTH_TOKEN：" + path;
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"both written names",
       R"({"env":{"ANTHROPIC_AUTH_TOKEN":"x","HTTPS_PROXY":"y","ANTHROPIC_BASE_URL":"z"},"permissions":{}})", both},
      {"one name", R"({"env":{"CLAUDE_CODE_SUBAGENT_MODEL":"m"}})",
       "系统管理的设置会覆盖这里写入的 CLAUDE_CODE_SUBAGENT_MODEL：" + path},
      {"names nobody writes", R"({"env":{"HTTPS_PROXY":"y"},"model":"m"})", std::nullopt},
      {"no env", R"({"permissions":{"deny":[]}})", std::nullopt},
      {"env not an object", R"({"env":["ANTHROPIC_BASE_URL"]})", std::nullopt},
      {"not JSON", "{env", std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(managed_settings().parent_path());
    if (c.content) write_file(managed_settings(), *c.content);
    const std::string before = c.content.value_or("");
    for (const Client client : {Client::Claude, Client::ClaudeVscode}) {
      const std::vector<std::string> warnings = inspect(paths(), client, places()).warnings;
      const bool warned = c.warning && std::ranges::find(warnings, *c.warning) != warnings.end();
      EXPECT_EQ(warned, c.warning.has_value()) << client_name(client);
      EXPECT_EQ(std::ranges::count_if(warnings, [](const std::string& w) { return w.starts_with("系统管理的设置"); }),
                c.warning ? 1 : 0);
    }
    for (const Client client : {Client::ClaudeDesktop, Client::Codex, Client::CodexDesktop}) {
      const std::vector<std::string> warnings = inspect(paths(), client, places()).warnings;
      EXPECT_EQ(std::ranges::count_if(warnings, [](const std::string& w) { return w.starts_with("系统管理的设置"); }), 0)
          << client_name(client);
    }
    if (c.content) {
      EXPECT_EQ(testing::read_file(managed_settings()).value_or(""), before);
    }
  }
}

TEST_F(Detection, IsolatedLocationsProbeNothing) {
  const fs::path marker = root_ / "probed";
  script(root_ / "bin/claude", "touch '" + marker.string() + "'; echo 2.0.0");
  script(root_ / "bin/codex", "touch '" + marker.string() + "'; echo 0.46.0");
  bundle(applications() / "ChatGPT.app", "chatgpt-codex-info.plist");
  fs::create_directories(managed());
  fs::copy_file(kFixtures / "managed-inference.plist", managed() / "com.anthropic.claudefordesktop.plist");
  Places spying = places((root_ / "bin").string());
  spying.plist_buddy = script(root_ / "spy-plistbuddy", "touch '" + marker.string() + "'; echo com.openai.codex");

  const storage::Paths isolated = storage::Paths::for_home(home());
  ASSERT_TRUE(isolated.isolated);
  for (Client client : all_clients()) {
    SCOPED_TRACE(std::string(client_name(client)));
    EXPECT_EQ(inspect(isolated, client, spying), report(true, std::nullopt, {kIsolated}));
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Detection, NotFoundWarningsPerClientInOrder) {
  const std::vector<std::pair<Client, std::vector<std::string>>> cases = {
      {Client::Claude, {kClaudeNotFound}},
      {Client::Codex, {kCodexNotFound, kSharedCodex}},
      {Client::ClaudeDesktop, {kDesktopNotFound}},
      {Client::ClaudeVscode, {kVscodeNotFound, kVscodeScope}},
      {Client::CodexDesktop, {kCodexDesktopNotFound, kSharedCodex}},
  };
  for (const auto& [client, warnings] : cases) {
    SCOPED_TRACE(std::string(client_name(client)));
    EXPECT_EQ(inspect(paths(), client, places(std::string())), report(false, std::nullopt, warnings));
  }
}

TEST(CompatibilityJson, KeysInOrderAndNulls) {
  EXPECT_EQ(json::dump_compact(report(false, std::nullopt, {}).to_json()),
            R"({"installed":false,"version":null,"warnings":[],"blocked":null})");
  EXPECT_EQ(json::dump_compact(report(true, "0.14.3", {"a", "b"}, "no").to_json()),
            R"({"installed":true,"version":"0.14.3","warnings":["a","b"],"blocked":"no"})");
}

// --- Next steps ---

TEST(NextSteps, FixedTextsPerClient) {
  const std::vector<std::pair<Client, std::vector<std::string>>> table = {
      {Client::Claude,
       {"退出当前 Claude Code 进程，在新终端重新运行 claude。",
        "输入 /status，确认 API 地址；使用 /model 检查模型。旧版请先升级。"}},
      {Client::Codex,
       {"退出当前 Codex 进程并重新运行 codex。",
        "输入 /status，确认 Model provider 一行显示 zenvra-connect，模型为所选的默认模型。桌面版也需重启后生效。"}},
      {Client::ClaudeDesktop,
       {"完全退出 Claude（macOS 使用 ⌘Q），再打开桌面应用。",
        "进入第三方推理模式；若显示部署方式选择器，请选第三方服务。Chat、Cowork 和本地 Code 使用同一中转站。",
        "新建会话，确认模型菜单后发送测试消息。原 Claude.ai 云端聊天仍保留在原模式中。"}},
      {Client::ClaudeVscode,
       {"在编辑器中执行 Developer: Reload Window，再新建 Claude Code 会话。",
        "工作区设置可能覆盖用户设置。"}},
      {Client::CodexDesktop,
       {"完全退出 Codex 桌面应用，再重新打开，新建本地会话。",
        "确认使用 API Key 登录方式、Zenvra Zizadaz 服务和所选模型；已有会话或云端任务不会自动迁移。"}},
  };
  for (const auto& [client, steps] : table) {
    SCOPED_TRACE(std::string(client_name(client)));
    EXPECT_EQ(next_steps(client, Platform::MacOS), steps);
    // Linux has no ⌘ key: only that one step reads differently there.
    std::vector<std::string> on_linux = steps;
    if (client == Client::ClaudeDesktop) on_linux.front() = "完全退出 Claude，再打开桌面应用。";
    EXPECT_EQ(next_steps(client, Platform::Linux), on_linux);
    EXPECT_EQ(next_steps(client), next_steps(client, storage::kNativePlatform));
  }
}

}  // namespace
}  // namespace zenvra::compatibility
