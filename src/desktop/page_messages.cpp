#include "desktop/page_messages.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "platform/json_strict.hpp"

namespace zenvra::desktop {
namespace {

struct PageMessage {
  std::string command;
  json::Value args;
  std::optional<std::string> host;  // the server the command is for; none: this machine
};

Result<PageMessage> parse_page_message(std::string_view text) {
  const auto malformed = [] { return fail(std::string(kMalformedPageMessage)); };
  auto parsed = json::parse(text);
  if (!parsed) return malformed();
  const auto message = json::StrictObject::open(*parsed, "", {"command", "args", "host"});
  if (!message) return malformed();
  auto command = message->text("command");
  const auto args = message->member("args");
  if (!command || !args) return malformed();
  std::optional<std::string> host;
  if (message->optional_member("host") != nullptr) {
    auto named = message->text("host");
    // The window's own commands concern this window, never a server.
    if (!named || is_machines_command(*command)) return malformed();
    host = std::move(*named);
  }
  TRY(refuse_repeated_keys(text));
  return PageMessage{std::move(*command), **args, std::move(host)};
}

// The page receives one line of JSON; a value that cannot be written as one is an internal fault.
void send_json(PageReply& reply, Result<json::Value> result) {
  if (!result) {
    reply(fail(std::move(result).error()));
    return;
  }
  try {
    reply(json::dump_compact(*result));
  } catch (...) {
    reply(fail(std::string(kUnexpectedFaultMessage)));
  }
}

Result<json::Value> record_of(Result<Answer> result) {
  if (!result) return fail(std::move(result).error());
  try {
    return to_json(*result);
  } catch (...) {
    return fail(std::string(kUnexpectedFaultMessage));
  }
}

}  // namespace

void route_page_message(std::string_view text, Dispatcher& dispatcher, Machines& machines, PageReply reply) {
  auto message = parse_page_message(text);
  if (!message) {
    reply(fail(message.error()));
    return;
  }
  // A server's answer is already the record's JSON, as the program there wrote it.
  auto as_is = [reply = std::move(reply)](Result<json::Value> result) mutable { send_json(reply, std::move(result)); };
  if (message->host) {
    machines.call(*message->host, std::move(message->command), std::move(message->args), std::move(as_is));
  } else if (is_machines_command(message->command)) {
    machines.answer(message->command, message->args, std::move(as_is));
  } else {
    dispatcher.dispatch(message->command, message->args, [as_is = std::move(as_is)](Result<Answer> result) mutable {
      as_is(record_of(std::move(result)));
    });
  }
}

}  // namespace zenvra::desktop
