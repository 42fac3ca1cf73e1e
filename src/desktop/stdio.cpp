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

  void write(const json::Value& id, const Result<json::Value>& answer) {
    json::Value line = json::Value::object();
    line["id"] = id;
    if (answer) {
      line["ok"] = *answer;
    } else {
      line["error"] = answer.error();
    }
    const std::string text = dump_line(line, id);
    const std::lock_guard lock(mutex_);
    out_ << text << '\n' << std::flush;
  }

 private:
  // A result that cannot be written as JSON text still gets an answer.
  static std::string dump_line(const json::Value& line, const json::Value& id) {
    try {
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

}  // namespace

Result<LineRequest> parse_request_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return fail("请求不是有效的 JSON。");
  const auto envelope = json::StrictObject::open(*parsed, "", {"id", "command", "args"});
  if (!envelope) return fail(envelope_refusal(envelope.error()));
  const auto id = envelope->member("id");
  if (!id) return fail(envelope_refusal(id.error()));
  auto command = envelope->text("command");
  if (!command) return fail(envelope_refusal(command.error()));
  const json::Value* args = envelope->optional_member("args");
  return LineRequest{**id, std::move(*command), args != nullptr ? *args : json::Value::object()};
}

void serve_lines(Dispatcher& dispatcher, tasks::Pool& pool, std::istream& in, std::ostream& out) {
  const auto writer = std::make_shared<AnswerWriter>(out);
  std::string line;
  while (std::getline(in, line)) {
    auto request = parse_request_line(line);
    if (!request) {
      writer->write(json::Value(nullptr), fail(request.error()));
      continue;
    }
    if (auto repeated = refuse_repeated_keys(line); !repeated) {
      writer->write(request->id, fail(repeated.error()));
      continue;
    }
    dispatcher.dispatch(
        request->command, request->args,
        [writer, id = std::move(request->id)](Result<json::Value> answer) { writer->write(id, answer); });
  }
  pool.wait_idle();
}

}  // namespace zenvra::desktop
