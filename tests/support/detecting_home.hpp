#pragma once
// A temporary home where detection runs as it does on a user's machine, but looks nowhere else:
// every place the probes search lies below the test's own folder.
//
//   detecting_paths(home)    the Linux locations of that home, not marked as a test home
//   hermetic_places(root)    the Linux places of the probes, each below `root`

#include <filesystem>

#include "compatibility.hpp"
#include "storage.hpp"

namespace zenvra::testing {

[[nodiscard]] inline storage::Paths detecting_paths(const std::filesystem::path& home) {
  storage::Paths paths = storage::Paths::for_home(home, storage::kLinuxLayout);
  paths.isolated = false;
  return paths;
}

[[nodiscard]] inline compatibility::Places hermetic_places(const std::filesystem::path& root) {
  compatibility::Places places = compatibility::Places::for_linux();
  places.search_path = (root / "bin").string();
  places.fallback_bin_dirs = {};
  places.data_home = (root / "share").string();
  places.data_dirs = (root / "system-share").string();
  places.flatpak_exports = root / "flatpak";
  places.claude_managed_settings = root / "managed-settings.json";
  return places;
}

}  // namespace zenvra::testing
