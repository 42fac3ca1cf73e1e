#include "platform/json.hpp"

#include <charconv>
#include <optional>

#include "platform/jsonc.hpp"
#include "platform/text.hpp"

namespace zenvra::json {

namespace {

// Raw numbers ride in the binary type, which the text reader never produces.
constexpr Value::binary_t::subtype_type kRawNumberSubtype = 0x4E;

Value raw_number(std::string_view text) {
  return Value::binary(Value::binary_t::container_type(text.begin(), text.end()), kRawNumberSubtype);
}

// The numbers of a text in document order. The reader reports numbers in that order but without their text
// (integers) or with it only sometimes (floats), so the nth number it reports has the nth text found here.
std::vector<std::string_view> number_texts(std::string_view text) {
  std::vector<std::string_view> numbers;
  jsonc::Scanner scanner(text);
  for (jsonc::Token token = scanner.next(); token.kind != jsonc::TokenKind::End; token = scanner.next()) {
    if (token.kind == jsonc::TokenKind::Number) numbers.push_back(text.substr(token.offset, token.length));
  }
  return numbers;
}

// nlohmann's messages read "[json.exception.parse_error.101] parse error at line 1,
// column 2: syntax error ..."; the position is reported separately, so keep the rest. They also quote the
// text being read ("; last read: '…'", "number overflow parsing '…'"), which may be a key or a password:
// that excerpt goes, the kind of fault stays.
std::string reader_message(std::string_view what, const std::string& excerpt) {
  if (what.starts_with('[')) {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  std::string message(what);
  for (const std::string& quoted : {"; last read: '" + excerpt + "'", " parsing '" + excerpt + "'"}) {
    if (const auto at = message.find(quoted); at != std::string::npos) message.erase(at, quoted.size());
  }
  return message;
}

// Builds the document from the reader's events. It refuses to open a container
// beyond kMaxDepth, so no later copy, comparison or dump of a parsed value can
// recurse deeply enough to exhaust the stack.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return put(Value(nullptr)) != nullptr; }
  bool boolean(bool value) { return put(Value(value)) != nullptr; }
  // `number_texts` is empty unless numbers are to keep their text.
  explicit Builder(std::vector<std::string_view> number_texts) : number_texts_(std::move(number_texts)) {}

  bool number_integer(number_integer_t value) { return put(number(Value(value))) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return put(number(Value(value))) != nullptr; }
  bool number_float(number_float_t value, const string_t& /*text*/) { return put(number(Value(value))) != nullptr; }
  bool string(string_t& value) { return put(Value(std::move(value))) != nullptr; }
  bool binary(binary_t& /*value*/) { return false; }  // the text reader never produces one

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // An existing name keeps its slot, so a repeated key keeps its first position
    // and ends up with its last value.
    slot_ = &(*open_.back())[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token, const Value::exception& error) {
    // `position` counts the characters read, the offending one included. A number out
    // of range is only detected after its last digit, so point at its first one instead.
    constexpr int kNumberOverflow = 406;
    const std::size_t read = position == 0 ? 0 : position - 1;
    const std::size_t at =
        error.id == kNumberOverflow && last_token.size() <= position ? position - last_token.size() : read;
    failure_ = Failure{at, reader_message(error.what(), last_token)};
    return false;
  }

  [[nodiscard]] bool too_deep() const { return too_deep_; }
  [[nodiscard]] const std::optional<std::pair<std::size_t, std::string>>& failure() const { return failure_; }
  [[nodiscard]] Value take() { return std::move(root_); }

 private:
  using Failure = std::pair<std::size_t, std::string>;

  Value number(Value read) {
    if (next_number_ >= number_texts_.size()) return read;
    return raw_number(number_texts_[next_number_++]);
  }

  Value* put(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool open(Value container) {
    if (open_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> open_;
  Value* slot_ = nullptr;
  bool too_deep_ = false;
  std::optional<Failure> failure_;
  std::vector<std::string_view> number_texts_;
  std::size_t next_number_ = 0;
};

// Offset of the bracket that opens level kMaxDepth + 1. Exact for the text up to
// the first syntax error, which is all the reader has seen when it stops.
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  jsonc::Scanner scanner(text);
  for (jsonc::Token token = scanner.next(); token.kind != jsonc::TokenKind::End; token = scanner.next()) {
    if (token.kind == jsonc::TokenKind::OpenBrace || token.kind == jsonc::TokenKind::OpenBracket) {
      if (++depth > kMaxDepth) return token.offset;
    } else if (token.kind == jsonc::TokenKind::CloseBrace || token.kind == jsonc::TokenKind::CloseBracket) {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

enum class BadText { Replace, Refuse };

class Writer {
 public:
  Writer(std::string_view unit, bool pretty, BadText bad_text) : unit_(unit), pretty_(pretty), bad_text_(bad_text) {}

  Result<std::string> write(const Value& value) && {
    emit_value(value, 0);
    if (bad_string_) return fail("invalid UTF-8 text in a string");
    return std::move(out_);
  }

 private:
  void emit_value(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case nlohmann::json::value_t::object: return emit_object(value, depth);
      case nlohmann::json::value_t::array: return emit_array(value, depth);
      case nlohmann::json::value_t::string: return emit_string(value.get_ref<const std::string&>());
      case nlohmann::json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return;
      case nlohmann::json::value_t::number_integer: return emit_integer(value.get<Value::number_integer_t>());
      case nlohmann::json::value_t::number_unsigned: return emit_integer(value.get<Value::number_unsigned_t>());
      case nlohmann::json::value_t::number_float: out_ += value.dump(); return;
      case nlohmann::json::value_t::binary:
        if (const auto text = raw_number_text(value)) {
          out_ += *text;
          return;
        }
        out_ += "null";
        return;
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded: out_ += "null"; return;
    }
  }

  void emit_object(const Value& object, std::size_t depth) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : object.items()) {
      start_member(first, depth + 1);
      emit_string(key);
      out_ += pretty_ ? ": " : ":";
      emit_value(member, depth + 1);
    }
    end_container(depth, '}');
  }

  void emit_array(const Value& array, std::size_t depth) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Value& element : array) {
      start_member(first, depth + 1);
      emit_value(element, depth + 1);
    }
    end_container(depth, ']');
  }

  void start_member(bool& first, std::size_t depth) {
    if (!first) out_ += ',';
    first = false;
    if (pretty_) {
      out_ += '\n';
      emit_indent(depth);
    }
  }

  void end_container(std::size_t depth, char bracket) {
    if (pretty_) {
      out_ += '\n';
      emit_indent(depth);
    }
    out_ += bracket;
  }

  void emit_indent(std::size_t depth) {
    for (std::size_t i = 0; i < depth; ++i) out_ += unit_;
  }

  template <class Integer>
  void emit_integer(Integer number) {
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
    out_.append(digits, result.ptr);
  }

  void emit_string(const std::string& raw) {
    if (text::is_valid_utf8(raw)) return emit_escaped(raw);
    if (bad_text_ == BadText::Refuse) bad_string_ = true;
    emit_escaped(text::lossy_utf8(raw));
  }

  void emit_escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (byte < 0x20) {
            out_ += "\\u00";
            out_ += kHex[byte >> 4];
            out_ += kHex[byte & 0xF];
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

  std::string_view unit_;
  bool pretty_;
  BadText bad_text_;
  bool bad_string_ = false;
  std::string out_;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, Numbers numbers) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(text::parse_error_at(text, nul, "NUL byte"));
  }
  // The reader would skip a byte-order mark silently; callers that allow one remove it themselves.
  if (text.starts_with(text::kByteOrderMark)) return std::unexpected(text::parse_error_at(text, 0, "byte-order mark"));
  Builder builder(numbers == Numbers::KeepText ? number_texts(text) : std::vector<std::string_view>());
  try {
    if (Value::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false)) return builder.take();
  } catch (const std::exception& error) {
    return std::unexpected(text::parse_error_at(text, 0, error.what()));
  }
  if (builder.too_deep()) {
    return std::unexpected(text::parse_error_at(text, too_deep_offset(text),
                                                "nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
  }
  if (const auto& failure = builder.failure()) {
    return std::unexpected(text::parse_error_at(text, failure->first, failure->second));
  }
  return std::unexpected(text::parse_error_at(text, text.size(), "unreadable JSON"));
}

std::optional<std::string_view> raw_number_text(const Value& value) {
  if (!value.is_binary()) return std::nullopt;
  const Value::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRawNumberSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string dump_compact(const Value& value) { return *Writer("", false, BadText::Replace).write(value); }

std::string dump_pretty(const Value& value, std::string_view unit) {
  return *Writer(unit, true, BadText::Replace).write(value);
}

Result<std::string> write_compact(const Value& value) { return Writer("", false, BadText::Refuse).write(value); }

Result<std::string> write_pretty(const Value& value, std::string_view unit) {
  return Writer(unit, true, BadText::Refuse).write(value);
}

}  // namespace zenvra::json
