#include "desktop/window.hpp"

#include "platform/shell.hpp"

namespace zenvra::desktop {
namespace {

struct PageMessage {
  std::string command;
  json::Value args;
};

Result<PageMessage> parse_page_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object() || parsed->size() != 2 || !parsed->contains("command") ||
      !parsed->contains("args") || !parsed->at("command").is_string()) {
    return fail("页面请求格式不正确。");
  }
  if (auto repeated = refuse_repeated_keys(text); !repeated) return fail(repeated.error());
  return PageMessage{parsed->at("command").get<std::string>(), parsed->at("args")};
}

void answer(const shell::Responder& responder, const Result<json::Value>& result) {
  if (!result) {
    responder.reject(result.error());
    return;
  }
  try {
    responder.resolve(json::dump_compact(*result));
  } catch (...) {
    responder.reject(std::string(kUnexpectedFaultMessage));
  }
}

}  // namespace

zenvra::Status open_window(Dispatcher& dispatcher, bool automation) {
  const shell::Window window{std::string(kWindowTitle), std::string(kApplicationId), std::string(kDesktopName),
                             kWindowWidth,                kWindowHeight,                kWindowMinWidth,
                             kWindowMinHeight};
  const shell::Page page{std::string(kPageScheme),
                         std::string(kPageHost),
                         std::string(kPageResources),
                         std::string(kPageEntry),
                         std::string(kContentSecurityPolicy),
                         std::string(kMessageChannel)};
  return shell::run(window, page, shell::Options{automation},
                    [&dispatcher](std::string text, shell::Responder responder) {
                      auto message = parse_page_message(text);
                      if (!message) {
                        responder.reject(message.error());
                        return;
                      }
                      dispatcher.dispatch(message->command, message->args,
                                          [responder](Result<json::Value> result) { answer(responder, result); });
                    });
}

}  // namespace zenvra::desktop
