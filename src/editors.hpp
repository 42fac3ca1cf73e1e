#pragma once
// The editors of the VS Code family on this machine, and every settings file the Claude Code
// extension may read in them: each editor's user settings (in its Flatpak sandbox too), the
// settings profiles the editor lists, and the machine settings its remote server reads when an
// editor connects to this machine over SSH.
//
//   Target                     one settings file found: where it is, the profile's given name,
//                              whether the extension is installed there, and why it cannot be
//                              written when it cannot; to_json in a fixed key order, from_json its
//                              inverse (the editor found by its name among the VS Code family's)
//   scope_name(scope), parse_scope(text)
//                              "user", "profile", "server", as a target's JSON names its scope
//   Survey                     the targets in order, and the profile lists that could not be read
//   survey(paths, editors, places)
//                              finds them; never fails, changes nothing. An editor counts when its
//                              settings folder exists or its launcher or desktop entry is found; a
//                              server when its folder exists. With none found, the one target is
//                              the first editor's user settings, where the file is created
//   warnings(survey, targets)  one line per profile list not read, per target refused, per target
//                              whose editor lacks the extension (unless no editor was found, which
//                              the client's detection already says, or the home is isolated)
//   choose(survey, names)      the targets an import writes: every one that can be written when
//                              `names` is absent, else exactly those named; or the refusal of a
//                              name that is unknown or refused, of an empty choice, of too many
//   settings_files(targets)    their paths, in order
//
// Names are only ever matched against what was found: none of them becomes part of a path.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"
#include "compatibility.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::editors {

namespace fs = std::filesystem;

struct Target {
  storage::EditorSettings settings;
  std::string profile_name;  // Profile: the name the user gave it (its folder when none is listed)
  bool exists = false;       // something is at the path
  bool extension_installed = false;
  std::optional<std::string> problem;  // the guarded read's refusal: this file is never written

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<Target> from_json(const json::Value& value, std::string path = {});
};

struct Survey {
  std::vector<Target> targets;
  std::vector<fs::path> unread_profile_lists;
  bool none_found = false;  // the one target is where a first editor would read its settings
  bool isolated = false;    // found below a test home, where nothing is detected
};

[[nodiscard]] std::string_view scope_name(storage::EditorScope scope);
[[nodiscard]] std::optional<storage::EditorScope> parse_scope(std::string_view text);

[[nodiscard]] Survey survey(const storage::Paths& paths, std::span<const Editor> editors,
                            const compatibility::Places& places);
[[nodiscard]] std::vector<std::string> warnings(const Survey& found, std::span<const Target> targets);
[[nodiscard]] Result<std::vector<Target>> choose(const Survey& found,
                                                 const std::optional<std::vector<std::string>>& names);
[[nodiscard]] std::vector<fs::path> settings_files(std::span<const Target> targets);

}  // namespace zenvra::editors
