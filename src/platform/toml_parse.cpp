// Reading TOML 1.0 into a document that remembers every byte of its text.
//
// Every piece of whitespace and every comment lands in exactly one place: the prefix of the next key-value or
// header (everything since the end of the previous line), the decoration of a key or value, the suffix of a
// line, the separators inside arrays and inline tables, or the document's trailing text.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/text.hpp"
#include "platform/toml.hpp"

namespace zenvra::toml {
namespace {


// Carries a fault from deep inside the descent to `parse`, which turns it into a value.
struct Failure {
  ParseError error;
};

[[noreturn]] void fail_at(std::size_t offset, std::string description) {
  throw Failure{ParseError{offset, std::move(description)}};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// Characters that may make up a number or a date-time.
bool is_scalar_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; }

// Control characters other than tab are refused in comments and strings.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// Digits of `base` where every "_" stands between two digits.
bool valid_digit_run(std::string_view digits, int base) {
  if (digits.empty() || digits.front() == '_' || digits.back() == '_') return false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == '_') {
      if (digits[i + 1] == '_') return false;
      continue;
    }
    const int digit = text::hex_digit_value(static_cast<unsigned char>(digits[i]));
    if (digit < 0 || digit >= base) return false;
  }
  return true;
}

std::string without_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

bool looks_like_date(std::string_view token) {
  return token.size() >= 5 && is_digit(token[0]) && is_digit(token[1]) && is_digit(token[2]) && is_digit(token[3]) &&
         token[4] == '-';
}

bool looks_like_time(std::string_view token) {
  return token.size() >= 3 && is_digit(token[0]) && is_digit(token[1]) && token[2] == ':';
}

// Reads the fields of a date-time token; `base` is the token's offset in the text, for messages.
class DatetimeReader {
 public:
  DatetimeReader(std::string_view token, std::size_t base) : token_(token), base_(base) {}

  Datetime read() {
    Datetime moment;
    if (looks_like_date(token_)) {
      moment.date = read_date();
      if (at_ == token_.size()) return moment;
      const char separator = token_[at_];
      if (separator != 'T' && separator != 't' && separator != ' ') fail_here("expected `T` between date and time");
      ++at_;
    }
    moment.time = read_time();
    if (moment.date && at_ < token_.size()) moment.offset = read_offset();
    if (at_ != token_.size()) fail_here("unexpected characters after a date-time");
    return moment;
  }

 private:
  [[noreturn]] void fail_here(std::string description) const { fail_at(base_ + at_, std::move(description)); }

  int number(std::size_t digits) {
    int result = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (at_ >= token_.size() || !is_digit(token_[at_])) fail_here("expected a digit in a date-time");
      result = result * 10 + (token_[at_] - '0');
      ++at_;
    }
    return result;
  }

  void expect(char c) {
    if (at_ >= token_.size() || token_[at_] != c) fail_here(std::string("expected `") + c + "` in a date-time");
    ++at_;
  }

  Date read_date() {
    Date date;
    date.year = number(4);
    expect('-');
    const std::size_t month_at = at_;
    date.month = number(2);
    expect('-');
    const std::size_t day_at = at_;
    date.day = number(2);
    if (date.month < 1 || date.month > 12) fail_at(base_ + month_at, "month out of range");
    if (date.day < 1 || date.day > days_in_month(date.year, date.month)) fail_at(base_ + day_at, "day out of range");
    return date;
  }

  Time read_time() {
    Time time;
    const std::size_t start = at_;
    time.hour = number(2);
    expect(':');
    time.minute = number(2);
    expect(':');
    time.second = number(2);
    // Second 60 is a leap second.
    if (time.hour > 23 || time.minute > 59 || time.second > 60) fail_at(base_ + start, "time out of range");
    if (at_ < token_.size() && token_[at_] == '.') {
      ++at_;
      const std::size_t first = at_;
      std::uint32_t scale = 100'000'000;
      while (at_ < token_.size() && is_digit(token_[at_])) {
        // Digits beyond nanoseconds are dropped, not rounded.
        time.nanosecond += static_cast<std::uint32_t>(token_[at_] - '0') * scale;
        scale /= 10;
        ++at_;
      }
      if (at_ == first) fail_here("expected digits after the decimal point");
      time.fraction_digits = static_cast<int>(at_ - first);
    }
    return time;
  }

  Offset read_offset() {
    Offset offset;
    const char sign = token_[at_];
    if (sign == 'Z' || sign == 'z') {
      ++at_;
      offset.z = true;
      return offset;
    }
    if (sign != '+' && sign != '-') fail_here("expected a time offset");
    ++at_;
    const std::size_t start = at_;
    const int hours = number(2);
    expect(':');
    const int minutes = number(2);
    if (hours > 23 || minutes > 59) fail_at(base_ + start, "time offset out of range");
    offset.minutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    return offset;
  }

  std::string_view token_;
  std::size_t base_;
  std::size_t at_ = 0;
};

Value read_integer(std::string_view token, std::size_t base, bool negative, std::size_t digits_at, int radix) {
  const std::string digits = without_underscores(token.substr(digits_at));
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(text::hex_digit_value(static_cast<unsigned char>(c)));
    if (magnitude > (limit - digit) / static_cast<std::uint64_t>(radix)) fail_at(base, "integer out of range");
    magnitude = magnitude * static_cast<std::uint64_t>(radix) + digit;
  }
  if (!negative) return Value::integer(static_cast<std::int64_t>(magnitude));
  if (magnitude == (std::uint64_t{1} << 63)) return Value::integer(std::numeric_limits<std::int64_t>::min());
  return Value::integer(-static_cast<std::int64_t>(magnitude));
}

Value read_float(std::string_view token, std::size_t base, std::size_t body_at) {
  const std::string_view body = token.substr(body_at);
  const std::size_t exponent_at = body.find_first_of("eE");
  const std::size_t point_at = body.find('.');
  const std::string_view whole = body.substr(0, std::min(point_at, exponent_at));
  if (!valid_digit_run(whole, 10)) fail_at(base, "invalid float");
  if (whole.size() > 1 && whole.front() == '0') fail_at(base, "leading zeros are not allowed");
  if (point_at != std::string_view::npos) {
    if (exponent_at != std::string_view::npos && exponent_at < point_at) fail_at(base, "invalid float");
    const std::size_t end = exponent_at == std::string_view::npos ? body.size() : exponent_at;
    if (!valid_digit_run(body.substr(point_at + 1, end - point_at - 1), 10)) fail_at(base, "invalid float fraction");
  }
  if (exponent_at != std::string_view::npos) {
    std::string_view exponent = body.substr(exponent_at + 1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) exponent.remove_prefix(1);
    if (!valid_digit_run(exponent, 10)) fail_at(base, "invalid float exponent");
  }
  // from_chars takes no "+" sign.
  const std::string clean = without_underscores(token.front() == '+' ? token.substr(1) : token);
  double number = 0;
  const auto [end, error] = std::from_chars(clean.data(), clean.data() + clean.size(), number);
  if (error == std::errc::result_out_of_range) fail_at(base, "float out of range");
  if (error != std::errc() || end != clean.data() + clean.size()) fail_at(base, "invalid float");
  return Value::floating(number);
}

Value read_number(std::string_view token, std::size_t base) {
  const bool signed_token = token.front() == '+' || token.front() == '-';
  const bool negative = token.front() == '-';
  const std::size_t body_at = signed_token ? 1 : 0;
  const std::string_view body = token.substr(body_at);
  if (body == "inf")
    return Value::floating(negative ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity());
  if (body == "nan") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Value::floating(negative ? -nan : nan);
  }
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    if (signed_token) fail_at(base, "a sign is not allowed before a hexadecimal, octal or binary integer");
    const int radix = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    if (!valid_digit_run(body.substr(2), radix)) fail_at(base, "invalid integer");
    return read_integer(token, base, false, 2, radix);
  }
  if (body.find_first_of(".eE") != std::string_view::npos) return read_float(token, base, body_at);
  if (!valid_digit_run(body, 10)) fail_at(base, body.empty() ? "expected a value" : "invalid integer");
  if (body.size() > 1 && body.front() == '0') fail_at(base, "leading zeros are not allowed");
  return read_integer(token, base, negative, body_at, 10);
}

struct KeySegment {
  std::string name;
  std::string repr;
  std::size_t offset = 0;
};

struct KeyPath {
  std::vector<KeySegment> segments;
  std::size_t begin = 0;       // where the first segment starts
  std::size_t last_begin = 0;  // where the last segment starts
};

// A text whose first line ends in "\r\n" is a CRLF text; anything else gets "\n".
std::string first_line_break(std::string_view text) {
  const std::size_t first = text.find('\n');
  return first != std::string_view::npos && first > 0 && text[first - 1] == '\r' ? "\r\n" : "\n";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Document run() {
    if (text_.starts_with(text::kByteOrderMark)) {
      document_.set_bom(true);
      pos_ = text::kByteOrderMark.size();
    }
    if (const auto bad = text::first_invalid_utf8(text_)) fail_at(*bad, "invalid UTF-8");
    document_.set_line_break(first_line_break(text_));
    current_ = &document_.root();
    std::size_t prefix_start = pos_;
    while (true) {
      skip_whitespace();
      if (at_end()) break;
      if (text_[pos_] == '#') {
        skip_comment();
        if (at_newline()) skip_newline();
      } else if (at_newline()) {
        skip_newline();
      } else if (text_[pos_] == '[') {
        parse_header(prefix_start);
        prefix_start = pos_;
      } else {
        parse_key_value(prefix_start);
        prefix_start = pos_;
      }
    }
    document_.set_trailing(std::string(text_.substr(prefix_start)));
    return std::move(document_);
  }

 private:
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  [[nodiscard]] bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  [[nodiscard]] bool at_newline() const {
    return at('\n') || (at('\r') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n');
  }
  [[nodiscard]] std::string_view since(std::size_t start) const { return text_.substr(start, pos_ - start); }

  void skip_newline() { pos_ += at('\r') ? 2 : 1; }

  void skip_whitespace() {
    while (at(' ') || at('\t')) ++pos_;
  }

  void skip_comment() {
    ++pos_;
    while (!at_end() && !at_newline()) {
      if (is_control(text_[pos_])) fail_at(pos_, "control character in a comment");
      ++pos_;
    }
  }

  // Inside arrays, values may be separated by comments and line breaks.
  void skip_whitespace_comments_newlines() {
    while (!at_end()) {
      if (at(' ') || at('\t')) {
        ++pos_;
      } else if (at('#')) {
        skip_comment();
      } else if (at_newline()) {
        skip_newline();
      } else {
        break;
      }
    }
  }

  std::string take_line_end(std::string_view after_what) {
    if (at_end()) return {};
    if (!at_newline()) fail_at(pos_, "expected a line break after " + std::string(after_what));
    const std::size_t start = pos_;
    skip_newline();
    return std::string(since(start));
  }

  // Spaces, tabs and a comment after a value or header, up to the end of its line.
  std::string take_line_suffix() {
    const std::size_t start = pos_;
    skip_whitespace();
    if (at('#')) skip_comment();
    return std::string(since(start));
  }

  [[noreturn]] void fail_unexpected(std::string_view expected) const {
    if (at_end()) fail_at(pos_, std::string(expected) + ", found the end of the text");
    if (at_newline() || at('\r')) fail_at(pos_, std::string(expected) + ", found a line break");
    fail_at(pos_, std::string(expected));
  }

  KeySegment parse_simple_key() {
    const std::size_t start = pos_;
    std::string name;
    if (at('"')) {
      if (text_.substr(pos_).starts_with("\"\"\"")) fail_at(pos_, "a multi-line string cannot be a key");
      name = parse_basic_string();
    } else if (at('\'')) {
      if (text_.substr(pos_).starts_with("'''")) fail_at(pos_, "a multi-line string cannot be a key");
      name = parse_literal_string();
    } else {
      while (!at_end() && is_bare_key_char(text_[pos_])) ++pos_;
      if (pos_ == start) fail_unexpected("expected a key");
      name = std::string(since(start));
    }
    return KeySegment{std::move(name), std::string(since(start)), start};
  }

  KeyPath parse_key_path() {
    KeyPath path;
    path.begin = pos_;
    while (true) {
      path.last_begin = pos_;
      path.segments.push_back(parse_simple_key());
      const std::size_t after = pos_;
      skip_whitespace();
      if (!at('.')) {
        pos_ = after;
        break;
      }
      ++pos_;
      skip_whitespace();
    }
    if (path.segments.size() > kMaxNesting) fail_at(path.begin, "keys nest too deeply");
    return path;
  }

  void parse_header(std::size_t prefix_start) {
    const std::size_t start = pos_;
    const bool array = start + 1 < text_.size() && text_[start + 1] == '[';
    pos_ += array ? 2 : 1;
    const std::size_t inner_start = pos_;
    skip_whitespace();
    const KeyPath path = parse_key_path();
    skip_whitespace();
    std::string inner(since(inner_start));
    if (!at(']')) fail_unexpected(array ? "expected `]]` to close an array-of-tables header" : "expected `]`");
    ++pos_;
    if (array) {
      if (!at(']')) fail_unexpected("expected `]]` to close an array-of-tables header");
      ++pos_;
    }
    std::string suffix = take_line_suffix();
    std::string line_end = take_line_end("a table header");

    Table header;
    header.set_position(next_position_++);
    header.decor() = Decor{std::string(text_.substr(prefix_start, start - prefix_start)), std::move(suffix)};
    header.set_header_repr(std::move(inner));
    header.set_header_line_end(std::move(line_end));
    current_depth_ = path.segments.size();
    current_ = array ? &define_array_table(path, std::move(header)) : &define_table(path, std::move(header));
  }

  // The table that holds the last segment of a header path, creating implicit tables on the way.
  Table& header_parent(const KeyPath& path) {
    Table* table = &document_.root();
    for (std::size_t i = 0; i + 1 < path.segments.size(); ++i) {
      const KeySegment& segment = path.segments[i];
      Item* item = table->get(segment.name);
      if (item == nullptr) item = &table->append(Key(segment.name, segment.repr), Table::make_implicit());
      if (Table* child = item->as_table()) {
        table = child;
      } else if (ArrayOfTables* array = item->as_array_of_tables()) {
        table = &array->tables().back();
      } else {
        fail_at(segment.offset, "key holds a value, not a table");
      }
    }
    return *table;
  }

  Table& define_table(const KeyPath& path, Table header) {
    Table& parent = header_parent(path);
    const KeySegment& last = path.segments.back();
    Item* item = parent.get(last.name);
    if (item == nullptr) return *parent.append(Key(last.name, last.repr), std::move(header)).as_table();
    Table* existing = item->as_table();
    // A table that so far was only a step in another header's path now gets its own header.
    if (existing == nullptr || !existing->is_implicit() || existing->is_dotted()) {
      fail_at(last.offset, "table is defined more than once");
    }
    existing->set_implicit(false);
    existing->set_position(header.position());
    existing->decor() = header.decor();
    existing->set_header_repr(header.header_repr());
    existing->set_header_line_end(header.header_line_end());
    return *existing;
  }

  Table& define_array_table(const KeyPath& path, Table header) {
    Table& parent = header_parent(path);
    const KeySegment& last = path.segments.back();
    Item* item = parent.get(last.name);
    if (item == nullptr) {
      ArrayOfTables array;
      array.push_back(std::move(header));
      return parent.append(Key(last.name, last.repr), std::move(array)).as_array_of_tables()->tables().back();
    }
    ArrayOfTables* array = item->as_array_of_tables();
    if (array == nullptr) fail_at(last.offset, "key is not an array of tables");
    return array->push_back(std::move(header));
  }

  // The table that receives a dotted key-value of a table body, creating dotted tables on the way. Dotted
  // keys may pass only through tables made by dotted keys or by other headers' paths.
  Table& body_parent(Table& start, const KeyPath& path) {
    Table* table = &start;
    for (std::size_t i = 0; i + 1 < path.segments.size(); ++i) {
      const KeySegment& segment = path.segments[i];
      Item* item = table->get(segment.name);
      if (item == nullptr) {
        Table dotted;
        dotted.set_dotted(true);
        item = &table->append(Key(segment.name, segment.repr), std::move(dotted));
      }
      Table* child = item->as_table();
      if (child == nullptr || (!child->is_dotted() && !child->is_implicit())) {
        fail_at(segment.offset, extension_refusal(*item));
      }
      // From now on its keys belong to this body.
      child->set_dotted(true);
      table = child;
    }
    return *table;
  }

  // The inline table that receives a dotted key of an inline table.
  Table& inline_parent(Table& start, const KeyPath& path) {
    Table* table = &start;
    for (std::size_t i = 0; i + 1 < path.segments.size(); ++i) {
      const KeySegment& segment = path.segments[i];
      Item* item = table->get(segment.name);
      if (item == nullptr) {
        Table dotted = Table::make_inline();
        dotted.set_dotted(true);
        item = &table->append(Key(segment.name, segment.repr), Value::inline_table(std::move(dotted)));
      }
      Table* child = item->as_value() != nullptr ? item->as_value()->as_inline_table() : nullptr;
      if (child == nullptr || !child->is_dotted()) fail_at(segment.offset, extension_refusal(*item));
      table = child;
    }
    return *table;
  }

  static std::string extension_refusal(const Item& item) {
    if (const Value* value = item.as_value()) {
      if (value->as_inline_table() != nullptr) return "inline table cannot be extended";
      return "key holds a value, not a table";
    }
    if (item.is_array_of_tables()) return "key is an array of tables";
    return "table is already defined";
  }

  static std::optional<std::string> dotted_prefix(std::string_view text, const KeyPath& path) {
    if (path.segments.size() < 2) return std::nullopt;
    return std::string(text.substr(path.begin, path.last_begin - path.begin));
  }

  // The part of a key-value pair before its value: the dotted key, decorated with
  // what lies between `gap` and the key and between the key and "=", and the space after "=".
  struct KeyHead {
    KeyPath path;
    Key key;
    std::string value_prefix;
  };

  KeyHead parse_key_head(std::size_t gap) {
    const std::size_t key_start = pos_;
    KeyPath path = parse_key_path();
    const std::size_t key_end = pos_;
    skip_whitespace();
    std::string key_suffix(since(key_end));
    if (!at('=')) fail_unexpected("expected `=` after a key");
    ++pos_;
    const std::size_t value_gap = pos_;
    skip_whitespace();
    const KeySegment& last = path.segments.back();
    Key key(last.name, last.repr);
    key.decor() = Decor{std::string(text_.substr(gap, key_start - gap)), std::move(key_suffix)};
    return KeyHead{std::move(path), std::move(key), std::string(since(value_gap))};
  }

  // The dotted key's own tables sit between the table at `depth` and the value.
  static void refuse_deep_tables(std::size_t depth, const KeyPath& path) {
    if (depth + path.segments.size() - 1 > kMaxNesting) fail_at(path.begin, "keys nest too deeply");
  }

  static void refuse_duplicate(const Table& parent, const KeyPath& path) {
    const KeySegment& last = path.segments.back();
    if (parent.contains(last.name)) fail_at(last.offset, "duplicate key");
  }

  void parse_key_value(std::size_t prefix_start) {
    KeyHead head = parse_key_head(prefix_start);
    refuse_deep_tables(current_depth_, head.path);
    Table& parent = body_parent(*current_, head.path);
    refuse_duplicate(parent, head.path);
    Value value = parse_value(current_depth_ + head.path.segments.size());
    std::string value_suffix = take_line_suffix();
    std::string line_end = take_line_end("a value");

    value.decor() = Decor{std::move(head.value_prefix), std::move(value_suffix)};
    parent.append(std::move(head.key), std::move(value),
                  EntryLayout{next_position_++, dotted_prefix(text_, head.path), std::move(line_end)});
  }

  // A scalar adds no nesting, so that every table the reader accepts can still take a plain key.
  Value parse_value(std::size_t depth) {
    if ((at('[') || at('{')) && depth > kMaxNesting) fail_at(pos_, "values nest too deeply");
    const std::size_t start = pos_;
    if (at('"')) {
      const bool multi_line = text_.substr(pos_).starts_with("\"\"\"");
      return with_repr(Value::string(multi_line ? parse_multi_line_string('"') : parse_basic_string()), start);
    }
    if (at('\'')) {
      const bool multi_line = text_.substr(pos_).starts_with("'''");
      return with_repr(Value::string(multi_line ? parse_multi_line_string('\'') : parse_literal_string()), start);
    }
    if (at('[')) return parse_array(depth);
    if (at('{')) return parse_inline_table(depth);
    if (at('t') || at('f')) return parse_boolean();
    return parse_number_or_datetime();
  }

  Value with_repr(Value value, std::size_t start) const {
    value.set_repr_unchecked(std::string(since(start)));
    return value;
  }

  Value parse_boolean() {
    const std::size_t start = pos_;
    for (const std::string_view word : {std::string_view("true"), std::string_view("false")}) {
      if (text_.substr(pos_).starts_with(word)) {
        pos_ += word.size();
        if (!at_end() && is_scalar_char(text_[pos_])) fail_at(start, "expected a value");
        return with_repr(Value::boolean(word == "true"), start);
      }
    }
    fail_at(start, "expected a value");
  }

  Value parse_number_or_datetime() {
    const std::size_t start = pos_;
    while (!at_end() && is_scalar_char(text_[pos_])) ++pos_;
    // A date and a time may also be separated by one space.
    if (pos_ - start == 10 && looks_like_date(since(start)) && at(' ') && pos_ + 3 < text_.size() &&
        is_digit(text_[pos_ + 1]) && is_digit(text_[pos_ + 2]) && text_[pos_ + 3] == ':') {
      ++pos_;
      while (!at_end() && is_scalar_char(text_[pos_])) ++pos_;
    }
    const std::string_view token = since(start);
    if (token.empty()) fail_unexpected("expected a value");
    if (looks_like_date(token) || looks_like_time(token)) {
      return with_repr(Value::datetime(DatetimeReader(token, start).read()), start);
    }
    return with_repr(read_number(token, start), start);
  }

  void append_escape(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;
    if (at_end()) fail_at(start, "unterminated escape sequence");
    const char c = text_[pos_++];
    switch (c) {
      case 'b': out += '\b'; return;
      case 't': out += '\t'; return;
      case 'n': out += '\n'; return;
      case 'f': out += '\f'; return;
      case 'r': out += '\r'; return;
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case 'u': append_unicode_escape(out, start, 4); return;
      case 'U': append_unicode_escape(out, start, 8); return;
      default: fail_at(start, "invalid escape sequence");
    }
  }

  void append_unicode_escape(std::string& out, std::size_t start, std::size_t digits) {
    std::uint32_t code_point = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int digit = at_end() ? -1 : text::hex_digit_value(static_cast<unsigned char>(text_[pos_]));
      if (digit < 0) fail_at(start, "invalid unicode escape");
      code_point = code_point * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
      fail_at(start, "escape is not a Unicode scalar value");
    }
    text::append_utf8(out, code_point);
  }

  std::string parse_basic_string() {
    const std::size_t open = pos_;
    ++pos_;
    std::string out;
    while (true) {
      if (at_end() || at('\n') || at('\r')) fail_at(open, "unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        append_escape(out);
        continue;
      }
      if (is_control(c)) fail_at(pos_, "control character in a string");
      out += c;
      ++pos_;
    }
  }

  std::string parse_literal_string() {
    const std::size_t open = pos_;
    ++pos_;
    const std::size_t start = pos_;
    while (true) {
      if (at_end() || at('\n') || at('\r')) fail_at(open, "unterminated string");
      if (at('\'')) break;
      if (is_control(text_[pos_])) fail_at(pos_, "control character in a string");
      ++pos_;
    }
    std::string out(since(start));
    ++pos_;
    return out;
  }

  // At a run of `quote`: either the closing delimiter (with up to two quotes of content before it) or
  // one or two quotes of content. True when the string ended.
  bool take_quote_run(std::string& out, char quote) {
    std::size_t run = 0;
    while (pos_ + run < text_.size() && text_[pos_ + run] == quote) ++run;
    if (run < 3) {
      out.append(run, quote);
      pos_ += run;
      return false;
    }
    if (run > 5) fail_at(pos_ + 5, "too many quotes at the end of a multi-line string");
    out.append(run - 3, quote);
    pos_ += run;
    return true;
  }

  // A line break inside a multi-line string, kept as written.
  bool take_content_newline(std::string& out) {
    if (!at_newline()) return false;
    const std::size_t start = pos_;
    skip_newline();
    out += since(start);
    return true;
  }

  // "\" at the end of a line removes the line break and all whitespace up to the next content.
  bool skip_line_ending_backslash() {
    std::size_t look = pos_ + 1;
    while (look < text_.size() && (text_[look] == ' ' || text_[look] == '\t')) ++look;
    const std::size_t saved = pos_;
    pos_ = look;
    if (!at_newline()) {
      pos_ = saved;
      return false;
    }
    while (at(' ') || at('\t') || at_newline()) {
      if (at_newline()) {
        skip_newline();
      } else {
        ++pos_;
      }
    }
    return true;
  }

  // A multi-line string: basic ('"""', with escapes) or literal ("'''", without).
  std::string parse_multi_line_string(char quote) {
    const bool escapes = quote == '"';
    const std::size_t open = pos_;
    pos_ += 3;
    if (at_newline()) skip_newline();
    std::string out;
    while (true) {
      if (at_end()) fail_at(open, "unterminated multi-line string");
      const char c = text_[pos_];
      if (c == quote) {
        if (take_quote_run(out, quote)) return out;
      } else if (escapes && c == '\\') {
        if (!skip_line_ending_backslash()) append_escape(out);
      } else if (!take_content_newline(out)) {
        if (is_control(c)) fail_at(pos_, "control character in a string");
        out += c;
        ++pos_;
      }
    }
  }

  Value parse_array(std::size_t depth) {
    const std::size_t open = pos_;
    ++pos_;
    Array array;
    while (true) {
      const std::size_t gap = pos_;
      skip_whitespace_comments_newlines();
      if (at_end()) fail_at(open, "unterminated array");
      if (at(']')) {
        // Reached right after "[" or after a comma.
        array.set_trailing(std::string(since(gap)));
        array.set_trailing_comma(!array.empty());
        ++pos_;
        break;
      }
      std::string prefix(since(gap));
      Value value = parse_value(depth + 1);
      const std::size_t after = pos_;
      skip_whitespace_comments_newlines();
      // The text before "]" belongs to the array, so that values added later go before it.
      const bool closing = at(']');
      if (!closing && !at(',')) fail_unexpected("expected `,` or `]` in an array");
      value.decor() = Decor{std::move(prefix), closing ? std::string() : std::string(since(after))};
      if (closing) array.set_trailing(std::string(since(after)));
      array.push_back(std::move(value));
      ++pos_;
      if (closing) break;
    }
    return Value::array(std::move(array));
  }

  Value parse_inline_table(std::size_t depth) {
    ++pos_;
    Table table = Table::make_inline();
    const std::size_t open = pos_;
    skip_whitespace();
    if (at('}')) {
      // "{}" keeps no text of its own, so keys added later get the default spacing.
      if (pos_ > open) table.set_trailing(std::string(since(open)));
      ++pos_;
      return Value::inline_table(std::move(table));
    }
    pos_ = open;
    while (true) {
      const std::size_t gap = pos_;
      skip_whitespace();
      KeyHead head = parse_key_head(gap);
      refuse_deep_tables(depth, head.path);
      Table& parent = inline_parent(table, head.path);
      refuse_duplicate(parent, head.path);
      Value value = parse_value(depth + head.path.segments.size());
      const std::size_t after = pos_;
      skip_whitespace();
      // The space before "}" belongs to the table, so that keys added later go before it.
      const bool closing = at('}');
      if (!closing && !at(',')) fail_unexpected("expected `,` or `}` in an inline table");
      value.decor() = Decor{std::move(head.value_prefix), closing ? std::string() : std::string(since(after))};
      if (closing) table.set_trailing(std::string(since(after)));
      parent.append(std::move(head.key), std::move(value),
                    EntryLayout{next_position_++, dotted_prefix(text_, head.path), {}});
      ++pos_;
      if (closing) return Value::inline_table(std::move(table));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t next_position_ = 1;
  Document document_;
  Table* current_ = nullptr;
  std::size_t current_depth_ = 0;
};

}  // namespace

std::expected<Document, ParseError> parse(std::string_view text) {
  try {
    return Parser(text).run();
  } catch (Failure& failure) {
    return std::unexpected(text::parse_error_at(text, failure.error.offset, std::move(failure.error.description)));
  }
}

}  // namespace zenvra::toml
