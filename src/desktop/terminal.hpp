#pragma once
// The terminal front end: status, models, check, import and restore over the one dispatcher, for
// SSH hosts, WSL, servers and scripts.
//
//   kExitDone, kExitFailed, kExitUsage   0 done (changed or not), 1 the work failed, 2 a usage error
//   run_terminal(dispatcher, o)          runs one command to its end; the exit status
//   mask_key(key)                        the key as it may be shown: first 3 and last 4 characters
//   mask_in(text, key)                   the text with every occurrence of the key masked
//
// Human output goes to standard output, prompts and the spinner to standard error; with --json
// standard output carries exactly one JSON document, the record the window's command returns.
// The key comes from --key-file, ZENVRA_API_KEY or a prompt without echo, and is never printed.

#include <string>
#include <string_view>

#include "desktop/command_line.hpp"
#include "desktop/dispatcher.hpp"

namespace zenvra::desktop {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

[[nodiscard]] int run_terminal(Dispatcher& dispatcher, const TerminalOptions& options);

[[nodiscard]] std::string mask_key(std::string_view key);
[[nodiscard]] std::string mask_in(std::string text, std::string_view key);

}  // namespace zenvra::desktop
