#pragma once
// Where every file lives, and the guarded way to read and write them.
//
// Locations
//   FileKind                     the nine client files an import may change
//   Paths::discover()            the real locations, from the home directory and
//                                CLAUDE_CONFIG_DIR / CODEX_HOME; or a message
//   Paths::for_home(home)        every location under `home`, no environment, isolated
//   Paths::target(kind)          the path of one client file
//   Paths::manifest_path(c, p)   the backup manifest (p false) or pending marker (p true)
//   Paths::has_backup(client)    a pending marker or a backup manifest is a regular file
//   Paths::pending(client)       the pending marker is a regular file
//   kinds_of(client)             the kinds that may appear in the client's manifests
//   file_kind_name(kind)         "ClaudeSettings", ... ; parse_file_kind is the inverse

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "client.hpp"
#include "platform/result.hpp"

namespace zenvra::storage {

namespace fs = std::filesystem;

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

inline constexpr std::array<FileKind, 9> kAllFileKinds = {
    FileKind::ClaudeSettings,   FileKind::ClaudeDesktopConfig, FileKind::ClaudeThreepConfig,
    FileKind::ClaudeDesktopProfile, FileKind::ClaudeDesktopMeta, FileKind::ClaudeVscode,
    FileKind::CodexConfig,      FileKind::CodexAuth,           FileKind::CodexCatalog};

[[nodiscard]] std::string_view file_kind_name(FileKind kind);
[[nodiscard]] std::optional<FileKind> parse_file_kind(std::string_view name);
[[nodiscard]] bool kind_belongs_to(Client client, FileKind kind);

struct Paths {
  fs::path home;
  fs::path claude_dir;
  fs::path claude_desktop_dir;
  fs::path claude_threep_dir;
  fs::path vscode_settings;
  fs::path codex_dir;
  fs::path app_dir;
  bool isolated = false;

  [[nodiscard]] static Result<Paths> discover();
  [[nodiscard]] static Paths for_home(const fs::path& home);

  [[nodiscard]] fs::path target(FileKind kind) const;
  [[nodiscard]] fs::path manifest_path(Client client, bool pending) const;
  [[nodiscard]] bool has_backup(Client client) const;
  [[nodiscard]] bool pending(Client client) const;
};

}  // namespace zenvra::storage
