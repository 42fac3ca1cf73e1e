/*
 * Checks the locations Paths derives from a fixed home or from environment variables, and what it
 * reports about manifests on disk. Here manifest_path takes a bool to choose the file, and desktop
 * data is expected under Library/Application Support. Discovery tests set their variables through
 * ScopedEnvironment before calling Paths::discover(), and the disk tests work in a temporary home.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "storage.hpp"
#include "storage_test_support.hpp"

namespace zenvra::storage {
namespace {

using testing::TempDir;
using testing::write_file;

// Samples one location from each area: the Claude directory, the desktop data, the VS Code
// settings and the manifests.
TEST(PathsForHome, DerivesEveryLocationFromTheHome) {
  const Paths paths = Paths::for_home("/h");
  EXPECT_TRUE(paths.isolated);
  EXPECT_EQ(paths.target(FileKind::ClaudeSettings), "/h/.claude/settings.json");
  EXPECT_EQ(paths.target(FileKind::ClaudeDesktopProfile),
            "/h/Library/Application Support/Claude-3p/configLibrary/761c488f-5a98-4c98-bac9-8b667c5be40a.json");
  EXPECT_EQ(paths.target(FileKind::ClaudeVscode), "/h/Library/Application Support/Code/User/settings.json");
  // true selects the pending marker and false the backup; the desktop client resolves to the plain
  // codex name.
  EXPECT_EQ(paths.manifest_path(Client::CodexDesktop, true), "/h/.zenvra-connect/codex.pending.json");
}

// Sets or unsets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // The old value is saved on the first call only, so repeated calls for one name still restore
  // the state from before the test.
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // A missing variable is recorded as nullopt, which keeps it distinct from one that was set
      // to an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }
  // Also runs when a failed ASSERT returns from the test early.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) apply(name.c_str(), value);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// One row of override values and the expected outcome: two directories, or an error with the
// directories left empty.
struct DiscoverCase {
  const char* name;
  // nullopt unsets the variable; "" sets it to an empty string, which must give the same default
  // directory.
  std::optional<std::string> claude_config_dir;
  std::optional<std::string> codex_home;
  std::string expected_claude_dir;  // relative to the home when it does not start with "/"
  std::string expected_codex_dir;
  std::string expected_error;  // empty when discovery succeeds
};

class PathsDiscover : public ::testing::TestWithParam<DiscoverCase> {};

TEST_P(PathsDiscover, ReadsTheOverrideVariables) {
  const DiscoverCase& c = GetParam();
  ScopedEnvironment environment;
  // The home is the same for all rows, and the expected paths below repeat it literally.
  environment.set("HOME", "/home/tester");
  environment.set("CLAUDE_CONFIG_DIR", c.claude_config_dir);
  environment.set("CODEX_HOME", c.codex_home);
  const auto paths = Paths::discover();
  // An error row ends here, because there is no Paths value to inspect.
  if (!c.expected_error.empty()) {
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), c.expected_error);
    return;
  }
  ASSERT_TRUE(paths) << paths.error();
  // A relative entry such as ".codex" becomes "/home/tester/.codex"; an absolute one is taken
  // unchanged.
  const auto expected = [](const std::string& dir) {
    return dir.starts_with("/") ? fs::path(dir) : fs::path("/home/tester") / dir;
  };
  EXPECT_FALSE(paths->isolated);
  // Compared as native strings, since path equality would not notice that "/cfg//codex" had been
  // reduced to "/cfg/codex".
  EXPECT_EQ(paths->claude_dir.native(), expected(c.expected_claude_dir).native());
  EXPECT_EQ(paths->codex_dir.native(), expected(c.expected_codex_dir).native());
  EXPECT_EQ(paths->app_dir, "/home/tester/.zenvra-connect");
  // Neither variable moves the desktop or VS Code locations.
  EXPECT_EQ(paths->vscode_settings, "/home/tester/Library/Application Support/Code/User/settings.json");
  EXPECT_EQ(paths->claude_desktop_dir, "/home/tester/Library/Application Support/Claude");
  EXPECT_EQ(paths->claude_threep_dir, "/home/tester/Library/Application Support/Claude-3p");
}

// With both variables relative, the CLAUDE_CONFIG_DIR message wins. "~/codex" is rejected as
// relative because the tilde is taken literally.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathsDiscover,
    ::testing::Values(
        DiscoverCase{"Unset", std::nullopt, std::nullopt, ".claude", ".codex", ""},
        DiscoverCase{"Empty", "", "", ".claude", ".codex", ""},
        DiscoverCase{"AbsoluteKeptVerbatim", "/cfg/claude/", "/cfg//codex", "/cfg/claude/", "/cfg//codex", ""},
        DiscoverCase{"RelativeCodexHome", "/cfg/claude", "codex", "", "", "CODEX_HOME 必须是绝对路径。"},
        DiscoverCase{"TildeIsNotExpanded", std::nullopt, "~/codex", "", "", "CODEX_HOME 必须是绝对路径。"},
        DiscoverCase{"BothRelativeReportsClaudeOnly", "claude", "codex", "", "", "CLAUDE_CONFIG_DIR 必须是绝对路径。"},
        DiscoverCase{"LeadingSpaceIsRelative", " /cfg", std::nullopt, "", "", "CLAUDE_CONFIG_DIR 必须是绝对路径。"}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory keeps its trailing slash, yet the file name must follow it without a second one.
TEST(PathsDiscover, TrailingSlashDirectoryStillNamesSettingsInsideIt) {
  ScopedEnvironment environment;
  environment.set("HOME", "/home/tester");
  environment.set("CLAUDE_CONFIG_DIR", "/cfg/claude/");
  environment.set("CODEX_HOME", std::nullopt);
  const auto paths = Paths::discover();
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->target(FileKind::ClaudeSettings).native(), "/cfg/claude/settings.json");
}

class PathsOnDisk : public ::testing::Test {
 protected:
  // Declared ahead of paths because paths is built from it during member initialization.
  TempDir home;
  Paths paths = Paths::for_home(home.path());
};

// Both clients read the same two files, so each write must show up for both of them.
TEST_F(PathsOnDisk, CodexAndCodexDesktopShareMarkerAndBackup) {
  EXPECT_EQ(paths.manifest_path(Client::CodexDesktop, false), paths.app_dir / "codex.backup.json");
  EXPECT_FALSE(paths.has_backup(Client::CodexDesktop));
  write_file(paths.app_dir / "codex.backup.json", "{}");
  EXPECT_TRUE(paths.has_backup(Client::Codex));
  EXPECT_TRUE(paths.has_backup(Client::CodexDesktop));
  // The backup file by itself must not be taken for a pending marker.
  EXPECT_FALSE(paths.pending(Client::Codex));
  EXPECT_FALSE(paths.pending(Client::CodexDesktop));
  write_file(paths.app_dir / "codex.pending.json", "{}");
  EXPECT_TRUE(paths.pending(Client::Codex));
  EXPECT_TRUE(paths.pending(Client::CodexDesktop));
}

// has_backup accepts either file, so a marker without a backup still counts, while another client
// stays unaffected.
TEST_F(PathsOnDisk, PendingMarkerAloneCountsAsBackup) {
  write_file(paths.app_dir / "claude-vscode.pending.json", "{}");
  EXPECT_TRUE(paths.has_backup(Client::ClaudeVscode));
  EXPECT_TRUE(paths.pending(Client::ClaudeVscode));
  EXPECT_FALSE(paths.has_backup(Client::Claude));
}

// Both queries must look at the file type, not merely at whether the name exists.
TEST_F(PathsOnDisk, DirectoryNamedLikeAManifestDoesNotCount) {
  fs::create_directories(paths.app_dir / "claude.backup.json");
  fs::create_directories(paths.app_dir / "claude.pending.json");
  EXPECT_FALSE(paths.has_backup(Client::Claude));
  EXPECT_FALSE(paths.pending(Client::Claude));
}

TEST_F(PathsOnDisk, SymlinkToARegularFileCounts) {
  write_file(home.path() / "elsewhere.json", "{}");
  // The directory must exist before the link can be created in it.
  fs::create_directories(paths.app_dir);
  fs::create_symlink(home.path() / "elsewhere.json", paths.app_dir / "claude.backup.json");
  EXPECT_TRUE(paths.has_backup(Client::Claude));
}

}  // namespace
}  // namespace zenvra::storage
