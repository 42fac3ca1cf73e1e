#include <gtest/gtest.h>

#include <string>

#include "storage.hpp"
#include "support/temp_home.hpp"

namespace zenvra::storage {
namespace {

using testing::TempHome;
using testing::write_file;

constexpr const char* kHash = "0000000000000000000000000000000000000000000000000000000000000000";

// "{S}" is the current ClaudeSettings path, "{V}" ClaudeVscode, "{D1}".."{D4}" the desktop files,
// "{C}" the Codex config, "{H}" the home directory, "{A}" the folder of desktop applications' data.
std::string expand(std::string text, const Paths& paths) {
  const std::pair<std::string, fs::path> slots[] = {{"{S}", paths.target(FileKind::ClaudeSettings)},
                                                    {"{V}", paths.target(FileKind::ClaudeVscode)},
                                                    {"{D1}", paths.target(FileKind::ClaudeDesktopConfig)},
                                                    {"{D2}", paths.target(FileKind::ClaudeThreepConfig)},
                                                    {"{D3}", paths.target(FileKind::ClaudeDesktopProfile)},
                                                    {"{D4}", paths.target(FileKind::ClaudeDesktopMeta)},
                                                    {"{C}", paths.target(FileKind::CodexConfig)},
                                                    {"{H}", paths.home},
                                                    {"{A}", paths.app_data},
                                                    {"{X}", kHash}};
  for (const auto& [slot, value] : slots) {
    for (auto at = text.find(slot); at != std::string::npos; at = text.find(slot, at)) {
      text.replace(at, slot.size(), value.native());
    }
  }
  return text;
}

struct LoadCase {
  const char* name;
  Client client;
  const char* manifest;
  const char* error;  // empty when the manifest loads
};

constexpr const char* kDamaged = "备份文件损坏，未修改任何配置。";
constexpr const char* kMismatch = "备份文件与当前工具不匹配，未修改任何配置。";
constexpr const char* kDuplicate = "备份包含重复文件，未修改任何配置。";
constexpr const char* kMoved = "客户端配置目录已改变，自动恢复已停止。请切回原目录后恢复。";

#define SETTINGS_ENTRY R"({"kind":"ClaudeSettings","path":"{S}","before":"{}","after_hash":"{X}"})"
#define VSCODE_ENTRY R"({"kind":"ClaudeVscode","path":"{V}","before":null,"after_hash":"{X}"})"
#define EDITOR_ENTRY(path) R"({"kind":"ClaudeVscode","path":")" path R"(","after_hash":"{X}"})"

const LoadCase kLoadCases[] = {
    {"Plain", Client::Claude, R"({"version":1,"client":"claude","createdAt":5,"entries":[)" SETTINGS_ENTRY "]}", ""},
    {"ExtraKeysAtBothLevels", Client::Claude,
     R"({"version":1,"note":[1,{"a":2}],"client":"claude","entries":[{"x":true,"kind":"ClaudeSettings","path":"{S}","after_hash":"{X}"}]})",
     ""},
    {"KeyOrderDoesNotMatter", Client::Claude,
     R"({"entries":[{"after_hash":"{X}","path":"{S}","kind":"ClaudeSettings"}],"client":"claude","version":1})", ""},
    {"TrailingWhiteSpace", Client::Claude, R"({"version":1,"client":"claude","entries":[)" SETTINGS_ENTRY "]} \n\t",
     ""},
    {"VscodeHoldsBothKinds", Client::ClaudeVscode,
     R"({"version":1,"client":"claude-vscode","entries":[)" SETTINGS_ENTRY "," VSCODE_ENTRY "]}", ""},
    {"EveryKindOfEditorSettings", Client::ClaudeVscode,
     R"({"version":1,"client":"claude-vscode","entries":[)" SETTINGS_ENTRY "," VSCODE_ENTRY
     "," EDITOR_ENTRY("{A}/Cursor/User/settings.json") "," EDITOR_ENTRY("{A}/Code/User/profiles/p1/settings.json")
     "," EDITOR_ENTRY("{A}/Code/User/profiles/p2/settings.json")
     "," EDITOR_ENTRY("{H}/.var/app/com.vscodium.codium/config/VSCodium/User/settings.json")
     "," EDITOR_ENTRY("{H}/.cursor-server/data/Machine/settings.json") "]}",
     ""},
    {"DesktopAllFour", Client::ClaudeDesktop,
     R"({"version":1,"client":"claude-desktop","entries":[{"kind":"ClaudeDesktopConfig","path":"{D1}","after_hash":"{X}"},{"kind":"ClaudeThreepConfig","path":"{D2}","after_hash":"{X}"},{"kind":"ClaudeDesktopProfile","path":"{D3}","after_hash":"{X}"},{"kind":"ClaudeDesktopMeta","path":"{D4}","after_hash":"{X}"}]})",
     ""},
    {"CodexDesktopAsksForCodex", Client::CodexDesktop,
     R"({"version":1,"client":"codex","entries":[{"kind":"CodexConfig","path":"{C}","after_hash":"{X}"}]})", ""},
    {"DoubledSeparator", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","path":"{H}//.claude/settings.json","after_hash":"{X}"}]})",
     ""},
    {"InnerDotAndTrailingSeparator", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","path":"{H}/./.claude/settings.json/","after_hash":"{X}"}]})",
     ""},

    {"NotJson", Client::Claude, "{", kDamaged},
    {"NotAnObject", Client::Claude, "[]", kDamaged},
    {"TrailingText", Client::Claude, R"({"version":1,"client":"claude","entries":[)" SETTINGS_ENTRY "]}x", kDamaged},
    {"SecondDocument", Client::Claude, R"({"version":1,"client":"claude","entries":[)" SETTINGS_ENTRY "]}{}", kDamaged},
    {"TopLevelKeyTwice", Client::Claude,
     R"({"version":1,"version":1,"client":"claude","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"EntryKeyTwice", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","path":"{S}","path":"{S}","after_hash":"{X}"}]})",
     kDamaged},
    {"NestedExtraKeyTwice", Client::Claude,
     R"({"version":1,"extra":{"a":1,"a":2},"client":"claude","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"NoVersion", Client::Claude, R"({"client":"claude","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"Version256", Client::Claude, R"({"version":256,"client":"claude","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"VersionNegative", Client::Claude, R"({"version":-1,"client":"claude","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"VersionFloat", Client::Claude, R"({"version":1.0,"client":"claude","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"VersionString", Client::Claude, R"({"version":"1","client":"claude","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"UnknownClient", Client::Claude, R"({"version":1,"client":"cursor","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"NoClient", Client::Claude, R"({"version":1,"entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"NoEntries", Client::Claude, R"({"version":1,"client":"claude"})", kDamaged},
    {"EntriesNotArray", Client::Claude, R"({"version":1,"client":"claude","entries":{}})", kDamaged},
    {"CreatedAtNegative", Client::Claude,
     R"({"version":1,"client":"claude","createdAt":-1,"entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"CreatedAtString", Client::Claude,
     R"({"version":1,"client":"claude","createdAt":"now","entries":[)" SETTINGS_ENTRY "]}", kDamaged},
    {"UnknownKind", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"Settings","path":"{S}","after_hash":"{X}"}]})", kDamaged},
    {"NoPath", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","after_hash":"{X}"}]})", kDamaged},
    {"NoAfterHash", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","path":"{S}"}]})", kDamaged},
    {"BeforeNumber", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","path":"{S}","before":5,"after_hash":"{X}"}]})",
     kDamaged},
    {"EntryNotObject", Client::Claude, R"({"version":1,"client":"claude","entries":[1]})", kDamaged},

    {"Version2", Client::Claude, R"({"version":2,"client":"claude","entries":[)" SETTINGS_ENTRY "]}", kMismatch},
    {"Version0", Client::Claude, R"({"version":0,"client":"claude","entries":[)" SETTINGS_ENTRY "]}", kMismatch},
    {"OtherClient", Client::ClaudeVscode, R"({"version":1,"client":"claude","entries":[)" SETTINGS_ENTRY "]}",
     kMismatch},
    {"CodexDesktopWrittenIntoTheFile", Client::Codex,
     R"({"version":1,"client":"codex-desktop","entries":[{"kind":"CodexConfig","path":"{C}","after_hash":"{X}"}]})",
     kMismatch},
    {"ZeroEntries", Client::Claude, R"({"version":1,"client":"claude","entries":[]})", kMismatch},
    {"KindOfAnotherClient", Client::Claude, R"({"version":1,"client":"claude","entries":[)" VSCODE_ENTRY "]}",
     kMismatch},
    {"FiveEntriesCountedBeforeDuplicates", Client::ClaudeDesktop,
     R"({"version":1,"client":"claude-desktop","entries":[{"kind":"ClaudeDesktopConfig","path":"{D1}","after_hash":"{X}"},{"kind":"ClaudeThreepConfig","path":"{D2}","after_hash":"{X}"},{"kind":"ClaudeDesktopProfile","path":"{D3}","after_hash":"{X}"},{"kind":"ClaudeDesktopMeta","path":"{D4}","after_hash":"{X}"},{"kind":"ClaudeDesktopMeta","path":"{D4}","after_hash":"{X}"}]})",
     kMismatch},
    {"ForeignKindFoundBeforeAnEarlierDuplicate", Client::Claude,
     R"({"version":1,"client":"claude","entries":[)" SETTINGS_ENTRY "," SETTINGS_ENTRY "," VSCODE_ENTRY "]}",
     kMismatch},

    {"SecondEntryRepeatsTheFirst", Client::ClaudeVscode,
     R"({"version":1,"client":"claude-vscode","entries":[)" VSCODE_ENTRY "," VSCODE_ENTRY "]}", kDuplicate},

    {"OneEditorFileSpelledTwoWays", Client::ClaudeVscode,
     R"({"version":1,"client":"claude-vscode","entries":[)" VSCODE_ENTRY "," EDITOR_ENTRY("{A}//Code/User/./settings.json") "]}",
     kDuplicate},

    {"EditorSettingsSteppingOutOfProfiles", Client::ClaudeVscode,
     R"({"version":1,"client":"claude-vscode","entries":[)" EDITOR_ENTRY("{A}/Code/User/profiles/../settings.json") "]}",
     kMoved},
    {"EditorSettingsOfAnUnknownEditor", Client::ClaudeVscode,
     R"({"version":1,"client":"claude-vscode","entries":[)" EDITOR_ENTRY("{A}/Notepad/User/settings.json") "]}",
     kMoved},
    {"DirectoryChanged", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","path":"/old/claude/settings.json","after_hash":"{X}"}]})",
     kMoved},
    {"LetterCaseMatters", Client::Claude,
     R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","path":"{H}/.claude/Settings.json","after_hash":"{X}"}]})",
     kMoved},
    {"MovedFirstEntryReportedBeforeLaterDuplicate", Client::ClaudeVscode,
     R"({"version":1,"client":"claude-vscode","entries":[{"kind":"ClaudeSettings","path":"/old/settings.json","after_hash":"{X}"},)" VSCODE_ENTRY
     "," VSCODE_ENTRY "]}",
     kMoved},
};

class ManifestLoad : public ::testing::TestWithParam<LoadCase> {
 protected:
  TempHome home;
  Paths paths = Paths::for_home(home.root());
};

TEST_P(ManifestLoad, ChecksInOrder) {
  const LoadCase& c = GetParam();
  const fs::path file = paths.app_dir / "manifest.json";
  const std::string text = expand(c.manifest, paths);
  write_file(file, text);
  const auto loaded = load_manifest(paths, c.client, file);
  if (std::string_view(c.error).empty()) {
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->text, text);
  } else {
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ManifestFile : public ::testing::Test {
 protected:
  TempHome home;
  Paths paths = Paths::for_home(home.root());
};

TEST_F(ManifestFile, LoadsOptionalFieldsAsNothing) {
  const fs::path file = paths.app_dir / "claude.backup.json";
  write_file(
      file,
      expand(R"({"version":1,"client":"claude","entries":[{"kind":"ClaudeSettings","path":"{S}","after_hash":"{X}"}]})",
             paths));
  const auto loaded = load_manifest(paths, Client::Claude, file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->backup.created_at.has_value());
  ASSERT_EQ(loaded->backup.entries.size(), 1u);
  EXPECT_FALSE(loaded->backup.entries[0].before.has_value());
  EXPECT_EQ(loaded->backup.entries[0].after_hash, kHash);
}

TEST_F(ManifestFile, MissingFileHasNothingToRestore) {
  const auto loaded =
      load_manifest(paths, Client::Claude, paths.manifest_path(Client::Claude, storage::Manifest::Backup));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "没有可恢复的配置备份。");
}

TEST_F(ManifestFile, ReadRefusalsPassThrough) {
  const fs::path big = paths.app_dir / "claude.backup.json";
  write_file(big, std::string(kMaxFileBytes + 1, ' '));
  auto loaded = load_manifest(paths, Client::Claude, big);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), big.native() + " 超过配置文件大小限制。");

  const fs::path linked = paths.app_dir / "claude.pending.json";
  fs::create_symlink(big, linked);
  loaded = load_manifest(paths, Client::Claude, linked);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), linked.native() + " 是符号链接，首版不会修改它。");
}

TEST_F(ManifestFile, ManifestRecordedUnderAnotherConfigDirectoryIsRefused) {
  Paths recorded_under = paths;
  recorded_under.claude_dir = home.root() / "elsewhere";
  Backup backup{1,
                Client::Claude,
                7,
                {Entry{FileKind::ClaudeSettings, recorded_under.target(FileKind::ClaudeSettings), "{}", kHash}}};
  const fs::path file = paths.manifest_path(Client::Claude, storage::Manifest::Backup);
  write_file(file, *manifest_text(backup));
  EXPECT_TRUE(load_manifest(recorded_under, Client::Claude, file));
  const auto loaded = load_manifest(paths, Client::Claude, file);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), kMoved);
}

TEST(ManifestText, IsCompactWithFixedKeyOrder) {
  const Backup backup{1,
                      Client::ClaudeVscode,
                      1700000000,
                      {Entry{FileKind::ClaudeSettings, "/h/.claude/settings.json", "{\n  \"a\": \"中文\"\n}", kHash},
                       Entry{FileKind::ClaudeVscode, "/h/设置.json", std::nullopt, kHash}}};
  EXPECT_EQ(
      *manifest_text(backup),
      std::string(R"({"version":1,"client":"claude-vscode","createdAt":1700000000,"entries":[)") +
          R"({"kind":"ClaudeSettings","path":"/h/.claude/settings.json","before":"{\n  \"a\": \"中文\"\n}","after_hash":")" +
          kHash + R"("},{"kind":"ClaudeVscode","path":"/h/设置.json","before":null,"after_hash":")" + kHash +
          R"("}]})");
}

TEST(ManifestText, UnrecordedTimeIsNull) {
  const Backup backup{1, Client::Codex, std::nullopt, {Entry{FileKind::CodexAuth, "/h/.codex/auth.json", "", kHash}}};
  EXPECT_EQ(
      *manifest_text(backup),
      std::string(
          R"({"version":1,"client":"codex","createdAt":null,"entries":[{"kind":"CodexAuth","path":"/h/.codex/auth.json","before":"","after_hash":")") +
          kHash + "\"}]}");
}

TEST(ManifestText, PathThatIsNotUtf8CannotBeWritten) {
  const Backup backup{
      1, Client::Claude, 1, {Entry{FileKind::ClaudeSettings, "/h\xFF/settings.json", std::nullopt, kHash}}};
  EXPECT_FALSE(manifest_text(backup).has_value());
}

TEST_F(ManifestFile, WrittenTextLoadsBackUnchanged) {
  const Backup backup{1,
                      Client::ClaudeVscode,
                      42,
                      {Entry{FileKind::ClaudeVscode, paths.target(FileKind::ClaudeVscode), "// c\n{}", kHash},
                       Entry{FileKind::ClaudeSettings, paths.target(FileKind::ClaudeSettings), std::nullopt, kHash}}};
  const fs::path file = paths.manifest_path(Client::ClaudeVscode, storage::Manifest::Backup);
  write_file(file, *manifest_text(backup));
  const auto loaded = load_manifest(paths, Client::ClaudeVscode, file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*manifest_text(loaded->backup), *manifest_text(backup));
}

}  // namespace
}  // namespace zenvra::storage
