#pragma once
// What an OpenSSH client configuration offers as destinations, read the way ssh reads it.
//
//   host_aliases(config, ssh_folder)  the names on its Host lines that stand for one host (no pattern
//                                     with * or ?, no negation, no empty name), each once, in the
//                                     order ssh meets them, Include files read in place
//   is_safe_destination(text)         whether `text` can be handed to ssh as its destination argument
//                                     without being read as an option or mangled: host, user@host,
//                                     [v6]:port, ssh://user@host:port
//
// Reading never fails: a file that is missing, unreadable, not a regular file or larger than
// kMaxConfigBytes contributes nothing, and a line ssh would refuse is passed over.
// Include arguments are expanded as ssh does: "~/" (and "~" alone) from the home that holds
// `ssh_folder` (its parent), a relative path from `ssh_folder` itself, then glob(3). Includes nest
// at most kMaxIncludeDepth deep, as in ssh, and each file is read once, so a loop ends at once.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zenvra::ssh_config {

inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
inline constexpr int kMaxIncludeDepth = 16;
inline constexpr std::size_t kMaxDestinationBytes = 255;

[[nodiscard]] std::vector<std::string> host_aliases(const std::filesystem::path& config,
                                                    const std::filesystem::path& ssh_folder);

[[nodiscard]] bool is_safe_destination(std::string_view text);

}  // namespace zenvra::ssh_config
