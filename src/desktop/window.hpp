#pragma once
// The window front end: the embedded page talking to the dispatcher.
//
//   kWindowTitle, kApplicationId, kDesktopName, kIconName, kContentSecurityPolicy, ...   the fixed settings
//   open_window(dispatcher, machines, automation)
//                                         runs until the window is closed, or says
//                                         why the shell could not start
//
// The page's bridge sends {"command": "<name>", "args": {...}} as JSON text, with "host" for a
// server's command, and receives the result as JSON text, or the failure message itself
// (see desktop/page_messages.hpp).

#include <string_view>

#include "desktop/dispatcher.hpp"
#include "desktop/machines.hpp"
#include "platform/result.hpp"
#include "platform/shell.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kWindowTitle = "Zenvra Zizadaz";
inline constexpr std::string_view kApplicationId = "com.zenvra.connect";
// The installed desktop entry is "com.zenvra.connect.desktop": the window's class (X11) and
// application id (Wayland) match it, so the desktop groups the window under its launcher and
// shows its name and icon.
inline constexpr std::string_view kDesktopName = kApplicationId;
// The icon as installed into the icon theme, named by the desktop entry's Icon=.
inline constexpr std::string_view kIconName = "zenvra-connect";
inline constexpr int kWindowWidth = 740;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 380;
inline constexpr int kWindowMinHeight = 620;
inline constexpr std::string_view kPageScheme = "zenvra";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageResources = "/com/zenvra/connect/ui";
inline constexpr std::string_view kPageEntry = "index.html";
inline constexpr std::string_view kMessageChannel = "zenvra";
// Commands travel over the script message channel, which is no network
// connection: the page needs no connect-src origin at all, so none is allowed.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'";

[[nodiscard]] Status open_window(Dispatcher& dispatcher, Machines& machines, shell::Automation automation);

}  // namespace zenvra::desktop
