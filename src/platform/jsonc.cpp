/*
 * Turns commented JSON text into either a json::Value or a tree of byte ranges. Scanner cuts the
 * text into tokens; Parser skips the trivia, checks the grammar and sends events to a handler,
 * which is ValueBuilder for read and TreeBuilder for Tree::parse. Scanner decides whether a string
 * or number is well formed, and decode_string relies on that without checking again. Both builders
 * keep a stack of pointers to what is still open, which works because new nodes go just to the
 * innermost one. The first error ends the parse and is the one reported.
 */
#include "platform/jsonc.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/text.hpp"

namespace zenvra::jsonc {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The four hexadecimal digits at `at`, or nothing.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = text::hex_digit_value(static_cast<unsigned char>(text[at + i]));
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<char32_t>(digit);
  }
  return value;
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The value of a string token the scanner accepted (quotes included).
std::string decode_string(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  const std::string_view body = token.substr(1, token.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // A backslash is never the last byte of the body, because the scanner rejects a cut-off
    // escape, so this read stays in range.
    const char escape = body[++i];
    switch (escape) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Dereferenced unchecked, since string_token has already parsed the same digits. i stands
        // on the 'u', so the digits start at i + 1, and adding 4 leaves i on the last digit for
        // the loop's own increment.
        char32_t scalar = *hex4(body, i + 1);
        i += 4;
        if (is_high_surrogate(scalar)) {
          const char32_t low = *hex4(body, i + 3);
          scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        text::append_utf8(out, scalar);
        break;
      }
      default: out += escape;  // '"', '\\' or '/'
    }
  }
  return out;
}

// Whether an out-of-range number token is too small (rather than too large) to hold.
bool underflows(std::string_view token) {
  // Adds the exponent to the decimal position of the first nonzero digit. A sum of zero or less
  // means a magnitude below 1, which can be out of range just by being too small: 1e-400 gives 1 -
  // 400 = -399 and underflows, 1e400 gives 401 and does not.
  const std::size_t exponent_at = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, exponent_at);
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = token.substr(exponent_at + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    // Exponents beyond any double's reach need only their sign.
    long long magnitude = 0;
    // Capping after each digit keeps the multiplication from overflowing, however many digits the
    // exponent has.
    for (const char c : digits) magnitude = std::min<long long>(magnitude * 10 + (c - '0'), 1'000'000);
    exponent = negative ? -magnitude : magnitude;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t first_nonzero = mantissa.find_first_of("123456789");
  if (first_nonzero == std::string_view::npos) return true;
  const std::size_t integer_end = point == std::string_view::npos ? mantissa.size() : point;
  // Counts the digits from the first nonzero one to the point, or, as a negative number, the zeros
  // between the point and that digit: 250.0 gives 3, 0.5 gives 0 and 0.001 gives -2.
  const long long position = first_nonzero < integer_end ? static_cast<long long>(integer_end - first_nonzero)
                                                         : -static_cast<long long>(first_nonzero - integer_end - 1);
  return position + exponent <= 0;
}

// Integers stay exact where 64 bits hold them, signed after a minus and unsigned otherwise, so
// 18446744073709551615 is kept as it is. One more than that falls through to double and may be
// rounded.
std::expected<json::Value, std::string> number_value(std::string_view token) {
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (token.find_first_of(".eE") == std::string_view::npos) {
    if (token.starts_with('-')) {
      std::int64_t value = 0;
      if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last) return value;
    } else {
      std::uint64_t value = 0;
      if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last) return value;
    }
  }
  double value = 0;
  const auto r = std::from_chars(first, last, value);
  if (r.ec == std::errc() && r.ptr == last) return value;
  // Too small a number becomes a zero with its sign kept; too large a one is refused, since JSON
  // has no infinity to stand for it.
  if (r.ec == std::errc::result_out_of_range && underflows(token)) return token.starts_with('-') ? -0.0 : 0.0;
  return std::unexpected(std::string("number out of range"));
}

// Invalid is not trivia, so Parser stops on it and can report its problem.
bool is_trivia(TokenKind kind) {
  return kind == TokenKind::Whitespace || kind == TokenKind::LineBreak || kind == TokenKind::LineComment ||
         kind == TokenKind::BlockComment || kind == TokenKind::ByteOrderMark;
}

std::string token_description(TokenKind kind) {
  switch (kind) {
    case TokenKind::OpenBrace: return "'{'";
    case TokenKind::CloseBrace: return "'}'";
    case TokenKind::OpenBracket: return "'['";
    case TokenKind::CloseBracket: return "']'";
    case TokenKind::Colon: return "':'";
    case TokenKind::Comma: return "','";
    case TokenKind::String: return "a string";
    case TokenKind::Number: return "a number";
    case TokenKind::True:
    case TokenKind::False:
    case TokenKind::Null: return "a literal";
    case TokenKind::End: return "the end of the input";
    default: return "a token";
  }
}

// One recursive-descent parser for both the value reader and the tree; the
// handler receives the document as events.
//   begin_object(offset) / end_object(end)   begin_array(offset) / end_array(end)
//   property(name, offset, length)           literal(token) → false to stop with handler.problem()
template <class Handler>
class Parser {
 public:
  Parser(std::string_view text, Handler& handler) : text_(text), scanner_(text), handler_(handler) {}

  std::optional<ParseError> run() {
    // Both whole-text checks run before the handler gets its first event. NUL needs a search of
    // its own because it is valid UTF-8.
    if (const auto nul = text_.find('\0'); nul != std::string_view::npos) return error_at(nul, "NUL byte");
    if (const auto bad = text::first_invalid_utf8(text_)) return error_at(*bad, "invalid UTF-8");
    advance();
    if (!value(0)) return error_;
    if (current_.kind == TokenKind::Invalid) return error_at(current_.offset, std::string(current_.problem));
    if (current_.kind != TokenKind::End) {
      return error_at(current_.offset, "unexpected " + token_description(current_.kind) + " after the value");
    }
    return std::nullopt;
  }

 private:
  void advance() {
    do {
      current_ = scanner_.next();
    } while (is_trivia(current_.kind));
  }

  std::optional<ParseError> error_at(std::size_t offset, std::string description) {
    error_ = text::parse_error_at(text_, offset, std::move(description));
    return error_;
  }

  bool fail(std::string description) {
    error_at(current_.offset, std::move(description));
    return false;
  }

  // On success current_ is the first token after the value, which object and array count on when
  // they look for a comma or a closing mark. On failure error_ is already set, so callers just
  // pass false up.
  bool value(std::size_t depth) {
    switch (current_.kind) {
      case TokenKind::OpenBrace: return object(depth);
      case TokenKind::OpenBracket: return array(depth);
      case TokenKind::String:
      case TokenKind::Number:
      case TokenKind::True:
      case TokenKind::False:
      case TokenKind::Null:
        // The handler runs before advance, so a number it refuses is reported at its own offset.
        if (!handler_.literal(current_)) return fail(handler_.problem());
        advance();
        return true;
      case TokenKind::Invalid: return fail(std::string(current_.problem));
      default: return fail("expected a value, found " + token_description(current_.kind));
    }
  }

  bool object(std::size_t depth) {
    // The root has depth 0, so up to kMaxDepth containers can be nested. Checking before the
    // recursion also bounds the call stack.
    if (depth >= json::kMaxDepth) return fail("nesting deeper than " + std::to_string(json::kMaxDepth) + " levels");
    handler_.begin_object(current_.offset);
    advance();
    // Testing for the closing brace at the start of each round is what admits a trailing comma: in
    // {"a":1,} the comma is taken and the loop ends. {,} fails, since a comma is no property name.
    // The loop in array works the same way.
    while (current_.kind != TokenKind::CloseBrace) {
      if (current_.kind == TokenKind::Invalid) return fail(std::string(current_.problem));
      if (current_.kind != TokenKind::String) {
        return fail("expected a property name, found " + token_description(current_.kind));
      }
      // The handler gets the decoded name but the raw range, quotes included. It hears of the name
      // before the colon and the value are checked, so a failed parse can leave a half-built
      // result, which read and Tree::parse drop.
      handler_.property(decode_string(text_.substr(current_.offset, current_.length)), current_.offset,
                        current_.length);
      advance();
      if (current_.kind != TokenKind::Colon) return fail("expected ':', found " + token_description(current_.kind));
      advance();
      if (!value(depth + 1)) return false;
      if (current_.kind == TokenKind::Comma) {
        advance();
      } else if (current_.kind != TokenKind::CloseBrace) {
        if (current_.kind == TokenKind::Invalid) return fail(std::string(current_.problem));
        return fail("expected ',' or '}', found " + token_description(current_.kind));
      }
    }
    handler_.end_object(current_.offset + 1);
    advance();
    return true;
  }

  bool array(std::size_t depth) {
    if (depth >= json::kMaxDepth) return fail("nesting deeper than " + std::to_string(json::kMaxDepth) + " levels");
    handler_.begin_array(current_.offset);
    advance();
    while (current_.kind != TokenKind::CloseBracket) {
      if (!value(depth + 1)) return false;
      if (current_.kind == TokenKind::Comma) {
        advance();
      } else if (current_.kind != TokenKind::CloseBracket) {
        if (current_.kind == TokenKind::Invalid) return fail(std::string(current_.problem));
        return fail("expected ',' or ']', found " + token_description(current_.kind));
      }
    }
    handler_.end_array(current_.offset + 1);
    advance();
    return true;
  }

  std::string_view text_;
  Scanner scanner_;
  Handler& handler_;
  Token current_{TokenKind::End, 0, 0, {}};
  std::optional<ParseError> error_;
};

// Builds the json::Value as the events arrive. open_ points at the containers not yet ended,
// innermost last, and slot_ at the member waiting for its value. A parent gains no member while a
// child is open, so the addresses on the stack stay valid even if a container moves its elements
// when it grows.
class ValueBuilder {
 public:
  explicit ValueBuilder(std::string_view text) : text_(text) {}

  void begin_object(std::size_t) { open_.push_back(put(json::Value::object())); }
  void begin_array(std::size_t) { open_.push_back(put(json::Value::array())); }
  void end_object(std::size_t) { open_.pop_back(); }
  void end_array(std::size_t) { open_.pop_back(); }

  void property(std::string name, std::size_t, std::size_t) {
    // A repeated name keeps its first place and takes the later value.
    slot_ = &(*open_.back())[std::move(name)];
  }

  bool literal(const Token& token) {
    const std::string_view raw = text_.substr(token.offset, token.length);
    switch (token.kind) {
      case TokenKind::String: put(json::Value(decode_string(raw))); return true;
      case TokenKind::True: put(json::Value(true)); return true;
      case TokenKind::False: put(json::Value(false)); return true;
      case TokenKind::Null: put(json::Value(nullptr)); return true;
      default: {
        auto number = number_value(raw);
        if (!number) {
          problem_ = number.error();
          return false;
        }
        put(std::move(*number));
        return true;
      }
    }
  }

  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] json::Value take() { return std::move(root_); }

 private:
  // Stores the value at the root, at the end of the open array or in slot_, and returns the
  // address where it came to rest. begin_object and begin_array keep that address on the stack, so
  // it has to be taken after the move.
  json::Value* put(json::Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json::Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  std::string_view text_;
  json::Value root_;
  std::vector<json::Value*> open_;
  json::Value* slot_ = nullptr;
  std::string problem_;
};

// Records ranges and decoded names instead of values. Properties go on the stack here as well as
// containers, so that the end of a value can also end the property around it. A repeated name gets
// a node of its own each time.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  void begin_object(std::size_t offset) { open_.push_back(place(Node{Node::Kind::Object, offset, 0, {}, {}})); }
  void begin_array(std::size_t offset) { open_.push_back(place(Node{Node::Kind::Array, offset, 0, {}, {}})); }
  void end_object(std::size_t end) { close(end); }
  void end_array(std::size_t end) { close(end); }

  void property(std::string name, std::size_t offset, std::size_t length) {
    Node& object = *open_.back();
    object.children.push_back(Node{Node::Kind::Property, offset, length, std::move(name), {}});
    Node& property = object.children.back();
    property.children.push_back(Node{Node::Kind::String, offset, length, {}, {}});
    open_.push_back(&property);
  }

  bool literal(const Token& token) {
    // The converted number is dropped; the attempt makes Tree::parse refuse the same out-of-range
    // numbers as read.
    if (token.kind == TokenKind::Number) {
      if (auto number = number_value(text_.substr(token.offset, token.length)); !number) {
        problem_ = number.error();
        return false;
      }
    }
    place(Node{kind_of(token.kind), token.offset, token.length, {}, {}});
    value_ended(token.offset + token.length);
    return true;
  }

  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] Node take() { return std::move(root_); }

 private:
  static Node::Kind kind_of(TokenKind kind) {
    switch (kind) {
      case TokenKind::String: return Node::Kind::String;
      case TokenKind::Number: return Node::Kind::Number;
      case TokenKind::True:
      case TokenKind::False: return Node::Kind::Boolean;
      default: return Node::Kind::Null;
    }
  }

  Node* place(Node node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    Node& parent = *open_.back();
    parent.children.push_back(std::move(node));
    return &parent.children.back();
  }

  void close(std::size_t end) {
    Node& container = *open_.back();
    container.length = end - container.offset;
    // The container has to leave the stack first, so that value_ended finds the property around it
    // on top.
    open_.pop_back();
    value_ended(end);
  }

  // A property spans from its name to the end of its value.
  void value_ended(std::size_t end) {
    // In {"a":1} the property starts at 1 and the literal ends at 6, so the property's length
    // becomes 5. For array elements and the root no property is on top, and nothing changes.
    if (!open_.empty() && open_.back()->kind == Node::Kind::Property) {
      open_.back()->length = end - open_.back()->offset;
      open_.pop_back();
    }
  }

  std::string_view text_;
  Node root_{Node::Kind::Null, 0, 0, {}, {}};
  std::vector<Node*> open_;
  std::string problem_;
};

}  // namespace

std::string string_value(std::string_view token) { return decode_string(token); }

// Before the end of the text each call consumes at least one byte, malformed input included, so a
// loop until End terminates. Tokens leave no gaps: each starts where the one before it stopped.
Token Scanner::next() {
  if (at_ >= text_.size()) return Token{TokenKind::End, text_.size(), 0, {}};
  const std::size_t start = at_;
  const char c = text_[at_];
  const auto single = [&](TokenKind kind) {
    ++at_;
    return Token{kind, start, 1, {}};
  };
  switch (c) {
    case '{': return single(TokenKind::OpenBrace);
    case '}': return single(TokenKind::CloseBrace);
    case '[': return single(TokenKind::OpenBracket);
    case ']': return single(TokenKind::CloseBracket);
    case ':': return single(TokenKind::Colon);
    case ',': return single(TokenKind::Comma);
    case '\n': return single(TokenKind::LineBreak);
    case '\r':
      at_ += text_.substr(at_).starts_with("\r\n") ? 2 : 1;
      return Token{TokenKind::LineBreak, start, at_ - start, {}};
    case ' ':
    case '\t':
      while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
      return Token{TokenKind::Whitespace, start, at_ - start, {}};
    case '"': return string_token(start);
    case '/': return comment_token(start);
    default: break;
  }
  if (c == '-' || is_digit(c)) return number_token(start);
  // A byte-order mark counts just at offset 0; further on, the same character is reported as
  // unexpected.
  if (start == 0 && text_.starts_with(text::kByteOrderMark)) {
    at_ = text::kByteOrderMark.size();
    return Token{TokenKind::ByteOrderMark, 0, at_, {}};
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return word_token(start);
  // One whole character, so that the rest of the text stays scannable.
  ++at_;
  while (at_ < text_.size() && (static_cast<unsigned char>(text_[at_]) & 0xC0) == 0x80) ++at_;
  return Token{TokenKind::Invalid, start, at_ - start, "unexpected character"};
}

Token Scanner::string_token(std::size_t start) {
  const auto invalid = [&](std::string_view problem) { return Token{TokenKind::Invalid, start, at_ - start, problem}; };
  ++at_;
  while (at_ < text_.size()) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up, and those would then
    // pass for control characters.
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      return Token{TokenKind::String, start, at_ - start, {}};
    }
    if (c < 0x20) return invalid("control character in a string");
    if (c != '\\') {
      ++at_;
      continue;
    }
    if (at_ + 1 >= text_.size()) break;
    const char escape = text_[at_ + 1];
    if (escape == 'u') {
      const auto scalar = hex4(text_, at_ + 2);
      if (!scalar) return invalid("invalid \\u escape");
      at_ += 6;
      if (is_low_surrogate(*scalar)) return invalid("lone low surrogate escape");
      if (is_high_surrogate(*scalar)) {
        const auto low = text_.substr(at_).starts_with("\\u") ? hex4(text_, at_ + 2) : std::nullopt;
        if (!low || !is_low_surrogate(*low)) return invalid("high surrogate escape without its low half");
        at_ += 6;
      }
      continue;
    }
    if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) return invalid("invalid escape");
    at_ += 2;
  }
  at_ = text_.size();
  return invalid("unterminated string");
}

Token Scanner::number_token(std::size_t start) {
  const auto digits = [&] {
    const std::size_t from = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ > from;
  };
  const auto invalid = [&] { return Token{TokenKind::Invalid, start, at_ - start, "invalid number"}; };
  if (text_[at_] == '-') ++at_;
  // A leading zero stands alone: 01 scans as the number 0 and then the number 1, and the parser
  // refuses the second because no comma separates them.
  if (at_ < text_.size() && text_[at_] == '0') {
    ++at_;
  } else if (!digits()) {
    return invalid();
  }
  if (at_ < text_.size() && text_[at_] == '.') {
    ++at_;
    // A digit must follow the point, as it must follow the exponent mark: 1. and 1e+ are both
    // invalid.
    if (!digits()) return invalid();
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (!digits()) return invalid();
  }
  return Token{TokenKind::Number, start, at_ - start, {}};
}

Token Scanner::comment_token(std::size_t start) {
  const std::string_view rest = text_.substr(start);
  if (rest.starts_with("//")) {
    const std::size_t end = text_.find_first_of("\r\n", start);
    at_ = end == std::string_view::npos ? text_.size() : end;
    return Token{TokenKind::LineComment, start, at_ - start, {}};
  }
  if (rest.starts_with("/*")) {
    const std::size_t end = text_.find("*/", start + 2);
    if (end == std::string_view::npos) {
      at_ = text_.size();
      return Token{TokenKind::Invalid, start, at_ - start, "unterminated block comment"};
    }
    at_ = end + 2;
    return Token{TokenKind::BlockComment, start, at_ - start, {}};
  }
  ++at_;
  return Token{TokenKind::Invalid, start, 1, "unexpected character"};
}

// Takes the whole word before comparing, so nullable is one invalid literal and not null followed
// by more text. Case counts, so True is invalid.
Token Scanner::word_token(std::size_t start) {
  while (at_ < text_.size() && ((text_[at_] >= 'a' && text_[at_] <= 'z') || (text_[at_] >= 'A' && text_[at_] <= 'Z') ||
                                is_digit(text_[at_]) || text_[at_] == '_')) {
    ++at_;
  }
  const std::string_view word = text_.substr(start, at_ - start);
  if (word == "true") return Token{TokenKind::True, start, at_ - start, {}};
  if (word == "false") return Token{TokenKind::False, start, at_ - start, {}};
  if (word == "null") return Token{TokenKind::Null, start, at_ - start, {}};
  return Token{TokenKind::Invalid, start, at_ - start, "invalid literal"};
}

std::expected<json::Value, ParseError> read(std::string_view text) {
  ValueBuilder builder(text);
  if (auto error = Parser(text, builder).run()) return std::unexpected(std::move(*error));
  return builder.take();
}

std::expected<Tree, ParseError> Tree::parse(std::string_view text) {
  TreeBuilder builder(text);
  if (auto error = Parser(text, builder).run()) return std::unexpected(std::move(*error));
  // The tree keeps its own copy of the text, so node offsets stay usable after the caller's buffer
  // is gone.
  return Tree(std::string(text), builder.take());
}

std::size_t Tree::count_root_properties(std::string_view name) const {
  if (root_.kind != Node::Kind::Object) return 0;
  return static_cast<std::size_t>(std::count_if(root_.children.begin(), root_.children.end(),
                                                [&](const Node& property) { return property.name == name; }));
}

}  // namespace zenvra::jsonc
