/*
 * Reads requests from a stream line by line and writes their answers to another as they finish.
 * Each line passes parse_request_line, which checks the envelope, and refuse_repeated_keys, which
 * needs the raw text because the parsed value no longer shows a repeated key. What passes goes to
 * the dispatcher with a callback that writes the answer under the request's id; refusals are
 * written straight from the reading loop. Both ways share one AnswerWriter.
 */
#include "desktop/stdio.hpp"

#include <istream>
#include <memory>
#include <mutex>
#include <ostream>

#include "platform/json_strict.hpp"

namespace zenvra::desktop {
namespace {

// Answers arrive from the dispatch thread and from workers; each one is
// written and flushed whole so that lines never interleave.
class AnswerWriter {
 public:
  explicit AnswerWriter(std::ostream& out) : out_(out) {}

  // The text is built before the lock is taken, so a long answer holds up the other writers only
  // while it is printed.
  void write(const json::Value& id, const Result<Answer>& answer) {
    const std::string text = dump_line(id, answer);
    const std::lock_guard lock(mutex_);
    out_ << text << '\n' << std::flush;
  }

 private:
  // A result that cannot be written as JSON text still gets an answer.
  static std::string dump_line(const json::Value& id, const Result<Answer>& answer) {
    // The fallback drops the answer but keeps the id, so the caller can still match the line to
    // its request.
    try {
      json::Value line = json::Value::object();
      line["id"] = id;
      if (answer) {
        line["ok"] = to_json(*answer);
      } else {
        line["error"] = answer.error();
      }
      return json::dump_compact(line);
    } catch (...) {
      json::Value fallback = json::Value::object();
      fallback["id"] = id;
      fallback["error"] = std::string(kUnexpectedFaultMessage);
      return json::dump_compact(fallback);
    }
  }

  std::mutex mutex_;
  std::ostream& out_;
};

std::string envelope_refusal(const json::Refusal& refusal) {
  switch (refusal.reason) {
    case json::Refusal::Reason::NotObject: return "请求必须是 JSON 对象。";
    case json::Refusal::Reason::UnknownKey: return "请求中有不支持的字段：" + refusal.name + "。";
    case json::Refusal::Reason::MissingKey: return "请求缺少 " + refusal.name + "。";
    default: return "请求的 " + refusal.name + " 必须是字符串。";
  }
}

// The id a refusal is answered under: the line's own whenever it has one.
json::Value readable_id(const json::Value& line) {
  if (!line.is_object()) return json::Value(nullptr);
  const auto id = line.find("id");
  return id == line.end() ? json::Value(nullptr) : *id;
}

}  // namespace

std::expected<LineRequest, LineRefusal> parse_request_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::unexpected(LineRefusal{json::Value(nullptr), "请求不是有效的 JSON。"});
  // The id is taken before the strict check, so {"id": 7, "cmd": "x"} is refused under 7 and not
  // under null.
  const json::Value id = readable_id(*parsed);
  const auto refused = [&](const json::Refusal& refusal) {
    return std::unexpected(LineRefusal{id, envelope_refusal(refusal)});
  };
  const auto envelope = json::StrictObject::open(*parsed, "", {"id", "command", "args"});
  if (!envelope) return refused(envelope.error());
  const auto member_id = envelope->member("id");
  if (!member_id) return refused(member_id.error());
  auto command = envelope->text("command");
  if (!command) return refused(command.error());
  const json::Value* args = envelope->optional_member("args");
  return LineRequest{**member_id, std::move(*command), args != nullptr ? *args : json::Value::object()};
}

void serve_lines(Dispatcher& dispatcher, tasks::Pool& pool, std::istream& in, std::ostream& out) {
  // Every callback holds a share of the writer, so it lives until the last of them is gone.
  const auto writer = std::make_shared<AnswerWriter>(out);
  std::string line;
  while (std::getline(in, line)) {
    auto request = parse_request_line(line);
    if (!request) {
      writer->write(request.error().id, fail(request.error().message));
      continue;
    }
    if (auto repeated = refuse_repeated_keys(line); !repeated) {
      writer->write(request->id, fail(repeated.error()));
      continue;
    }
    dispatcher.dispatch(request->command, request->args,
                        [writer, id = std::move(request->id)](Result<Answer> answer) { writer->write(id, answer); });
  }
  // The writer only refers to out, so the commands still running must finish while the caller's
  // stream exists.
  pool.wait_idle();
}

}  // namespace zenvra::desktop
