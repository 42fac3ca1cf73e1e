#include "desktop/window.hpp"

#include "platform/json_strict.hpp"
#include "platform/shell.hpp"

namespace zenvra::desktop {
namespace {

struct PageMessage {
  std::string command;
  json::Value args;
};

Result<PageMessage> parse_page_message(std::string_view text) {
  constexpr std::string_view kMalformed = "页面请求格式不正确。";
  auto parsed = json::parse(text);
  if (!parsed) return fail(std::string(kMalformed));
  const auto message = json::StrictObject::open(*parsed, "", {"command", "args"});
  if (!message) return fail(std::string(kMalformed));
  auto command = message->text("command");
  const auto args = message->member("args");
  if (!command || !args) return fail(std::string(kMalformed));
  TRY(refuse_repeated_keys(text));
  return PageMessage{std::move(*command), **args};
}

void answer(const shell::Responder& responder, const Result<Answer>& result) {
  if (!result) {
    responder.reject(result.error());
    return;
  }
  try {
    responder.resolve(json::dump_compact(to_json(*result)));
  } catch (...) {
    responder.reject(std::string(kUnexpectedFaultMessage));
  }
}

}  // namespace

Status open_window(Dispatcher& dispatcher, shell::Automation automation) {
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
                    [&dispatcher](std::string text, shell::Responder responder) {
                      auto message = parse_page_message(text);
                      if (!message) {
                        responder.reject(message.error());
                        return;
                      }
                      dispatcher.dispatch(message->command, message->args,
                                          [responder](Result<Answer> result) { answer(responder, result); });
                    });
}

}  // namespace zenvra::desktop
