#pragma once
// The headless front end: one JSON request per input line, one JSON answer
// per output line.
//
//   serve_lines(dispatcher, pool, in, out)   serves until end of input, then
//                                            waits for the commands in flight
//   parse_request_line(line)                 id, command and arguments of one line,
//                                            or why the line is not a request, with the
//                                            id to answer it under
//
// Requests are {"id": <any JSON>, "command": "<name>", "args": {...}} ("args"
// may be left out for commands without arguments). Answers are
// {"id": <same>, "ok": <result>} or {"id": <same>, "error": "<message>"}, in
// the order they finish. A line that is not a request is answered under its
// "id" when it is an object that has one, so that the caller can tell which of
// its requests was refused; any other line gets {"id": null, ...}.

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include "desktop/dispatcher.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/tasks.hpp"

namespace zenvra::desktop {

struct LineRequest {
  json::Value id;
  std::string command;
  json::Value args;
};

struct LineRefusal {
  json::Value id;  // null when the line has no id that could be read
  std::string message;
};

[[nodiscard]] std::expected<LineRequest, LineRefusal> parse_request_line(std::string_view line);

void serve_lines(Dispatcher& dispatcher, tasks::Pool& pool, std::istream& in, std::ostream& out);

}  // namespace zenvra::desktop
