#include "storage.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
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
  paths.codex_dir = home / ".codex";
  paths.app_data = app_data;
  paths.app_dir = home / ".zenvra-connect";
  paths.isolated = true;
  return paths;
}

}  // namespace

std::vector<FileKind> all_file_kinds() {
  std::vector<FileKind> kinds;
  for (const ClientFile* file : client_files()) kinds.push_back(file->kind);
  return kinds;
}

FileFormat file_format(FileKind kind) { return file_of(kind).format; }

std::string_view file_kind_name(FileKind kind) { return file_of(kind).manifest_name; }

std::optional<FileKind> parse_file_kind(std::string_view name) {
  for (const ClientFile* file : client_files()) {
    if (file->manifest_name == name) return file->kind;
  }
  return std::nullopt;
}

bool kind_belongs_to(Client client, FileKind kind) {
  const auto& files = row_of(storage_client(client)).files;
  return std::ranges::any_of(files, [kind](const ClientFile& file) { return file.kind == kind; });
}

FileKind main_file_kind(Client client) { return row_of(client).files.front().kind; }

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

fs::path Paths::root(Root root) const {
  switch (root) {
    case Root::ClaudeConfig: return claude_dir;
    case Root::CodexHome: return codex_dir;
    case Root::AppData: return app_data;
  }
  return claude_dir;
}

fs::path Paths::target(FileKind kind) const {
  const Place& place = file_of(kind).place;
  return root(place.root) / place.relative;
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
