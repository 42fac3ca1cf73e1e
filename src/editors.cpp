/*
 * Finds the editor settings files on this machine that can carry the extension's settings, and
 * turns them into records and back. survey builds the targets: installed editors with their
 * profiles, then server folders, then a fallback when neither gave one. choose narrows a survey to
 * the files to write, warnings explains what was skipped or has no extension yet, and
 * settings_files gives the bare paths. A target's name is its identity throughout: choose matches
 * on it, and reading a record back rebuilds the name and compares.
 */
#include "editors.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "record_reader.hpp"

namespace zenvra::editors {
namespace {

// Extension folders are named publisher.name-version, so the prefix matches whichever version is
// installed. The closing hyphen keeps out another extension whose name merely begins the same way.
constexpr std::string_view kExtensionPrefix = "anthropic.claude-code-";

using storage::EditorScope;

// The folder identifies the profile and leads to its settings path; the name is for display and
// may repeat between profiles.
struct Profile {
  std::string folder;
  std::string name;
};

// The profiles an editor lists in its global storage: each entry's "location" is the profile's
// folder in "User/profiles" and "name" what the user called it. Entries of any other shape are
// passed over, and only a folder name that stays inside "profiles" counts.
std::vector<Profile> listed_profiles(const json::Value& storage) {
  std::vector<Profile> profiles;
  if (!storage.is_object()) return profiles;
  const auto list = storage.find("userDataProfiles");
  if (list == storage.end() || !list->is_array()) return profiles;
  for (const json::Value& entry : *list) {
    if (!entry.is_object()) continue;
    const auto location = entry.find("location");
    if (location == entry.end() || !location->is_string()) continue;
    const std::string& folder = location->get_ref<const std::string&>();
    if (!storage::is_profile_folder(folder)) continue;
    // The first entry for a folder wins: "a1" named "Work" followed by "a1" named "Home" gives one
    // profile, "Work". A second one would produce two targets with the same name and path.
    if (std::ranges::any_of(profiles, [&](const Profile& seen) { return seen.folder == folder; })) continue;
    const auto name = entry.find("name");
    // A missing, non-text or empty name falls back to the folder, so a profile has something to
    // show.
    const bool named = name != entry.end() && name->is_string() && !name->get_ref<const std::string&>().empty();
    profiles.push_back(Profile{folder, named ? name->get<std::string>() : folder});
  }
  return profiles;
}

// Nothing when the editor keeps no such file; the profiles, or nothing read, otherwise.
std::optional<std::vector<Profile>> read_profiles(const fs::path& user_dir) {
  const auto content = storage::read_optional(user_dir / "globalStorage/storage.json");
  // Two layers are tested here. A failed read, like text that is no JSON object further down,
  // returns nullopt, which add_editor_targets records as an unread list; a read that succeeds
  // without content means there are simply no profiles.
  if (!content) return std::nullopt;
  if (!*content) return std::vector<Profile>{};
  const auto document = json::parse(**content);
  if (!document || !document->is_object()) return std::nullopt;
  return listed_profiles(*document);
}

// What a survey asks of the machine beyond the targets themselves, each thing asked once: the
// desktop entries are read only when an editor is not found by its folder, and an extensions
// folder that several targets share is listed once.
class Machine {
 public:
  // Both arguments are kept as references, so they must outlive this object; survey holds it for
  // the length of one call.
  Machine(const storage::Paths& paths, const compatibility::Places& places) : paths_(paths), places_(places) {}

  bool editor_installed(const Editor& editor, bool flatpak) {
    if (flatpak) {
      return posix::is_directory(paths_.home / ".var/app" / std::string(editor.flatpak_id)) ||
             desktop_file_shown(std::string(editor.flatpak_id) + ".desktop");
    }
    // The parent of the user folder is tested, so an editor whose user folder does not exist yet
    // still counts. The checks stop at the first hit, which leaves the desktop entries for last.
    return posix::is_directory(paths_.editor_user_dir(editor, false).parent_path()) ||
           compatibility::command_found(paths_.home, places_, editor.command) ||
           desktop_file_shown(std::string(editor.desktop_file));
  }

  // A Flatpak sandbox may keep the extensions inside it or, given the home, in the usual folder.
  bool extension_for(const storage::EditorSettings& settings) {
    using compatibility::ExtensionPlace;
    // Server extensions live in their own folder, so one installed on the desktop side does not
    // count for a server target.
    if (settings.scope == EditorScope::Server) return has_extension(*settings.editor, ExtensionPlace::Server);
    if (settings.flatpak && has_extension(*settings.editor, ExtensionPlace::Flatpak)) return true;
    return has_extension(*settings.editor, ExtensionPlace::Home);
  }

 private:
  bool desktop_file_shown(const std::string& name) {
    if (!shown_desktop_files_) shown_desktop_files_ = compatibility::shown_desktop_files(paths_.home, places_);
    return shown_desktop_files_->contains(name);
  }

  bool has_extension(const Editor& editor, compatibility::ExtensionPlace place) {
    const auto folder = compatibility::extension_folder(paths_.home, editor, place);
    if (!folder) return false;
    const auto known = extension_folders_.find(*folder);
    // A negative result is kept too, so a folder without the extension is not listed again for the
    // next profile.
    if (known != extension_folders_.end()) return known->second;
    const bool installed = compatibility::extension_installed(*folder, kExtensionPrefix);
    extension_folders_.emplace(*folder, installed);
    return installed;
  }

  const storage::Paths& paths_;
  const compatibility::Places& places_;
  // Empty until the first lookup. A scan that finds no entries still fills it with an empty set,
  // so it is not repeated.
  std::optional<std::set<std::string>> shown_desktop_files_;
  std::map<fs::path, bool> extension_folders_;
};

// Probes one settings file without changing it. The settings are moved into the target last,
// because the lines before still read the path and scope from them.
Target target_at(Machine& machine, storage::EditorSettings settings, std::string profile_name) {
  Target target;
  // lstat does not follow links, so a symbolic link counts as existing even when what it points to
  // is gone.
  target.exists = posix::lstat_entry(settings.path).has_value();
  target.extension_installed = machine.extension_for(settings);
  // A trial read: its error becomes the target's problem, which makes choose leave the target out
  // or refuse it. A file that is merely absent can still be chosen.
  if (auto readable = storage::read_optional(settings.path); !readable) target.problem = std::move(readable.error());
  target.profile_name = std::move(profile_name);
  target.settings = std::move(settings);
  return target;
}

void add_editor_targets(const storage::Paths& paths, Machine& machine, const Editor& editor, bool flatpak,
                        Survey& found) {
  // The user target goes in before the profile list is read, so an unreadable list costs the
  // profile targets and not this one.
  found.targets.push_back(target_at(machine, paths.editor_settings(editor, EditorScope::User, flatpak, {}), {}));
  const fs::path user_dir = paths.editor_user_dir(editor, flatpak);
  const auto profiles = read_profiles(user_dir);
  if (!profiles) {
    found.unread_profile_lists.push_back(user_dir / "globalStorage/storage.json");
    return;
  }
  for (const Profile& profile : *profiles) {
    auto settings = paths.editor_settings(editor, EditorScope::Profile, flatpak, profile.folder);
    found.targets.push_back(target_at(machine, std::move(settings), profile.name));
  }
}

// parse_scope searches this list, so a new scope has to be added here as well as in scope_name, or
// its records could be written but not read back.
constexpr std::array<EditorScope, 3> kScopes = {EditorScope::User, EditorScope::Profile, EditorScope::Server};

// The returned pointer ends up in EditorSettings, so the editors it points into must outlive every
// target built from it.
const Editor* family_editor_named(std::string_view name) {
  for (const Editor& editor : editors_of(Client::ClaudeVscode)) {
    if (editor.name == name) return &editor;
  }
  return nullptr;
}

// A profile's folder is not a member of its own: the target's name carries it after the
// editor's ("code/<folder>"), and only a name that does, with a folder that stays inside
// "profiles", is one this program could have written.
Result<std::string> profile_folder(const storage::EditorSettings& settings, std::string_view name,
                                   const records::RecordReader& object) {
  // With the folder cleared, name() yields just the part before it, so the prefix follows the
  // naming rule instead of repeating it: from "code/abc", "code/" is removed and "abc" remains.
  storage::EditorSettings without_folder = settings;
  without_folder.profile.clear();
  const std::string prefix = without_folder.name();
  if (!name.starts_with(prefix)) return fail(records::malformed_answer(object.name("name")));
  const std::string_view folder = name.substr(prefix.size());
  if (!storage::is_profile_folder(folder)) return fail(records::malformed_answer(object.name("name")));
  return std::string(folder);
}

// Rebuilds the settings from a record's fields, refusing combinations survey does not produce: a
// server scope for an editor without a server folder, or a Flatpak that is unknown or paired with
// the server scope.
Result<storage::EditorSettings> settings_from_json(const records::RecordReader& object) {
  TRY_ASSIGN(const std::string editor_name, object.text("editor"));
  const Editor* editor = family_editor_named(editor_name);
  if (editor == nullptr) return fail(records::malformed_answer(object.name("editor")));
  TRY_ASSIGN(const std::string scope_text, object.text("scope"));
  const std::optional<EditorScope> scope = parse_scope(scope_text);
  if (!scope || (*scope == EditorScope::Server && editor->server.empty())) {
    return fail(records::malformed_answer(object.name("scope")));
  }
  TRY_ASSIGN(const bool flatpak, object.flag("flatpak"));
  if (flatpak && (editor->flatpak_id.empty() || *scope == EditorScope::Server)) {
    return fail(records::malformed_answer(object.name("flatpak")));
  }
  TRY_ASSIGN(const std::string path, object.text("path"));
  storage::EditorSettings settings{.editor = editor, .scope = *scope, .flatpak = flatpak, .profile = {}, .path = path};
  TRY_ASSIGN(const std::string name, object.text("name"));
  if (*scope == EditorScope::Profile) {
    TRY_ASSIGN(settings.profile, profile_folder(settings, name, object));
  }
  // The name is derived from the other fields, so comparing it catches a record whose editor,
  // scope or Flatpak flag disagrees with its name.
  if (settings.name() != name) return fail(records::malformed_answer(object.name("name")));
  return settings;
}

std::string listed_names(const Survey& found) {
  std::string names;
  for (const Target& target : found.targets) {
    if (!names.empty()) names += "、";
    names += target.settings.name();
  }
  return names;
}

}  // namespace

// "profile" carries the display name and is null outside the profile scope; the folder travels
// inside "name", from which from_json recovers it.
json::Value Target::to_json() const {
  json::Value value = json::Value::object();
  value["name"] = settings.name();
  value["editor"] = std::string(settings.editor->name);
  value["scope"] = std::string(scope_name(settings.scope));
  value["flatpak"] = settings.flatpak;
  value["profile"] = settings.scope == EditorScope::Profile ? json::Value(profile_name) : json::Value(nullptr);
  value["path"] = text::path_text(settings.path);
  value["label"] = settings.label();
  value["exists"] = exists;
  value["extensionInstalled"] = extension_installed;
  value["problem"] = problem ? json::Value(*problem) : json::Value(nullptr);
  return value;
}

Result<Target> Target::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  Target target;
  TRY_ASSIGN(target.settings, settings_from_json(object));
  TRY_ASSIGN(std::optional<std::string> profile_name, object.optional_text("profile"));
  // Text must be present exactly when the scope is a profile, mirroring to_json: a user target
  // with a profile name is refused, and so is a profile target without one.
  if (profile_name.has_value() != (target.settings.scope == EditorScope::Profile)) {
    return fail(records::malformed_answer(object.name("profile")));
  }
  target.profile_name = std::move(profile_name).value_or("");
  // The label follows from the rest, so it is only checked to be there as written.
  TRY(object.text("label"));
  TRY_ASSIGN(target.exists, object.flag("exists"));
  TRY_ASSIGN(target.extension_installed, object.flag("extensionInstalled"));
  TRY_ASSIGN(target.problem, object.optional_text("problem"));
  return target;
}

std::string_view scope_name(EditorScope scope) {
  switch (scope) {
    case EditorScope::User: return "user";
    case EditorScope::Profile: return "profile";
    case EditorScope::Server: return "server";
  }
  // Reached only by a value outside the enumeration; the switch covers each named scope.
  return "user";
}

// The match is exact, so "user" is accepted and "User" is not.
std::optional<EditorScope> parse_scope(std::string_view text) {
  for (const EditorScope scope : kScopes) {
    if (scope_name(scope) == text) return scope;
  }
  return std::nullopt;
}

Survey survey(const storage::Paths& paths, std::span<const Editor> editors, const compatibility::Places& places) {
  Survey found;
  found.isolated = paths.isolated;
  Machine machine(paths, places);
  for (const Editor& editor : editors) {
    // The plain installation comes before the Flatpak one, and each is tested separately, so an
    // editor installed both ways gives two sets of targets.
    for (const bool flatpak : {false, true}) {
      if (flatpak && editor.flatpak_id.empty()) continue;
      if (machine.editor_installed(editor, flatpak)) add_editor_targets(paths, machine, editor, flatpak, found);
    }
  }
  for (const Editor& editor : editors) {
    // Server folders are checked whether or not the desktop editor was found, since a host reached
    // remotely may have just the server part.
    if (editor.server.empty() || !posix::is_directory(paths.home / std::string(editor.server))) continue;
    found.targets.push_back(target_at(machine, paths.editor_settings(editor, EditorScope::Server, false, {}), {}));
  }
  // Nothing was found, so the first editor's user file is offered to leave something to choose.
  // none_found marks it as a guess and silences the missing extension warning. With no editors
  // given, the survey stays empty.
  if (found.targets.empty() && !editors.empty()) {
    found.none_found = true;
    found.targets.push_back(
        target_at(machine, paths.editor_settings(editors.front(), EditorScope::User, false, {}), {}));
  }
  return found;
}

// Unread profile lists are reported from the whole survey, whatever targets are passed. A target
// gives at most one line, and its problem takes precedence over a missing extension.
std::vector<std::string> warnings(const Survey& found, std::span<const Target> targets) {
  std::vector<std::string> lines;
  for (const fs::path& list : found.unread_profile_lists) {
    lines.push_back("无法读取 " + text::path_text(list) + "，其中的 Profile 未列出。");
  }
  for (const Target& target : targets) {
    const std::string label = target.settings.label();
    if (target.problem) {
      lines.push_back("已跳过 " + label + "：" + *target.problem);
    } else if (!target.extension_installed && !found.none_found && !found.isolated) {
      lines.push_back(std::string(target.settings.editor->name) + " 中未检测到 Claude Code 扩展；安装扩展后 " +
                      text::path_text(target.settings.path) + " 中的设置才会生效。");
    }
  }
  return lines;
}

// Without names, takes every target that has no problem; with names, one unusable or unknown name
// fails the whole choice instead of being dropped.
Result<std::vector<Target>> choose(const Survey& found, const std::optional<std::vector<std::string>>& names) {
  std::vector<Target> chosen;
  if (!names) {
    for (const Target& target : found.targets) {
      if (!target.problem) chosen.push_back(target);
    }
    if (chosen.empty()) {
      // When every target has a problem, the first one's own message is returned, as it says more
      // than the general one, which is left for an empty survey.
      const auto refused = std::ranges::find_if(found.targets, [](const Target& t) { return t.problem.has_value(); });
      if (refused != found.targets.end()) return fail(*refused->problem);
      return fail("未找到可以写入的编辑器设置。");
    }
  } else {
    if (names->empty()) return fail("请至少选择一个编辑器设置文件。");
    // Walking the survey rather than the names keeps the survey's order and takes a target once
    // even if its name is repeated: names "b", "a", "b" give a, b when a was found first.
    for (const Target& target : found.targets) {
      if (std::ranges::find(*names, target.settings.name()) == names->end()) continue;
      if (target.problem) return fail(*target.problem);
      chosen.push_back(target);
    }
    // The first pass passes over names that match nothing, so they are looked for here; the
    // message lists the names that would be accepted.
    for (const std::string& name : *names) {
      const auto named = [&](const Target& target) { return target.settings.name() == name; };
      if (std::ranges::none_of(found.targets, named)) {
        return fail("未找到所选的编辑器设置。可以选择：" + listed_names(found) + "。");
      }
    }
  }
  // Applies to both ways of choosing, and a choice of exactly the limit still passes.
  if (chosen.size() > storage::kMaxEditorSettings) {
    return fail("一次最多写入 " + std::to_string(storage::kMaxEditorSettings) +
                " 个编辑器设置文件，请选择其中一部分。");
  }
  return chosen;
}

// One path for each target in the same order, including files that do not exist yet.
std::vector<fs::path> settings_files(std::span<const Target> targets) {
  std::vector<fs::path> files;
  for (const Target& target : targets) files.push_back(target.settings.path);
  return files;
}

}  // namespace zenvra::editors
