#pragma once
// The clients this program configures, each described once by a ClientRow that lives with
// its rule set under adapter/. Everything else that differs by client (files, manifests, detection,
// status cards, restore points, next steps, the command line's names, the page's list) is read
// from these rows.
//
//   Client                 the five clients
//   Family                 Claude or Codex: which relay API a client speaks
//   FileKind, FileFormat   the client files an import may change, and their syntax
//   Root, Place            where a file lives: below which folder, at which relative path
//   Editor                 one editor of the VS Code family: its folders, launchers and server
//   ClientFile             one file a client owns: its kind, manifest name, place and format; or,
//                          for a file every editor keeps, the editors
//   Detection, Bundle      how a client is found on this machine; detect_command,
//                          detect_editor_extension, detect_desktop_app start one
//   NextSteps              what the user does after an import, per platform
//   RuleSet, SettingsList  a client's rule set, and what its import sets besides relay, key and models
//   ClientRow             one client's row
//   FamilyRow             one family: its names, its relay interface, the apps that read no local file
//   client_table()         every row, in the page's order (which is also the status report's)
//   family_table(), family_of(family)  the families, in the page's order; one family's entry
//   all_clients()          the five, in that order
//   row_of(client)        a client's row
//   client_name(client)    "claude", "codex", "claude-desktop", "claude-vscode", "codex-desktop"
//   parse_client(text)     the inverse; nothing for any other text
//   storage_client(client) the client whose backup, marker and lock entry it shares
//                          ("codex-desktop" shares "codex"'s)
//   is_codex_family(client)
//   client_files()         every client file once, in the table's order
//   file_of(kind)          the row entry that describes a file kind
//   editors_of(client)     the editors whose settings the client's import writes; empty for most

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace zenvra {

namespace storage {
struct Paths;
struct FileChange;
}  // namespace storage
namespace models {
struct PreparedSelection;
}  // namespace models

enum class Client { Claude, Codex, ClaudeDesktop, ClaudeVscode, CodexDesktop };

enum class Family { Claude, Codex };

enum class FileKind {
  ClaudeSettings,
  ClaudeDesktopConfig,
  ClaudeThreepConfig,
  ClaudeDesktopProfile,
  ClaudeDesktopMeta,
  ClaudeVscode,
  CodexConfig,
  CodexAuth,
  CodexCatalog,
};

enum class FileFormat { Json, Jsonc, Toml };

// The folders client files are found below. Each resolves per user and platform in storage::Paths:
// the Claude Code configuration folder (CLAUDE_CONFIG_DIR or ~/.claude), Codex's (CODEX_HOME or
// ~/.codex), and the platform's folder for desktop applications' data.
enum class Root { ClaudeConfig, CodexHome, AppData };

struct Place {
  Root root = Root::ClaudeConfig;
  std::string_view relative;
};

// One editor of the VS Code family. Each keeps its own settings, extensions and remote server,
// and the Claude Code extension reads whichever it runs in.
struct Editor {
  std::string_view id;            // how its targets are named on the command line: "code"
  std::string_view name;          // "VS Code"
  std::string_view folder;        // its folder in the platform's app data folder: "Code"
  std::string_view command;       // its launcher, looked up as a command: "code"
  std::string_view desktop_file;  // its desktop entry's file name on Linux: "code.desktop"
  std::string_view extensions;    // where its extensions live, below the home: ".vscode/extensions"
  std::string_view flatpak_id;    // its Flatpak application, empty when there is none
  std::string_view server;        // below a server's home, the folder its remote server keeps; or empty
};

struct ClientFile {
  FileKind kind = FileKind::ClaudeSettings;
  std::string_view manifest_name;  // how backup manifests name the kind: "ClaudeSettings", ...
  std::string_view label;          // what the file holds, as previews and restore points name it
  Place place;
  FileFormat format = FileFormat::Json;
  // Set for a file that every editor, profile and remote server of the family keeps for itself:
  // an import writes each one chosen, and `place` is the one written when none is found.
  std::span<const Editor> editors;
};

// A macOS application bundle; when `identifier` is set, a bundle of that name counts only when its
// CFBundleIdentifier is that.
struct Bundle {
  std::string_view name;
  std::string_view identifier;
};

enum class Probe { CommandLine, EditorExtension, DesktopApp };

struct Detection {
  Probe probe = Probe::CommandLine;
  std::string_view command;                 // CommandLine: the program looked up, asked for --version
  std::string_view extension_prefix;        // EditorExtension: its folder names' start
  std::string_view desktop_entry;           // DesktopApp on Linux: the Name its entry launches
  std::span<const Bundle> bundles;          // DesktopApp on macOS, in the order they are tried
  std::string_view managed_preferences;     // macOS: the managed preferences that can take it over,
  std::string_view managed_message;         // and the refusal when they do
  std::string_view outdated_version_prefix; // a version starting so gets `outdated_warning`
  std::string_view outdated_warning;
  // Environment names the import writes that Claude Code's managed settings, when they set them,
  // override: each one set there is named in a warning.
  std::span<const std::string_view> managed_overridable_env;
};

// Each the start of a row's detection; a row may set the fields after its probe's own.
[[nodiscard]] constexpr Detection detect_command(std::string_view command) {
  Detection detection;
  detection.probe = Probe::CommandLine;
  detection.command = command;
  return detection;
}
[[nodiscard]] constexpr Detection detect_editor_extension(std::string_view prefix) {
  Detection detection;
  detection.probe = Probe::EditorExtension;
  detection.extension_prefix = prefix;
  return detection;
}
[[nodiscard]] constexpr Detection detect_desktop_app(std::string_view desktop_entry, std::span<const Bundle> bundles) {
  Detection detection;
  detection.probe = Probe::DesktopApp;
  detection.desktop_entry = desktop_entry;
  detection.bundles = bundles;
  return detection;
}

struct NextSteps {
  std::span<const std::string_view> macos;
  std::span<const std::string_view> linux_steps;  // empty: the same as on macOS
};

// The editor settings files an import writes, in order; only a rule set whose client owns such a
// file reads them.
using EditorSettingsFiles = std::span<const std::filesystem::path>;
using RuleSet = Result<std::vector<storage::FileChange>> (*)(const storage::Paths& paths,
                                                             const models::PreparedSelection& selection,
                                                             EditorSettingsFiles editor_settings);
using SettingsList = std::vector<std::string> (*)(const storage::Paths& paths);

struct ClientRow {
  Client client = Client::Claude;
  std::string_view name;          // on the page protocol and the command line
  std::string_view display_name;  // "Claude Code 终端版"
  Family family = Family::Claude;
  std::string_view edition_label;  // the page's short label inside its family: "终端版"
  std::string_view hint;           // the page's one line under that label
  std::string_view icon;           // the page's drawing for it: "terminal", "desktop" or "editor"
  // The client whose files, backup, pending marker and lock entry it shares; itself for most.
  Client shares_with = Client::Claude;
  // How the restore dialog names the configuration; only a client that shares with no other has one.
  std::string_view configuration_name;
  // The files its import may change; the first is the one its status card and import result name.
  std::span<const ClientFile> files;
  RuleSet rules = nullptr;
  SettingsList settings_written = nullptr;  // what an import sets besides relay, key and model list
  Detection detection;
  std::span<const std::string_view> notices;  // warnings every status and import carries
  NextSteps next_steps;
};

struct FamilyRow {
  Family family = Family::Claude;
  std::string_view id;  // "claude", "codex"
  std::string_view name;
  std::string_view maker;
  std::string_view hint;
  std::string_view api;         // the relay interface its clients call: "Messages" or "Responses"
  std::string_view local_only;  // which of the maker's apps never read this machine's files
};

[[nodiscard]] std::span<const ClientRow* const> client_table();
[[nodiscard]] std::span<const FamilyRow> family_table();
[[nodiscard]] const ClientRow& row_of(Client client);
[[nodiscard]] const FamilyRow& family_of(Family family);

[[nodiscard]] std::span<const Client> all_clients();
[[nodiscard]] std::string_view client_name(Client client);
[[nodiscard]] std::optional<Client> parse_client(std::string_view text);
[[nodiscard]] Client storage_client(Client client);
[[nodiscard]] bool is_codex_family(Client client);
[[nodiscard]] std::vector<const ClientFile*> client_files();
[[nodiscard]] const ClientFile& file_of(FileKind kind);
[[nodiscard]] std::span<const Editor> editors_of(Client client);

}  // namespace zenvra
