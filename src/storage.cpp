#include "storage.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace zenvra::storage {
namespace {

std::optional<std::string> variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Only an absolute account entry is taken: a relative one would scatter files under the
// working directory, and the account database is not something the user can be told to fix.
std::optional<std::string> account_home() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

bool is_absolute(const std::string& value) { return !value.empty() && value.front() == '/'; }

// One directory override: unset or empty keeps the default, an absolute value replaces
// it verbatim, anything else is refused.
Result<fs::path> overridden(std::string_view name, const std::optional<std::string>& value, const fs::path& fallback) {
  if (!value || value->empty()) return fallback;
  if (!is_absolute(*value)) return fail(std::string(name) + " 必须是绝对路径。");
  return fs::path(*value);
}

fs::path app_data_dir(const fs::path& home, const Layout& layout, const std::optional<std::string>& variable_value) {
  if (!layout.app_data_variable.empty() && variable_value && is_absolute(*variable_value)) {
    return fs::path(*variable_value);
  }
  return home / layout.app_data;
}

Paths under(const fs::path& home, const fs::path& app_data) {
  Paths paths;
  paths.home = home;
  paths.claude_dir = home / ".claude";
  paths.claude_desktop_dir = app_data / "Claude";
  paths.claude_threep_dir = app_data / "Claude-3p";
  paths.vscode_settings = app_data / "Code/User/settings.json";
  paths.codex_dir = home / ".codex";
  paths.app_dir = home / ".zenvra-connect";
  paths.isolated = true;
  return paths;
}

}  // namespace

FileFormat file_format(FileKind kind) {
  switch (kind) {
    case FileKind::ClaudeSettings:
    case FileKind::ClaudeDesktopConfig:
    case FileKind::ClaudeThreepConfig:
    case FileKind::ClaudeDesktopProfile:
    case FileKind::ClaudeDesktopMeta:
    case FileKind::CodexAuth:
    case FileKind::CodexCatalog: return FileFormat::Json;
    case FileKind::ClaudeVscode: return FileFormat::Jsonc;
    case FileKind::CodexConfig: return FileFormat::Toml;
  }
  return FileFormat::Json;
}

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

Environment Environment::read(const Layout& layout) {
  Environment environment;
  environment.home = variable("HOME");
  if (!environment.home || environment.home->empty()) environment.home = account_home();
  environment.claude_config_dir = variable("CLAUDE_CONFIG_DIR");
  environment.codex_home = variable("CODEX_HOME");
  if (!layout.app_data_variable.empty()) environment.app_data = variable(layout.app_data_variable);
  return environment;
}

Result<Paths> Paths::discover() { return resolve(Environment::read(kNativeLayout), kNativeLayout); }

Result<Paths> Paths::resolve(const Environment& environment, const Layout& layout) {
  if (!environment.home) return fail("无法找到用户目录，配置尚未写入。");
  if (!is_absolute(*environment.home)) return fail("HOME 必须是绝对路径。");
  const fs::path home(*environment.home);
  Paths paths = under(home, app_data_dir(home, layout, environment.app_data));
  TRY_ASSIGN(paths.claude_dir, overridden("CLAUDE_CONFIG_DIR", environment.claude_config_dir, paths.claude_dir));
  TRY_ASSIGN(paths.codex_dir, overridden("CODEX_HOME", environment.codex_home, paths.codex_dir));
  paths.isolated = false;
  return paths;
}

Paths Paths::for_home(const fs::path& home) { return for_home(home, kNativeLayout); }

Paths Paths::for_home(const fs::path& home, const Layout& layout) {
  return under(home, app_data_dir(home, layout, std::nullopt));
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

fs::path Paths::manifest_path(Client client, Manifest manifest) const {
  const bool pending = manifest == Manifest::Pending;
  return app_dir / (std::string(client_name(storage_client(client))) + (pending ? ".pending.json" : ".backup.json"));
}

bool Paths::has_backup(Client client) const {
  return posix::is_regular_file(manifest_path(client, Manifest::Pending)) ||
         posix::is_regular_file(manifest_path(client, Manifest::Backup));
}

bool Paths::pending(Client client) const { return posix::is_regular_file(manifest_path(client, Manifest::Pending)); }

}  // namespace zenvra::storage
