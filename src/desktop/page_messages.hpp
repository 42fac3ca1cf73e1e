#pragma once
// Where a message of the window's page goes, without the window: the page sends
// {"command", "args"} as JSON text, with "host" when the command is for a server.
//
//   PageReply                          receives the answer's JSON text, or the message why not
//   route_page_message(text, dispatcher, machines, reply)
//                                      the window's own commands to `machines`; a command with a
//                                      host to that host's session; any other to the dispatcher
//
// A message with any other key, a host that is not text, or a host on one of the window's own
// commands is refused as malformed: the page never sends such a message.

#include <functional>
#include <string>
#include <string_view>

#include "desktop/dispatcher.hpp"
#include "desktop/machines.hpp"
#include "platform/result.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kMalformedPageMessage = "页面请求格式不正确。";

using PageReply = std::move_only_function<void(Result<std::string>)>;

void route_page_message(std::string_view text, Dispatcher& dispatcher, Machines& machines, PageReply reply);

}  // namespace zenvra::desktop
