#include "storage.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace zenvra::storage {
namespace {

constexpr std::string_view kDesktopProfileId = "761c488f-5a98-4c98-bac9-8b667c5be40a";

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// Applies one directory override variable: unset or empty keeps the default,
// an absolute value replaces it verbatim, anything else is refused.
Status override_from_environment(const char* name, fs::path& directory) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  if (value[0] != '/') return fail(std::string(name) + " 必须是绝对路径。");
  directory = fs::path(value);
  return {};
}

}  // namespace

std::string_view file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::ClaudeSettings: return "ClaudeSettings";
    case FileKind::ClaudeDesktopConfig: return "ClaudeDesktopConfig";
    case FileKind::ClaudeThreepConfig: return "ClaudeThreepConfig";
    case FileKind::ClaudeDesktopProfile: return "ClaudeDesktopProfile";
    case FileKind::ClaudeDesktopMeta: return "ClaudeDesktopMeta";
    case FileKind::ClaudeVscode: return "ClaudeVscode";
    case FileKind::CodexConfig: return "CodexConfig";
    case FileKind::CodexAuth: return "CodexAuth";
    case FileKind::CodexCatalog: return "CodexCatalog";
  }
  return "ClaudeSettings";
}

std::optional<FileKind> parse_file_kind(std::string_view name) {
  for (FileKind kind : kAllFileKinds) {
    if (file_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

bool kind_belongs_to(Client client, FileKind kind) {
  switch (storage_client(client)) {
    case Client::Claude: return kind == FileKind::ClaudeSettings;
    case Client::Codex:
    case Client::CodexDesktop:
      return kind == FileKind::CodexConfig || kind == FileKind::CodexAuth || kind == FileKind::CodexCatalog;
    case Client::ClaudeDesktop:
      return kind == FileKind::ClaudeDesktopConfig || kind == FileKind::ClaudeThreepConfig ||
             kind == FileKind::ClaudeDesktopProfile || kind == FileKind::ClaudeDesktopMeta;
    case Client::ClaudeVscode: return kind == FileKind::ClaudeVscode || kind == FileKind::ClaudeSettings;
  }
  return false;
}

FileKind main_file_kind(Client client) {
  switch (client) {
    case Client::Claude: return FileKind::ClaudeSettings;
    case Client::Codex:
    case Client::CodexDesktop: return FileKind::CodexConfig;
    case Client::ClaudeDesktop: return FileKind::ClaudeDesktopProfile;
    case Client::ClaudeVscode: return FileKind::ClaudeVscode;
  }
  return FileKind::ClaudeSettings;
}

Result<Paths> Paths::discover() {
  const auto home = home_directory();
  if (!home) return fail("无法找到用户目录，配置尚未写入。");
  Paths paths = for_home(*home);
  if (auto claude = override_from_environment("CLAUDE_CONFIG_DIR", paths.claude_dir); !claude) {
    return fail(claude.error());
  }
  if (auto codex = override_from_environment("CODEX_HOME", paths.codex_dir); !codex) return fail(codex.error());
  paths.isolated = false;
  return paths;
}

Paths Paths::for_home(const fs::path& home) {
  const fs::path support = home / "Library/Application Support";
  Paths paths;
  paths.home = home;
  paths.claude_dir = home / ".claude";
  paths.claude_desktop_dir = support / "Claude";
  paths.claude_threep_dir = support / "Claude-3p";
  paths.vscode_settings = support / "Code/User/settings.json";
  paths.codex_dir = home / ".codex";
  paths.app_dir = home / ".zenvra-connect";
  paths.isolated = true;
  return paths;
}

fs::path Paths::target(FileKind kind) const {
  switch (kind) {
    case FileKind::ClaudeSettings: return claude_dir / "settings.json";
    case FileKind::ClaudeDesktopConfig: return claude_desktop_dir / "claude_desktop_config.json";
    case FileKind::ClaudeThreepConfig: return claude_threep_dir / "claude_desktop_config.json";
    case FileKind::ClaudeDesktopProfile:
      return claude_threep_dir / ("configLibrary/" + std::string(kDesktopProfileId) + ".json");
    case FileKind::ClaudeDesktopMeta: return claude_threep_dir / "configLibrary/_meta.json";
    case FileKind::ClaudeVscode: return vscode_settings;
    case FileKind::CodexConfig: return codex_dir / "config.toml";
    case FileKind::CodexAuth: return codex_dir / "auth.json";
    case FileKind::CodexCatalog: return codex_dir / "zenvra-models.json";
  }
  return claude_dir / "settings.json";
}

fs::path Paths::manifest_path(Client client, bool pending) const {
  return app_dir / (std::string(client_name(storage_client(client))) + (pending ? ".pending.json" : ".backup.json"));
}

bool Paths::has_backup(Client client) const {
  return posix::is_regular_file(manifest_path(client, true)) || posix::is_regular_file(manifest_path(client, false));
}

bool Paths::pending(Client client) const { return posix::is_regular_file(manifest_path(client, true)); }

}  // namespace zenvra::storage
