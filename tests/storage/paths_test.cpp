/*
 * Checks which file locations Paths yields and how it judges the manifests on disk. Layout tests
 * flatten a whole Paths value into a label-to-string table and compare it with one built from a
 * home and an application data directory. Discovery tests go through the process environment,
 * which ScopedEnvironment must change before Paths::discover() runs and restores when the test
 * ends. The remaining tests create files in a temporary home and ask has_backup and pending about
 * them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "storage.hpp"
#include "support/temp_home.hpp"

namespace zenvra::storage {
namespace {

using testing::TempHome;
using testing::write_file;

// Sets or unsets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // Only the first call for a name saves the old value, so setting a variable twice still restores
  // what was there before the test. A nullopt value unsets the variable, while "" leaves it set
  // but empty.
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The text is copied before apply runs, because setenv and unsetenv may invalidate the
      // pointer that getenv returned.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }
  // Running in the destructor restores the variables even when a failed ASSERT leaves the test
  // early.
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
  // The value each touched variable had before its first set; nullopt means it was unset and must
  // be unset again.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Every location a Paths value names, by a short label, so that a whole layout is one table.
std::map<std::string, std::string> locations(const Paths& paths) {
  // Native strings are stored because path equality compares element by element: as paths,
  // "/srv//cfg" and "/srv/cfg" would be equal, and a changed spelling would go unnoticed.
  std::map<std::string, std::string> table{{"home", paths.home.native()}, {"app_dir", paths.app_dir.native()}};
  // Taking the kinds from all_file_kinds() means a newly listed kind adds a row here, and the
  // table comparisons fail until expected_locations has it too.
  for (FileKind kind : all_file_kinds()) table[std::string(file_kind_name(kind))] = paths.target(kind).native();
  // This client list is written by hand, so a new client is not covered until it is added both
  // here and in expected_locations.
  for (Client client :
       {Client::Claude, Client::Codex, Client::ClaudeDesktop, Client::ClaudeVscode, Client::CodexDesktop}) {
    const std::string name(client_name(client));
    table[name + " backup"] = paths.manifest_path(client, storage::Manifest::Backup).native();
    table[name + " pending"] = paths.manifest_path(client, storage::Manifest::Pending).native();
  }
  return table;
}

// The locations of one home, with the desktop applications' data under `app_data`.
std::map<std::string, std::string> expected_locations(const std::string& home, const std::string& app_data) {
  // Both arguments come without a trailing slash: "/h" and "/h/.config" give
  // "/h/.config/Code/User/settings.json" for ClaudeVscode. The codex-desktop rows name the codex
  // files on purpose, since the two clients share their manifests.
  return {
      {"home", home},
      {"app_dir", home + "/.zenvra-connect"},
      {"ClaudeSettings", home + "/.claude/settings.json"},
      {"ClaudeDesktopConfig", app_data + "/Claude/claude_desktop_config.json"},
      {"ClaudeThreepConfig", app_data + "/Claude-3p/claude_desktop_config.json"},
      {"ClaudeDesktopProfile", app_data + "/Claude-3p/configLibrary/761c488f-5a98-4c98-bac9-8b667c5be40a.json"},
      {"ClaudeDesktopMeta", app_data + "/Claude-3p/configLibrary/_meta.json"},
      {"ClaudeVscode", app_data + "/Code/User/settings.json"},
      {"CodexConfig", home + "/.codex/config.toml"},
      {"CodexAuth", home + "/.codex/auth.json"},
      {"CodexCatalog", home + "/.codex/zenvra-models.json"},
      {"claude backup", home + "/.zenvra-connect/claude.backup.json"},
      {"claude pending", home + "/.zenvra-connect/claude.pending.json"},
      {"codex backup", home + "/.zenvra-connect/codex.backup.json"},
      {"codex pending", home + "/.zenvra-connect/codex.pending.json"},
      {"claude-desktop backup", home + "/.zenvra-connect/claude-desktop.backup.json"},
      {"claude-desktop pending", home + "/.zenvra-connect/claude-desktop.pending.json"},
      {"claude-vscode backup", home + "/.zenvra-connect/claude-vscode.backup.json"},
      {"claude-vscode pending", home + "/.zenvra-connect/claude-vscode.pending.json"},
      {"codex-desktop backup", home + "/.zenvra-connect/codex.backup.json"},
      {"codex-desktop pending", home + "/.zenvra-connect/codex.pending.json"},
  };
}

// Passing the layout explicitly lets this run on a platform other than macOS.
TEST(PathsLayout, MacOsKeepsDesktopDataUnderLibraryApplicationSupport) {
  const TempHome temporary;
  const std::string home = temporary.root().native();
  const Paths paths = Paths::for_home(temporary.root(), kMacLayout);
  EXPECT_TRUE(paths.isolated);
  EXPECT_EQ(locations(paths), expected_locations(home, home + "/Library/Application Support"));
}

TEST(PathsLayout, IsolatedLinuxLocationsIgnoreXdgConfigHome) {
  ScopedEnvironment environment;
  // If for_home consulted the variable, the desktop rows would begin with "/elsewhere" instead of
  // "/h/.config".
  environment.set("XDG_CONFIG_HOME", "/elsewhere");
  const Paths paths = Paths::for_home("/h", kLinuxLayout);
  EXPECT_TRUE(paths.isolated);
  EXPECT_EQ(locations(paths), expected_locations("/h", "/h/.config"));
}

// The one-argument for_home must agree with the build's own layout; a build without __APPLE__ is
// expected to be Linux.
TEST(PathsLayout, TheNativeLayoutIsThePlatformsOwn) {
#ifdef __APPLE__
  EXPECT_EQ(kNativePlatform, Platform::MacOS);
#else
  EXPECT_EQ(kNativePlatform, Platform::Linux);
#endif
  EXPECT_EQ(locations(Paths::for_home("/h")), locations(Paths::for_home("/h", kNativeLayout)));
}

// One row: a value for the variable and the application data directory that must result from it.
struct LinuxConfigCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
  // characters googletest accepts there, such as letters and digits.
  const char* name;
  std::optional<std::string> xdg_config_home;
  std::string app_data;
};

class PathsLinuxLayout : public ::testing::TestWithParam<LinuxConfigCase> {};

// The variables are handed over in an Environment value, so the process environment stays
// untouched and no ScopedEnvironment is needed.
TEST_P(PathsLinuxLayout, DesktopDataFollowsXdgConfigHomeOnlyWhenAbsolute) {
  const LinuxConfigCase& c = GetParam();
  Environment environment;
  environment.home = "/home/tester";
  environment.app_data = c.xdg_config_home;
  const auto paths = Paths::resolve(environment, kLinuxLayout);
  // ASSERT rather than EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_FALSE(paths->isolated);
  EXPECT_EQ(locations(*paths), expected_locations("/home/tester", c.app_data));
}

// A relative value is passed over in favour of the default here, whereas a relative CODEX_HOME is
// an error in PathsDiscover. "/srv//cfg" must keep its double slash.
INSTANTIATE_TEST_SUITE_P(Cases, PathsLinuxLayout,
                         ::testing::Values(LinuxConfigCase{"Unset", std::nullopt, "/home/tester/.config"},
                                           LinuxConfigCase{"Empty", "", "/home/tester/.config"},
                                           LinuxConfigCase{"RelativeIsIgnored", "cfg", "/home/tester/.config"},
                                           LinuxConfigCase{"AbsoluteIsUsed", "/srv/cfg", "/srv/cfg"},
                                           LinuxConfigCase{"AbsoluteKeptVerbatim", "/srv//cfg", "/srv//cfg"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The value is absolute, so the Linux layout would have used it; under the macOS layout it must
// have no effect.
TEST(PathsMacLayout, NoVariableMovesTheDesktopData) {
  Environment environment;
  environment.home = "/Users/tester";
  environment.app_data = "/srv/cfg";
  const auto paths = Paths::resolve(environment, kMacLayout);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(locations(*paths), expected_locations("/Users/tester", "/Users/tester/Library/Application Support"));
}

// One row of variable values with either the two expected directories or the expected error. Rows
// that expect an error leave the directories empty, since the test returns before reading them.
struct DiscoverCase {
  const char* name;
  std::optional<std::string> home;
  std::optional<std::string> claude_config_dir;
  std::optional<std::string> codex_home;
  std::string expected_claude_dir;  // relative to the home when it does not start with "/"
  std::string expected_codex_dir;
  std::string expected_error;  // empty when discovery succeeds
};

// The test body spells this home out again as a literal, so the two must be changed together.
constexpr const char* kHome = "/home/tester";

class PathsDiscover : public ::testing::TestWithParam<DiscoverCase> {};

// Also covers failures: a row with an expected error checks the exact message and stops there.
TEST_P(PathsDiscover, ReadsTheOverrideVariables) {
  const DiscoverCase& c = GetParam();
  ScopedEnvironment environment;
  environment.set("HOME", c.home);
  // Cleared because discover() may follow this variable while the for_home defaults below ignore
  // it; a value from the developer's shell could then make the app_data comparison fail.
  environment.set("XDG_CONFIG_HOME", std::nullopt);
  environment.set("CLAUDE_CONFIG_DIR", c.claude_config_dir);
  environment.set("CODEX_HOME", c.codex_home);
  const auto paths = Paths::discover();
  if (!c.expected_error.empty()) {
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), c.expected_error);
    return;
  }
  ASSERT_TRUE(paths) << paths.error();
  // Turns ".claude" into "/home/tester/.claude" and leaves "/cfg/claude/" as it is, trailing slash
  // included.
  const auto expected = [](const std::string& dir) {
    return dir.starts_with("/") ? fs::path(dir) : fs::path("/home/tester") / dir;
  };
  // Paths found through the environment are not isolated, unlike those made by for_home.
  EXPECT_FALSE(paths->isolated);
  EXPECT_EQ(paths->claude_dir.native(), expected(c.expected_claude_dir).native());
  EXPECT_EQ(paths->codex_dir.native(), expected(c.expected_codex_dir).native());
  // The application's own directory stays in the home whatever the two override variables say.
  EXPECT_EQ(paths->app_dir, "/home/tester/.zenvra-connect");
  // Neither variable moves the desktop or VS Code locations.
  const Paths defaults = Paths::for_home("/home/tester");
  EXPECT_EQ(paths->app_data, defaults.app_data);
  for (const FileKind kind : {FileKind::ClaudeVscode, FileKind::ClaudeDesktopConfig, FileKind::ClaudeThreepConfig}) {
    EXPECT_EQ(paths->target(kind), defaults.target(kind));
  }
}

// An empty variable counts as unset. When several values are relative, only one error comes back,
// in the order HOME, CLAUDE_CONFIG_DIR, CODEX_HOME. " /cfg" is relative because its first
// character is a space, not a slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathsDiscover,
    ::testing::Values(
        DiscoverCase{"Unset", kHome, std::nullopt, std::nullopt, ".claude", ".codex", ""},
        DiscoverCase{"Empty", kHome, "", "", ".claude", ".codex", ""},
        DiscoverCase{"AbsoluteKeptVerbatim", kHome, "/cfg/claude/", "/cfg//codex", "/cfg/claude/", "/cfg//codex", ""},
        DiscoverCase{"RelativeCodexHome", kHome, "/cfg/claude", "codex", "", "", "CODEX_HOME 必须是绝对路径。"},
        DiscoverCase{"TildeIsNotExpanded", kHome, std::nullopt, "~/codex", "", "", "CODEX_HOME 必须是绝对路径。"},
        DiscoverCase{"BothRelativeReportsClaudeOnly", kHome, "claude", "codex", "", "",
                     "CLAUDE_CONFIG_DIR 必须是绝对路径。"},
        DiscoverCase{"LeadingSpaceIsRelative", kHome, " /cfg", std::nullopt, "", "",
                     "CLAUDE_CONFIG_DIR 必须是绝对路径。"},
        // A relative home would put every file below whatever the working directory is.
        DiscoverCase{"RelativeHome", "home/tester", std::nullopt, std::nullopt, "", "", "HOME 必须是绝对路径。"},
        DiscoverCase{"RelativeHomeIsReportedFirst", "home/tester", "claude", "codex", "", "", "HOME 必须是绝对路径。"}),
    [](const auto& info) { return std::string(info.param.name); });

// The expectation depends on the build: a layout that names a variable must yield "/srv/cfg", and
// one that names none keeps its own directory below the home.
TEST(PathsDiscover, ReadsTheLayoutsVariable) {
  ScopedEnvironment environment;
  environment.set("HOME", "/home/tester");
  environment.set("XDG_CONFIG_HOME", "/srv/cfg");
  environment.set("CLAUDE_CONFIG_DIR", std::nullopt);
  environment.set("CODEX_HOME", std::nullopt);
  const auto paths = Paths::discover();
  ASSERT_TRUE(paths) << paths.error();
  const std::string app_data =
      kNativeLayout.app_data_variable.empty() ? "/home/tester/" + std::string(kNativeLayout.app_data) : "/srv/cfg";
  EXPECT_EQ(locations(*paths), expected_locations("/home/tester", app_data));
}

// The result must hold a single slash before settings.json; joining the strings with another "/"
// would give "/cfg/claude//settings.json".
TEST(PathsDiscover, TrailingSlashDirectoryStillNamesSettingsInsideIt) {
  ScopedEnvironment environment;
  environment.set("HOME", "/home/tester");
  environment.set("CLAUDE_CONFIG_DIR", "/cfg/claude/");
  environment.set("CODEX_HOME", std::nullopt);
  const auto paths = Paths::discover();
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->target(FileKind::ClaudeSettings).native(), "/cfg/claude/settings.json");
}

// Gives each test its own temporary home, so files written by one test cannot affect another.
class PathsOnDisk : public ::testing::Test {
 protected:
  // Must stay declared before paths, whose initializer reads it; members are initialized in
  // declaration order.
  TempHome home;
  Paths paths = Paths::for_home(home.root());
};

// Writing one codex file must change the answer for both clients, first for the backup and then
// for the pending marker.
TEST_F(PathsOnDisk, CodexAndCodexDesktopShareMarkerAndBackup) {
  EXPECT_EQ(paths.manifest_path(Client::CodexDesktop, storage::Manifest::Backup), paths.app_dir / "codex.backup.json");
  EXPECT_FALSE(paths.has_backup(Client::CodexDesktop));
  write_file(paths.app_dir / "codex.backup.json", "{}");
  EXPECT_TRUE(paths.has_backup(Client::Codex));
  EXPECT_TRUE(paths.has_backup(Client::CodexDesktop));
  // A backup alone does not mean that an operation is pending.
  EXPECT_FALSE(paths.pending(Client::Codex));
  EXPECT_FALSE(paths.pending(Client::CodexDesktop));
  write_file(paths.app_dir / "codex.pending.json", "{}");
  EXPECT_TRUE(paths.pending(Client::Codex));
  EXPECT_TRUE(paths.pending(Client::CodexDesktop));
}

// The relation runs one way: a pending marker makes has_backup true without a backup file, but
// only for the client it names.
TEST_F(PathsOnDisk, PendingMarkerAloneCountsAsBackup) {
  write_file(paths.app_dir / "claude-vscode.pending.json", "{}");
  EXPECT_TRUE(paths.has_backup(Client::ClaudeVscode));
  EXPECT_TRUE(paths.pending(Client::ClaudeVscode));
  EXPECT_FALSE(paths.has_backup(Client::Claude));
}

// Existence is not enough: a directory with the right name must be ignored by both queries.
TEST_F(PathsOnDisk, DirectoryNamedLikeAManifestDoesNotCount) {
  fs::create_directories(paths.app_dir / "claude.backup.json");
  fs::create_directories(paths.app_dir / "claude.pending.json");
  EXPECT_FALSE(paths.has_backup(Client::Claude));
  EXPECT_FALSE(paths.pending(Client::Claude));
}

TEST_F(PathsOnDisk, SymlinkToARegularFileCounts) {
  write_file(home.root() / "elsewhere.json", "{}");
  // create_symlink does not create parent directories, so app_dir has to exist first.
  fs::create_directories(paths.app_dir);
  fs::create_symlink(home.root() / "elsewhere.json", paths.app_dir / "claude.backup.json");
  // The link is followed to its target, which lies outside app_dir.
  EXPECT_TRUE(paths.has_backup(Client::Claude));
}

}  // namespace
}  // namespace zenvra::storage
