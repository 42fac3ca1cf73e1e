/*
 * Gives the shell the fixed window and page settings and carries each page message to the
 * dispatcher or the machines through route_page_message. The call lasts as long as shell::run does
 * and hands back its status, so a failed start reaches the caller as the error to print.
 */
#include "desktop/window.hpp"

#include <string>
#include <utility>

#include "desktop/page_messages.hpp"
#include "platform/shell.hpp"

namespace zenvra::desktop {

Status open_window(Dispatcher& dispatcher, Machines& machines, shell::Automation automation) {
  const shell::Window window{std::string(kWindowTitle),
                             std::string(kApplicationId),
                             std::string(kDesktopName),
                             std::string(kIconName),
                             kWindowWidth,
                             kWindowHeight,
                             kWindowMinWidth,
                             kWindowMinHeight};
  const shell::Page page{std::string(kPageScheme),
                         std::string(kPageHost),
                         std::string(kPageResources),
                         std::string(kPageEntry),
                         std::string(kContentSecurityPolicy),
                         std::string(kMessageChannel)};
  return shell::run(window, page, shell::Options{automation},
                    [&dispatcher, &machines](std::string text, shell::Responder responder) {
                      // The responder is captured by copy because the answer may arrive after this
                      // handler has returned. The dispatcher and machines are held by reference,
                      // so both must outlive the shell and the work it started; run_window waits
                      // for the pool for that reason.
                      route_page_message(text, dispatcher, machines, [responder](Result<std::string> answer) {
                        if (answer) {
                          responder.resolve(std::move(*answer));
                        } else {
                          responder.reject(std::move(answer).error());
                        }
                      });
                    });
}

}  // namespace zenvra::desktop
