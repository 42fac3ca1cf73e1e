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

// The parts of a path that name something: repeated and trailing separators and
// "." steps (other than a leading one) do not count; letter case does.
struct Components {
  bool rooted = false;
  std::vector<std::string_view> names;
  bool operator==(const Components&) const = default;
};

Components components_of(std::string_view path) {
  Components parts;
  parts.rooted = !path.empty() && path.front() == '/';
  bool first = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    const bool leading_dot = first && !parts.rooted && name == ".";
    if (!name.empty() && (name != "." || leading_dot)) parts.names.push_back(name);
    first = false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

constexpr std::string_view kSettingsFile = "settings.json";

// "code/<profile>" for a profile of the folder named "code".
std::optional<EditorSettings> profile_at(const Paths& paths, const Editor& editor, bool flatpak,
                                         const Components& wanted) {
  const fs::path profiles_dir = paths.editor_user_dir(editor, flatpak) / "profiles";
  const Components profiles = components_of(profiles_dir.native());  // views into profiles_dir
  if (wanted.rooted != profiles.rooted || wanted.names.size() != profiles.names.size() + 2) return std::nullopt;
  if (!std::equal(profiles.names.begin(), profiles.names.end(), wanted.names.begin())) return std::nullopt;
  if (wanted.names.back() != kSettingsFile) return std::nullopt;
  const std::string_view folder = wanted.names[profiles.names.size()];
  if (!is_profile_folder(folder)) return std::nullopt;
  return paths.editor_settings(editor, EditorScope::Profile, flatpak, folder);
}

}  // namespace

// A NUL would end the name early wherever the path meets the system.
bool is_profile_folder(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool same_location(const fs::path& left, const fs::path& right) {
  if (left.native() == right.native()) return true;
  return components_of(left.native()) == components_of(right.native());
}

std::string EditorSettings::name() const {
  if (scope == EditorScope::Server) {
    const std::string_view folder = editor->server;
    return std::string(folder.starts_with('.') ? folder.substr(1) : folder);
  }
  std::string base = std::string(editor->id) + (flatpak ? "-flatpak" : "");
  if (scope == EditorScope::Profile) base += "/" + profile;
  return base;
}

std::string EditorSettings::label() const {
  // A full-width bracket needs no space before the words that follow it.
  const std::string editor_name = std::string(editor->name) + (flatpak ? "（Flatpak）" : " ");
  switch (scope) {
    case EditorScope::User: return editor_name + "原有用户设置";
    case EditorScope::Profile: return editor_name + "Profile " + profile + " 原有设置";
    case EditorScope::Server: return editor_name + "远程服务器设置";
  }
  return editor_name;
}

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

fs::path Paths::editor_user_dir(const Editor& editor, bool flatpak) const {
  const fs::path config = flatpak ? home / ".var/app" / std::string(editor.flatpak_id) / "config" : app_data;
  return config / std::string(editor.folder) / "User";
}

EditorSettings Paths::editor_settings(const Editor& editor, EditorScope scope, bool flatpak,
                                      std::string_view profile) const {
  EditorSettings settings{&editor, scope, flatpak && scope != EditorScope::Server, std::string(profile), {}};
  switch (scope) {
    case EditorScope::User: settings.path = editor_user_dir(editor, settings.flatpak) / kSettingsFile; break;
    case EditorScope::Profile:
      settings.path = editor_user_dir(editor, settings.flatpak) / "profiles" / std::string(profile) / kSettingsFile;
      break;
    case EditorScope::Server: settings.path = home / std::string(editor.server) / "data/Machine" / kSettingsFile; break;
  }
  return settings;
}

std::optional<EditorSettings> Paths::editor_settings_at(std::span<const Editor> editors, const fs::path& path) const {
  const Components wanted = components_of(path.native());
  for (const Editor& editor : editors) {
    for (const bool flatpak : {false, true}) {
      if (flatpak && editor.flatpak_id.empty()) continue;
      EditorSettings user = editor_settings(editor, EditorScope::User, flatpak, {});
      if (components_of(user.path.native()) == wanted) return user;
      if (auto profile = profile_at(*this, editor, flatpak, wanted)) return profile;
    }
    if (editor.server.empty()) continue;
    EditorSettings server = editor_settings(editor, EditorScope::Server, false, {});
    if (components_of(server.path.native()) == wanted) return server;
  }
  return std::nullopt;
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
