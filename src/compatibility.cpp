#include "compatibility.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "record_reader.hpp"

namespace zenvra::compatibility {
namespace {

constexpr std::size_t kMaxReadBytes = 8'388'608;

// --- White space, as Unicode defines it (the probed programs may print any of it) ---

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto [code_point, length] = text::decode_utf8_at(text, at);
    if (text::is_white_space(code_point)) {
      if (at > piece_start) pieces.push_back(text.substr(piece_start, at - piece_start));
      piece_start = at + length;
    }
    at += length;
  }
  if (at > piece_start) pieces.push_back(text.substr(piece_start, at - piece_start));
  return pieces;
}

// --- Files ---

// A regular file's bytes (links followed), or nothing when it is missing, not regular,
// unreadable or too large.
std::optional<std::string> read_small_file(const fs::path& path) {
  auto content = posix::read_regular_file(path, kMaxReadBytes, posix::FinalLink::Follow);
  if (!content || content->size() > kMaxReadBytes) return std::nullopt;
  return std::move(*content);
}

// --- Probes ---

// PlistBuddy takes its file as text; a path that is not UTF-8 cannot be named that way.
std::string plist_argument(const fs::path& path) {
  return text::is_valid_utf8(path.native()) ? path.native() : std::string();
}

std::optional<std::string> plist_value(const Places& places, const fs::path& plist, std::string_view key) {
  return probe(places.plist_buddy, {"-c", "Print :" + std::string(key), plist_argument(plist)});
}

// The pieces of a colon-separated list of directories, empty ones included.
std::vector<fs::path> split_directory_list(std::string_view list) {
  std::vector<fs::path> directories;
  while (true) {
    const std::size_t colon = list.find(':');
    directories.emplace_back(std::string(list.substr(0, colon)));
    if (colon == std::string_view::npos) return directories;
    list.remove_prefix(colon + 1);
  }
}

bool is_absolute(const fs::path& directory) { return !directory.empty() && directory.native().front() == '/'; }

// --- Command-line clients ---

std::vector<fs::path> executable_directories(const fs::path& home, const Places& places) {
  std::vector<fs::path> directories;
  if (places.search_path) directories = split_directory_list(*places.search_path);
  directories.push_back(home / ".local/bin");
  directories.insert(directories.end(), places.fallback_bin_dirs.begin(), places.fallback_bin_dirs.end());
  return directories;
}

std::optional<fs::path> find_executable(const fs::path& home, const Places& places, std::string_view program) {
  for (const fs::path& directory : executable_directories(home, places)) {
    if (!is_absolute(directory)) continue;
    fs::path candidate = directory / program;
    if (posix::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

struct Found {
  bool installed = false;
  std::optional<std::string> version;
};

Found detect_command_line(const fs::path& home, const Places& places, std::string_view program) {
  const auto executable = find_executable(home, places, program);
  if (!executable) return {};
  const auto output = probe(*executable, {"--version"});
  return {true, output ? parse_cli_version(*output) : std::nullopt};
}

// --- The VS Code extension ---

// The version a manifest states: its "version" string, or nothing for any other document.
std::optional<std::string> manifest_version(const json::Value& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  const auto member = manifest.find("version");
  if (member == manifest.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

bool is_extension_folder(const fs::path& entry, std::string_view prefix) {
  return text::lossy_utf8(entry.filename().native()).starts_with(prefix);
}

// The extension in one extensions folder: found, with the version of the last such folder that
// states one.
Found find_extension(const fs::path& folder, std::string_view prefix) {
  Found found;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& entry = entries->path();
    if (!is_extension_folder(entry, prefix)) continue;
    found.installed = true;
    const auto content = read_small_file(entry / "package.json");
    if (!content) continue;
    const auto manifest = json::parse(*content);
    if (manifest) found.version = manifest_version(*manifest);
  }
  return found;
}

// Every extensions folder of every editor the client's files name.
std::vector<fs::path> all_extension_folders(const fs::path& home, std::span<const Editor> editors) {
  std::vector<fs::path> folders;
  for (const Editor& editor : editors) {
    for (const ExtensionPlace place : {ExtensionPlace::Home, ExtensionPlace::Flatpak, ExtensionPlace::Server}) {
      if (auto folder = extension_folder(home, editor, place)) folders.push_back(std::move(*folder));
    }
  }
  return folders;
}

Found detect_editor_extension(const fs::path& home, std::span<const Editor> editors, std::string_view prefix) {
  Found found;
  for (const fs::path& folder : all_extension_folders(home, editors)) {
    const Found here = find_extension(folder, prefix);
    found.installed = found.installed || here.installed;
    if (here.version && !found.version) found.version = here.version;
  }
  return found;
}

// --- Application bundles ---

fs::path info_plist(const fs::path& bundle) { return bundle / "Contents/Info.plist"; }

bool bundle_counts(const Places& places, const fs::path& folder, const Bundle& bundle) {
  if (!posix::is_directory(folder)) return false;
  if (bundle.identifier.empty()) return true;
  return plist_value(places, info_plist(folder), "CFBundleIdentifier") == bundle.identifier;
}

std::optional<fs::path> find_bundle(const fs::path& home, const Places& places, std::span<const Bundle> bundles) {
  for (const fs::path& root : {places.applications, home / "Applications"}) {
    for (const Bundle& bundle : bundles) {
      fs::path folder = root / bundle.name;
      if (bundle_counts(places, folder, bundle)) return folder;
    }
  }
  return std::nullopt;
}

Found detect_bundle(const fs::path& home, const Places& places, std::span<const Bundle> bundles) {
  const auto bundle = find_bundle(home, places, bundles);
  if (!bundle) return {};
  return {true, plist_value(places, info_plist(*bundle), "CFBundleShortVersionString")};
}

// The home directory's last component, as the account's own managed preferences are named.
std::optional<fs::path> user_name(const fs::path& home) {
  std::string text = home.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path name = fs::path(text).filename();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

std::vector<fs::path> managed_preference_files(const fs::path& home, const Places& places, std::string_view name) {
  std::vector<fs::path> files{places.managed_preferences / name};
  if (const auto user = user_name(home)) files.push_back(places.managed_preferences / *user / name);
  return files;
}

// An organisation that sets the inference provider overrides whatever we would write locally.
bool desktop_is_managed(const fs::path& home, const Places& places, std::string_view preferences) {
  for (const fs::path& file : managed_preference_files(home, places, preferences)) {
    if (posix::is_regular_file(file) && plist_value(places, file, "inferenceProvider")) return true;
  }
  return false;
}

// --- Desktop entries ---

// The data directories in the order the XDG Base Directory rules give them precedence, then the
// Flatpak exports, which a Flatpak installation adds to XDG_DATA_DIRS only for a login session.
// Relative entries are invalid under those rules and are ignored.
std::vector<fs::path> data_directories(const fs::path& home, const Places& places) {
  std::vector<fs::path> directories;
  const bool own_home = places.data_home && is_absolute(fs::path(*places.data_home));
  directories.push_back(own_home ? fs::path(*places.data_home) : home / ".local/share");
  if (!places.data_dirs || places.data_dirs->empty()) {
    directories.insert(directories.end(), {"/usr/local/share", "/usr/share"});
  } else {
    for (fs::path& directory : split_directory_list(*places.data_dirs)) {
      if (is_absolute(directory)) directories.push_back(std::move(directory));
    }
  }
  directories.push_back(home / ".local/share/flatpak/exports/share");
  directories.push_back(places.flatpak_exports);
  return directories;
}

// Blanks around keys and values do not count; a line may end in "\r\n".
std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of `key` in the "[Desktop Entry]" group. Localised keys ("Name[zh_CN]") are other keys.
std::optional<std::string_view> desktop_entry_value(std::string_view text, std::string_view key) {
  bool in_main_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_blanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group || line.starts_with('#')) continue;
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && trim_blanks(line.substr(0, equals)) == key) {
      return trim_blanks(line.substr(equals + 1));
    }
  }
  return std::nullopt;
}

// A value of the string type with its escapes ("\s", "\n", "\t", "\r", "\\") resolved; an
// unknown escape stays as written.
std::string unescaped(std::string_view value) {
  std::string text;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '\\' || at + 1 == value.size()) {
      text += value[at];
      continue;
    }
    switch (value[++at]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: text += '\\'; text += value[at];
    }
  }
  return text;
}

// The directories a launcher searches for a program named without a path. Without PATH, the
// system's own directories, as the C library's exec functions take them.
std::vector<fs::path> launcher_search_path(const Places& places) {
  return split_directory_list(places.search_path.value_or("/bin:/usr/bin"));
}

// TryExec names the program whose absence makes a launcher ignore the entry: an absolute path,
// or a name looked up through PATH. Either must be an executable file.
bool program_present(std::string_view program, const Places& places) {
  if (program.empty()) return true;  // nothing named, nothing to miss
  if (program.front() == '/') return posix::is_executable_file(fs::path(std::string(program)));
  for (const fs::path& directory : launcher_search_path(places)) {
    if (is_absolute(directory) && posix::is_executable_file(directory / std::string(program))) return true;
  }
  return false;
}

// An entry that a launcher would show: an application, not deleted by Hidden, whose TryExec
// program is there.
bool entry_shown(std::string_view content, const Places& places) {
  if (desktop_entry_value(content, "Type") != "Application") return false;
  if (desktop_entry_value(content, "Hidden") == "true") return false;
  const auto try_exec = desktop_entry_value(content, "TryExec");
  return !try_exec || program_present(unescaped(*try_exec), places);
}

// Such an entry for the application called `name`.
bool entry_launches(std::string_view content, std::string_view name, const Places& places) {
  return desktop_entry_value(content, "Name") == name && entry_shown(content, places);
}

// Entries are known by their file names (desktop file IDs), and the first data directory in
// precedence order that holds an ID decides it: an entry of the user's own, hidden or renamed,
// stands in for the system's entry of the same ID. The deciding entries' contents.
struct DesktopEntry {
  std::string file_name;
  std::string content;
};

std::vector<DesktopEntry> deciding_entries(const fs::path& home, const Places& places) {
  std::set<std::string> decided;
  std::vector<DesktopEntry> contents;
  for (const fs::path& directory : data_directories(home, places)) {
    std::error_code error;
    fs::directory_iterator entries(directory / "applications", error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::path& entry = entries->path();
      if (entry.extension() != ".desktop" || decided.contains(entry.filename().native())) continue;
      auto content = read_small_file(entry);
      if (!content) continue;
      decided.insert(entry.filename().native());
      contents.push_back(DesktopEntry{entry.filename().native(), std::move(*content)});
    }
  }
  return contents;
}

Found detect_desktop_entry(const fs::path& home, const Places& places, std::string_view name) {
  for (const DesktopEntry& entry : deciding_entries(home, places)) {
    if (entry_launches(entry.content, name, places)) return {true, std::nullopt};
  }
  return {};
}

Found detect(const fs::path& home, const Places& places, const ClientRow& row) {
  const Detection& detection = row.detection;
  switch (detection.probe) {
    case Probe::CommandLine: return detect_command_line(home, places, detection.command);
    case Probe::EditorExtension:
      return detect_editor_extension(home, editors_of(row.client), detection.extension_prefix);
    case Probe::DesktopApp:
      if (places.platform == Platform::Linux) return detect_desktop_entry(home, places, detection.desktop_entry);
      return detect_bundle(home, places, detection.bundles);
  }
  return {};
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Read only, never written: a file that is missing, unreadable or not a JSON object overrides nothing.
std::optional<std::string> managed_override_warning(const fs::path& file, std::span<const std::string_view> names) {
  if (names.empty()) return std::nullopt;
  const auto content = read_small_file(file);
  if (!content) return std::nullopt;
  const auto settings = json::parse(*content);
  if (!settings || !settings->is_object()) return std::nullopt;
  const auto environment = settings->find("env");
  if (environment == settings->end() || !environment->is_object()) return std::nullopt;
  std::string keys;
  for (const std::string_view name : names) {
    if (!environment->contains(name)) continue;
    if (!keys.empty()) keys += "、";
    keys += name;
  }
  if (keys.empty()) return std::nullopt;
  return "系统管理的设置会覆盖这里写入的 " + keys + "：" + text::path_text(file);
}

std::string not_found_warning(Client client) {
  return "未在常用位置检测到" + std::string(display_name(client)) +
         "。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。";
}

}  // namespace

json::Value Compatibility::to_json() const {
  json::Value value = json::Value::object();
  value["installed"] = installed;
  value["version"] = version ? json::Value(*version) : json::Value(nullptr);
  value["warnings"] = json::Value::array();
  for (const std::string& warning : warnings) value["warnings"].push_back(warning);
  value["blocked"] = blocked ? json::Value(*blocked) : json::Value(nullptr);
  return value;
}

Result<Compatibility> Compatibility::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  TRY_ASSIGN(const bool installed, object.flag("installed"));
  TRY_ASSIGN(std::optional<std::string> version, object.optional_text("version"));
  TRY_ASSIGN(std::vector<std::string> warnings, object.texts("warnings"));
  TRY_ASSIGN(std::optional<std::string> blocked, object.optional_text("blocked"));
  return Compatibility{installed, std::move(version), std::move(warnings), std::move(blocked)};
}

Places Places::for_macos() { return Places{}; }

Places Places::for_linux() {
  Places places;
  places.platform = Platform::Linux;
  places.fallback_bin_dirs = {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"};
  places.claude_managed_settings = "/etc/claude-code/managed-settings.json";
  return places;
}

Places Places::system() {
  Places places = storage::kNativePlatform == Platform::MacOS ? for_macos() : for_linux();
  places.search_path = variable("PATH");
  if (places.platform == Platform::Linux) {
    places.data_home = variable("XDG_DATA_HOME");
    places.data_dirs = variable("XDG_DATA_DIRS");
  }
  return places;
}

Compatibility inspect(const storage::Paths& paths, Client client) { return inspect(paths, client, Places::system()); }

Compatibility inspect(const storage::Paths& paths, Client client, const Places& places) {
  if (paths.isolated) return {true, std::nullopt, {std::string(kIsolatedWarning)}, std::nullopt};

  const ClientRow& row = row_of(client);
  const Detection& detection = row.detection;
  Compatibility report;
  const Found found = detect(paths.home, places, row);
  report.installed = found.installed;
  report.version = found.version;
  if (!detection.outdated_version_prefix.empty() && report.version &&
      report.version->starts_with(detection.outdated_version_prefix)) {
    report.warnings.emplace_back(detection.outdated_warning);
  }
  if (!detection.managed_preferences.empty() && places.platform == Platform::MacOS &&
      desktop_is_managed(paths.home, places, detection.managed_preferences)) {
    report.blocked = std::string(detection.managed_message);
  }
  if (auto overridden = managed_override_warning(places.claude_managed_settings, detection.managed_overridable_env)) {
    report.warnings.push_back(std::move(*overridden));
  }
  if (!report.installed) report.warnings.insert(report.warnings.begin(), not_found_warning(client));
  report.warnings.insert(report.warnings.end(), row.notices.begin(), row.notices.end());
  return report;
}

std::optional<fs::path> extension_folder(const fs::path& home, const Editor& editor, ExtensionPlace place) {
  switch (place) {
    case ExtensionPlace::Home: return home / std::string(editor.extensions);
    case ExtensionPlace::Flatpak: {
      if (editor.flatpak_id.empty()) return std::nullopt;
      std::string_view inside = editor.extensions;
      if (inside.starts_with('.')) inside.remove_prefix(1);
      return home / ".var/app" / std::string(editor.flatpak_id) / "data" / std::string(inside);
    }
    case ExtensionPlace::Server:
      if (editor.server.empty()) return std::nullopt;
      return home / std::string(editor.server) / "extensions";
  }
  return std::nullopt;
}

bool extension_installed(const fs::path& folder, std::string_view prefix) {
  return find_extension(folder, prefix).installed;
}

bool command_found(const fs::path& home, const Places& places, std::string_view program) {
  return find_executable(home, places, program).has_value();
}

std::set<std::string> shown_desktop_files(const fs::path& home, const Places& places) {
  std::set<std::string> shown;
  if (places.platform != Platform::Linux) return shown;
  for (const DesktopEntry& entry : deciding_entries(home, places)) {
    if (entry_shown(entry.content, places)) shown.insert(entry.file_name);
  }
  return shown;
}

std::optional<std::string> probe(const fs::path& program, const std::vector<std::string>& arguments) {
  process::Command command;
  command.program = program;
  command.arguments = arguments;
  command.added_environment = {{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
  command.removed_environment.assign(kSecretVariables.begin(), kSecretVariables.end());
  command.time_limit = kProbeTimeLimit;
  command.output_limit = kProbeOutputLimit;
  const auto finished = process::run(command);
  if (!finished || !finished->success() || !text::is_valid_utf8(finished->output)) return std::nullopt;
  return std::string(text::trim_white_space(finished->output));
}

std::optional<std::string> parse_cli_version(std::string_view output) {
  for (const std::string_view piece : split_white_space(output)) {
    const bool starts_with_digit = piece.front() >= '0' && piece.front() <= '9';
    if (starts_with_digit && piece.find('.') != std::string_view::npos) return std::string(piece);
  }
  return std::nullopt;
}

std::string_view display_name(Client client) { return row_of(client).display_name; }

std::vector<std::string> next_steps(Client client) { return next_steps(client, storage::kNativePlatform); }

std::vector<std::string> next_steps(Client client, Platform platform) {
  const NextSteps& steps = row_of(client).next_steps;
  const auto chosen = platform == Platform::Linux && !steps.linux_steps.empty() ? steps.linux_steps : steps.macos;
  return {chosen.begin(), chosen.end()};
}

}  // namespace zenvra::compatibility
