#include <algorithm>
#include <optional>

#include "platform/jsonc.hpp"

namespace zenvra::jsonc {

namespace {

constexpr std::string_view kDefaultIndent = "    ";

bool is_comment(TokenKind kind) { return kind == TokenKind::LineComment || kind == TokenKind::BlockComment; }

// The whitespace before `offset` on its line, when nothing else precedes it there.
std::optional<std::string_view> leading_space(std::string_view text, std::size_t offset) {
  std::size_t start = offset;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  if (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') {
    // Only a byte-order mark may stand before the first line's indentation.
    if (text.substr(0, start) != "\xEF\xBB\xBF") return std::nullopt;
  }
  return text.substr(start, offset - start);
}

bool is_uniform(std::string_view space) {
  return !space.empty() && (space.find_first_not_of(' ') == std::string_view::npos ||
                            space.find_first_not_of('\t') == std::string_view::npos);
}

// The next token at or after `offset` that is not plain whitespace.
Token next_token(std::string_view text, std::size_t offset) {
  Scanner scanner(text.substr(offset));
  Token token = scanner.next();
  while (token.kind == TokenKind::Whitespace) token = scanner.next();
  token.offset += offset;
  return token;
}

// `value` laid out with `layout`, its lines after the first indented by `base`.
Result<std::string> formatted(const json::Value& value, const Layout& layout, std::string_view base) {
  TRY_ASSIGN(const std::string text, json::write_pretty(value, layout.indent));
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') {
      out += layout.eol;
      out += base;
    } else {
      out += c;
    }
  }
  return out;
}

// Where text inserted after `offset` goes so that it lands after the comments that
// share the line with what precedes `offset` (a trailing comment stays on its line).
std::size_t after_same_line_comments(std::string_view text, std::size_t offset) {
  std::size_t insert_at = offset;
  for (Token token = next_token(text, offset); is_comment(token.kind); token = next_token(text, insert_at)) {
    insert_at = token.offset + token.length;
    if (token.kind == TokenKind::LineComment) break;
  }
  return insert_at;
}

// Whether a line break lies between `offset` and the object's closing brace.
bool line_break_before_close(std::string_view text, std::size_t offset, std::size_t close) {
  return text.substr(offset, close - offset).find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

Layout detect_layout(const Tree& tree) {
  const std::string_view text = tree.text();
  Layout layout{std::string(kDefaultIndent), "\n"};
  if (const std::size_t first_break = text.find('\n'); first_break != std::string_view::npos) {
    if (first_break > 0 && text[first_break - 1] == '\r') layout.eol = "\r\n";
  }
  if (tree.root().kind != Node::Kind::Object) return layout;
  const std::string_view root_space = leading_space(text, tree.root().offset).value_or("");
  for (const Node& property : tree.root().children) {
    const auto space = leading_space(text, property.offset);
    if (!space || !space->starts_with(root_space)) continue;
    const std::string_view unit = space->substr(root_space.size());
    if (is_uniform(unit)) {
      layout.indent = std::string(unit);
      break;
    }
  }
  return layout;
}

Result<std::vector<Edit>> Tree::set_root_property(std::string_view name, const json::Value& value) const {
  if (root_.kind != Node::Kind::Object) return fail("the root is not an object");
  const Layout layout = detect_layout(*this);
  const std::string_view text = text_;
  const std::string root_space(leading_space(text, root_.offset).value_or(""));
  const std::string member_space = root_space + layout.indent;

  const auto existing = std::find_if(root_.children.rbegin(), root_.children.rend(),
                                     [&](const Node& property) { return property.name == name; });
  if (existing != root_.children.rend()) {
    const Node& old_value = existing->children.back();
    TRY_ASSIGN(std::string new_value,
               formatted(value, layout, leading_space(text, existing->offset).value_or(member_space)));
    return std::vector<Edit>{Edit{old_value.offset, old_value.length, std::move(new_value)}};
  }

  TRY_ASSIGN(const std::string quoted_name, json::write_compact(json::Value(std::string(name))));
  std::string property_space = member_space;
  std::size_t after = root_.offset + 1;  // just inside "{"
  bool needs_comma = false;
  if (!root_.children.empty()) {
    const Node& last = root_.children.back();
    property_space = std::string(leading_space(text, last.offset).value_or(member_space));
    after = last.offset + last.length;
    Token token = next_token(text, after);
    while (is_comment(token.kind) || token.kind == TokenKind::LineBreak) {
      token = next_token(text, token.offset + token.length);
    }
    if (token.kind == TokenKind::Comma) {
      after = token.offset + 1;
    } else {
      needs_comma = true;
    }
  }
  TRY_ASSIGN(const std::string new_value, formatted(value, layout, property_space));

  const std::size_t close = root_.offset + root_.length - 1;
  const std::size_t insert_at = after_same_line_comments(text, after);
  std::string inserted = layout.eol + property_space + quoted_name + ": " + new_value;
  if (!line_break_before_close(text, insert_at, close)) inserted += layout.eol + root_space;

  std::vector<Edit> edits;
  if (needs_comma && insert_at != after) edits.push_back(Edit{after, 0, ","});
  if (needs_comma && insert_at == after) inserted.insert(0, ",");
  edits.push_back(Edit{insert_at, 0, std::move(inserted)});
  return edits;
}

std::string apply_edits(std::string_view text, const std::vector<Edit>& edits) {
  std::string out;
  std::size_t added = 0;
  for (const Edit& edit : edits) added += edit.text.size();
  out.reserve(text.size() + added);
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    out.append(text.substr(copied, edit.offset - copied));
    out += edit.text;
    copied = edit.offset + edit.length;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace zenvra::jsonc
