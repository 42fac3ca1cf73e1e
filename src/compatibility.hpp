#pragma once
// Which clients are installed, in which version, what to warn about, when an import must be
// refused, and what the user does after an import.
//
//   Compatibility                   the detection report of one client; to_json in its fixed key order,
//                                   from_json its inverse
//   Places                          the fixed system locations detection looks at, and the variables
//                                   PATH, XDG_DATA_HOME, XDG_DATA_DIRS as found
//   Places::for_macos(), for_linux()  each platform's fixed locations, no variables
//   Places::system()                this build's platform, with the variables read now
//   inspect(paths, client)          detection over the real places; never fails, changes nothing
//   inspect(paths, client, places)  the same over given places
//   ExtensionPlace, extension_folder(home, editor, place)
//                                   where an editor of the VS Code family keeps its extensions: in
//                                   the home, inside its Flatpak sandbox, on its remote server
//   extension_installed(folder, prefix)  an extension folder whose name starts with `prefix` is there
//   command_found(home, places, program) the program is on PATH, in ~/.local/bin or a fallback folder
//   shown_desktop_files(home, places)
//                                   Linux: the file names of the desktop entries a launcher would
//                                   show; none in the macOS layout
//   probe(program, arguments)       run a program without kSecretVariables in its environment; its
//                                   trimmed standard output or nothing
//   parse_cli_version(output)       the first white-space piece that starts with a digit and holds a "."
//   display_name(client)            "Claude Code 终端版", ...
//   next_steps(client)              what to do after an import, in order, on this build's platform
//   next_steps(client, platform)    the same on the given platform
//
// Detection runs on the caller's thread, blocking it while probes run (each at most
// kProbeTimeLimit); calls share nothing and may run at once.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::compatibility {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kProbeTimeLimit{2000};
inline constexpr std::size_t kProbeOutputLimit = 8192;

// Variables that hold a credential: the key this program reads from its own environment, and
// those it writes into or prunes from the clients' configurations. A probed program needs none
// of them to tell its version, so none is passed on to it.
inline constexpr std::array<std::string_view, 6> kSecretVariables = {
    "ZENVRA_API_KEY", "ANTHROPIC_AUTH_TOKEN",    "ANTHROPIC_API_KEY",
    "OPENAI_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_OAUTH_REFRESH_TOKEN"};

inline constexpr std::string_view kIsolatedWarning = "隔离测试：配置不会写入真实用户目录。";

struct Compatibility {
  bool installed = false;
  std::optional<std::string> version;
  std::vector<std::string> warnings;
  std::optional<std::string> blocked;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<Compatibility> from_json(const json::Value& value, std::string path = {});
  friend bool operator==(const Compatibility&, const Compatibility&) = default;
};

using storage::Platform;

// A default-constructed value holds macOS's places.
struct Places {
  std::optional<std::string> search_path;  // the value of PATH; absent when unset
  // Searched after the PATH entries and the home's ".local/bin".
  std::vector<fs::path> fallback_bin_dirs{"/opt/homebrew/bin", "/usr/local/bin"};
  // macOS finds desktop apps as bundles in "/Applications" and "~/Applications", reads their
  // versions and the managed preferences with PlistBuddy. Linux finds them through their
  // desktop entries, with no version and nothing managed.
  Platform platform = Platform::MacOS;

  // macOS
  fs::path applications{"/Applications"};
  fs::path managed_preferences{"/Library/Managed Preferences"};
  fs::path plist_buddy{"/usr/libexec/PlistBuddy"};

  // The settings an administrator puts above every user's Claude Code settings.
  fs::path claude_managed_settings{"/Library/Application Support/ClaudeCode/managed-settings.json"};

  // Linux: the raw values of XDG_DATA_HOME and XDG_DATA_DIRS, absent when unset,
  // then the system-wide Flatpak exports (the user's own are found below the home).
  std::optional<std::string> data_home;
  std::optional<std::string> data_dirs;
  fs::path flatpak_exports{"/var/lib/flatpak/exports/share"};

  [[nodiscard]] static Places for_macos();
  [[nodiscard]] static Places for_linux();
  [[nodiscard]] static Places system();
};

[[nodiscard]] Compatibility inspect(const storage::Paths& paths, Client client);
[[nodiscard]] Compatibility inspect(const storage::Paths& paths, Client client, const Places& places);

enum class ExtensionPlace { Home, Flatpak, Server };

[[nodiscard]] std::optional<fs::path> extension_folder(const fs::path& home, const Editor& editor,
                                                       ExtensionPlace place);
[[nodiscard]] bool extension_installed(const fs::path& folder, std::string_view prefix);
[[nodiscard]] bool command_found(const fs::path& home, const Places& places, std::string_view program);
[[nodiscard]] std::set<std::string> shown_desktop_files(const fs::path& home, const Places& places);

[[nodiscard]] std::optional<std::string> probe(const fs::path& program, const std::vector<std::string>& arguments);
[[nodiscard]] std::optional<std::string> parse_cli_version(std::string_view output);

[[nodiscard]] std::string_view display_name(Client client);
[[nodiscard]] std::vector<std::string> next_steps(Client client);
[[nodiscard]] std::vector<std::string> next_steps(Client client, Platform platform);

}  // namespace zenvra::compatibility
