#pragma once
// One native window showing a web page that is stored in the program, with a
// message channel from the page to native code. Knows nothing of what the
// page is for. GTK 3 and WebKitGTK 4.1; only src/platform/shell.cpp sees them.
//
//   Window                 title, application id, desktop name, initial and minimum size
//   Automation             whether a WebDriver session may drive the window (tests only)
//   Page                   where the page comes from and what it may do
//   Responder              answers one page message once, from any thread
//   MessageHandler         receives each page message on the main thread
//   run(window, page, options, handler)
//                          opens the window and runs until it is closed, or
//                          says why the window could not be opened
//
// The page sends text with window.webkit.messageHandlers[<channel>].postMessage
// and receives a promise for the answer: fulfilled with the text given to
// Responder::resolve, or rejected with an Error whose message is the text given
// to Responder::reject.

#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace zenvra::shell {

struct Window {
  std::string title;
  std::string application_id;
  // The program's name towards the desktop: the window class (X11) and the application id
  // (Wayland), the installed desktop entry's name without ".desktop".
  std::string desktop_name;
  std::string icon_name;  // the installed icon theme's name, as the desktop entry's Icon= gives it
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct Page {
  std::string scheme;  // served under scheme://host/
  std::string host;
  std::string resource_prefix;  // GResource path holding the page's files
  std::string entry;            // the file shown first, relative to the prefix
  std::string content_security_policy;
  std::string message_channel;  // name of the script message handler
};

enum class Automation { Refused, Allowed };

struct Options {
  Automation automation = Automation::Refused;
};

class Responder {
 public:
  struct Pending;
  explicit Responder(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}

  void resolve(std::string text) const;
  void reject(std::string message) const;

 private:
  std::shared_ptr<Pending> pending_;
};

using MessageHandler = std::function<void(std::string text, Responder responder)>;

[[nodiscard]] Status run(const Window& window, const Page& page, const Options& options, MessageHandler handler);

}  // namespace zenvra::shell
