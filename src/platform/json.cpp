#include "platform/json.hpp"

namespace zenvra::json {

std::expected<Value, ParseError> parse(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(ParseError{nul, "NUL byte"});
  }
  try {
    return Value::parse(text);
  } catch (const Value::parse_error& error) {
    return std::unexpected(ParseError{error.byte == 0 ? 0 : error.byte - 1, error.what()});
  } catch (const std::exception& error) {
    return std::unexpected(ParseError{0, error.what()});
  }
}

std::string dump_compact(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::strict); }

std::string dump_pretty(const Value& value, std::string_view unit) {
  // Placeholder: one level of nlohmann's writer; the full writer honours `unit`.
  (void)unit;
  return value.dump(2);
}

}  // namespace zenvra::json
