#include "patch/json_members.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/jsonc.hpp"
#include "platform/result.hpp"
#include "platform/text.hpp"

namespace zenvra::patch::json_edit {

namespace {

using jsonc::Edit;
using jsonc::Node;
using jsonc::Token;
using jsonc::TokenKind;

bool is_comment(TokenKind kind) { return kind == TokenKind::LineComment || kind == TokenKind::BlockComment; }

bool is_uniform(std::string_view space) {
  return !space.empty() && (space.find_first_not_of(' ') == std::string_view::npos ||
                            space.find_first_not_of('\t') == std::string_view::npos);
}

// The next token at or after `offset` that is not spaces or tabs.
Token next_token(std::string_view text, std::size_t offset) {
  jsonc::Scanner scanner(text.substr(offset));
  Token token = scanner.next();
  while (token.kind == TokenKind::Whitespace) token = scanner.next();
  token.offset += offset;
  return token;
}

std::size_t skip_spaces(std::string_view text, std::size_t offset) {
  while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t')) ++offset;
  return offset;
}

// The spaces and tabs before `offset`, when nothing else stands before it on its line.
std::optional<std::string_view> leading_space(std::string_view text, std::size_t offset) {
  std::size_t start = offset;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  if (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') return std::nullopt;
  return text.substr(start, offset - start);
}

// Where the line break that ends just before `line_start` begins ("\r\n" counts as one).
std::size_t break_before(std::string_view text, std::size_t line_start) {
  if (line_start == 0) return 0;
  if (text[line_start - 1] == '\n' && line_start >= 2 && text[line_start - 2] == '\r') return line_start - 2;
  return line_start - 1;
}

// The end of the line break at `offset`, or nothing when none starts there.
std::optional<std::size_t> break_end(std::string_view text, std::size_t offset) {
  if (text.substr(offset).starts_with("\r\n")) return offset + 2;
  if (offset < text.size() && (text[offset] == '\n' || text[offset] == '\r')) return offset + 1;
  return std::nullopt;
}

// Past the spaces and one line comment that follow `offset` on its line.
std::size_t past_same_line_comment(std::string_view text, std::size_t offset) {
  const Token token = next_token(text, offset);
  if (token.kind == TokenKind::LineComment) return token.offset + token.length;
  return offset;
}

// Where text inserted after `offset` goes so that it lands after the comments that share
// the line with what precedes `offset`: a trailing comment stays with what it is about.
std::size_t after_same_line_comments(std::string_view text, std::size_t offset) {
  std::size_t insert_at = offset;
  for (Token token = next_token(text, offset); is_comment(token.kind); token = next_token(text, insert_at)) {
    insert_at = token.offset + token.length;
    if (token.kind == TokenKind::LineComment) break;
  }
  return insert_at;
}

// The comma after a member that ends at `end`, when one follows before the next member or the bracket.
std::optional<std::size_t> comma_after(std::string_view text, std::size_t end) {
  Token token = next_token(text, end);
  while (is_comment(token.kind) || token.kind == TokenKind::LineBreak) {
    token = next_token(text, token.offset + token.length);
  }
  if (token.kind == TokenKind::Comma) return token.offset;
  return std::nullopt;
}

bool has_line_break(std::string_view text, std::size_t from, std::size_t to) {
  return from < to && text.substr(from, to - from).find_first_of("\r\n") != std::string_view::npos;
}

bool has_comment(std::string_view text, std::size_t from, std::size_t to) {
  jsonc::Scanner scanner(text.substr(from, to - from));
  for (Token token = scanner.next(); token.kind != TokenKind::End; token = scanner.next()) {
    if (is_comment(token.kind)) return true;
  }
  return false;
}

std::size_t end_of(const Node& node) { return node.offset + node.length; }

// A member's value: a property's second child, or an array element itself.
const Node& value_of(const Node& member) {
  return member.kind == Node::Kind::Property ? member.children.back() : member;
}

// Whether the text of `node` already means `value`, repeated names counting as a difference.
bool same_value(std::string_view text, const Node& node, const JsonValue& value) {
  const std::string_view token = text.substr(node.offset, node.length);
  switch (node.kind) {
    case Node::Kind::Object: {
      // With as many members as `value` and each name found there, no name can repeat.
      if (!value.is_object() || node.children.size() != value.size()) return false;
      return std::ranges::all_of(node.children, [&](const Node& property) {
        const auto member = value.find(property.name);
        return member != value.end() && same_value(text, property.children.back(), *member);
      });
    }
    case Node::Kind::Array: {
      if (!value.is_array() || node.children.size() != value.size()) return false;
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (!same_value(text, node.children[i], value[i])) return false;
      }
      return true;
    }
    case Node::Kind::String:
      return value.is_string() && jsonc::string_value(token) == value.get_ref<const std::string&>();
    case Node::Kind::Number: {
      if (!value.is_number()) return false;
      const auto number = jsonc::read(token);
      return number && *number == value;
    }
    case Node::Kind::Boolean: return value.is_boolean() && (token == "true") == value.get<bool>();
    case Node::Kind::Null: return value.is_null();
    case Node::Kind::Property: return false;
  }
  return false;
}

// An object or array of the text, with the indentation of the line its member starts.
struct Place {
  const Node* node;
  std::string indent;
};

struct NewMember {
  std::optional<std::string> name;  // none for an array element
  const JsonValue* value;
};

// What becomes of the members of one object or array.
struct MemberChanges {
  explicit MemberChanges(std::size_t count) : removed(count, false) {}
  std::vector<bool> removed;
  std::vector<std::pair<std::size_t, const JsonValue*>> replaced;  // member index, its new value
  std::vector<NewMember> appended;
};

// Collects the text edits that make the members of containers hold new values.
class EditPlanner {
 public:
  EditPlanner(std::string_view text, const JsonStyle& style)
      : text_(text), style_(style), eol_(style.crlf ? "\r\n" : "\n") {}

  // The indentation of a member that starts no line of its own: one unit below its container.
  [[nodiscard]] std::string new_member_indent(const Place& place) const {
    const auto& members = place.node->children;
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      if (const auto space = leading_space(text_, member->offset)) return std::string(*space);
    }
    return place.indent + style_.indent;
  }

  [[nodiscard]] std::string member_indent(const Place& place, const Node& member) const {
    if (const auto space = leading_space(text_, member.offset)) return std::string(*space);
    return new_member_indent(place);
  }

  // Makes `node`, whose line is indented by `indent`, hold `value`: equal parts stay as they are.
  Status replace(const Node& node, const std::string& indent, const JsonValue& value) {
    if (same_value(text_, node, value)) return {};
    const Place place{&node, indent};
    if (node.kind == Node::Kind::Object && value.is_object()) return change(place, object_changes(node, value));
    if (node.kind == Node::Kind::Array && value.is_array()) return change(place, array_changes(node, value));
    TRY_ASSIGN(std::string written, rendered(value, indent));
    edits_.push_back(Edit{node.offset, node.length, std::move(written)});
    return {};
  }

  // Gives the member `name` of the object at `place` the value: its first occurrence is
  // replaced, later ones removed; a missing member is appended.
  Status set_member(const Place& place, const std::string& name, const JsonValue& value) {
    MemberChanges changes(place.node->children.size());
    bool found = false;
    for (std::size_t i = 0; i < place.node->children.size(); ++i) {
      if (place.node->children[i].name != name) continue;
      if (found) {
        changes.removed[i] = true;
      } else {
        changes.replaced.emplace_back(i, &value);
        found = true;
      }
    }
    if (!found) changes.appended.push_back(NewMember{name, &value});
    return change(place, changes);
  }

  Status remove_members(const Place& place, const std::set<std::string, std::less<>>& names) {
    MemberChanges changes(place.node->children.size());
    bool any = false;
    for (std::size_t i = 0; i < place.node->children.size(); ++i) {
      if (names.contains(place.node->children[i].name)) changes.removed[i] = any = true;
    }
    return any ? change(place, changes) : Status{};
  }

  Status append_member(const Place& place, const std::string& name, const JsonValue& value) {
    MemberChanges changes(place.node->children.size());
    changes.appended.push_back(NewMember{name, &value});
    return change(place, changes);
  }

  // The edits in text order; at one offset an insertion goes before a deletion.
  [[nodiscard]] std::vector<Edit> take() && {
    std::ranges::sort(edits_, [](const Edit& a, const Edit& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
    });
    return std::move(edits_);
  }

 private:
  MemberChanges object_changes(const Node& node, const JsonValue& value) const {
    MemberChanges changes(node.children.size());
    std::set<std::string_view, std::less<>> kept;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      const std::string& name = node.children[i].name;
      const auto member = value.find(name);
      if (member == value.end() || kept.contains(name)) {
        changes.removed[i] = true;
      } else {
        kept.insert(name);
        changes.replaced.emplace_back(i, &*member);
      }
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (!kept.contains(member.key())) changes.appended.push_back(NewMember{member.key(), &member.value()});
    }
    return changes;
  }

  // The old elements that already hold the new list's first values, in order, stay; what
  // follows the last of them is replaced element by element; the rest is removed or appended.
  MemberChanges array_changes(const Node& node, const JsonValue& value) const {
    const std::size_t old_count = node.children.size();
    MemberChanges changes(old_count);
    std::size_t next_old = 0;
    std::size_t next_new = 0;
    for (; next_new < value.size(); ++next_new) {
      std::size_t match = next_old;
      while (match < old_count && !same_value(text_, node.children[match], value[next_new])) ++match;
      if (match == old_count) break;
      for (std::size_t skipped = next_old; skipped < match; ++skipped) changes.removed[skipped] = true;
      next_old = match + 1;
    }
    for (; next_old < old_count && next_new < value.size(); ++next_old, ++next_new) {
      changes.replaced.emplace_back(next_old, &value[next_new]);
    }
    for (; next_old < old_count; ++next_old) changes.removed[next_old] = true;
    for (; next_new < value.size(); ++next_new) changes.appended.push_back(NewMember{std::nullopt, &value[next_new]});
    return changes;
  }

  Result<std::string> rendered(const JsonValue& value, std::string_view indent) const {
    TRY_ASSIGN(const std::string text, json::write_pretty(value, style_.indent));
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
      if (c == '\n') {
        out += eol_;
        out += indent;
      } else {
        out += c;
      }
    }
    return out;
  }

  // The new members, each on a line of its own, separated by commas.
  Result<std::string> new_lines(const Place& place, const std::vector<NewMember>& members) const {
    const std::string indent = new_member_indent(place);
    std::string out;
    for (const NewMember& member : members) {
      if (!out.empty()) out += ',';
      out += eol_ + indent;
      if (member.name) {
        TRY_ASSIGN(const std::string quoted, json::write_compact(JsonValue(*member.name)));
        out += quoted + ": ";
      }
      TRY_ASSIGN(const std::string written, rendered(*member.value, indent));
      out += written;
    }
    return out;
  }

  Status change(const Place& place, const MemberChanges& changes) {
    const Node& container = *place.node;
    const auto& members = container.children;
    for (const auto& [index, value] : changes.replaced) {
      TRY(replace(value_of(members[index]), member_indent(place, members[index]), *value));
    }
    TRY_ASSIGN(std::string inserted, new_lines(place, changes.appended));
    const std::size_t count = members.size();
    if (count == 0 && inserted.empty()) return {};
    std::size_t kept_count = 0;
    for (std::size_t i = 0; i < count; ++i) kept_count += changes.removed[i] ? 0 : 1;
    if (kept_count == 0) return change_all(place, std::move(inserted));

    std::size_t first = 0;
    while (first < count) {
      if (!changes.removed[first]) {
        ++first;
        continue;
      }
      std::size_t last = first;
      while (last + 1 < count && changes.removed[last + 1]) ++last;
      if (last + 1 < count) {
        remove_inner_run(members[first], members[last]);
      } else {
        return change_tail(place, members[first - 1], members[first], members[last], std::move(inserted));
      }
      first = last + 1;
    }
    if (!inserted.empty()) append_after(place, members.back(), std::move(inserted));
    return {};
  }

  // Members followed by a kept one: they go with the comma after them, and with their lines
  // when they start one.
  void remove_inner_run(const Node& first, const Node& last) {
    const std::size_t comma = *comma_after(text_, end_of(last));
    std::size_t begin = first.offset;
    std::size_t end = comma + 1;
    const std::size_t rest = skip_spaces(text_, past_same_line_comment(text_, end));
    const auto line_end = break_end(text_, rest);
    if (const auto space = leading_space(text_, first.offset); space && line_end) {
      begin -= space->size();
      end = *line_end;
    } else if (line_end) {
      // The next member starts the next line: the spaces before the removed ones would dangle.
      while (begin > 0 && (text_[begin - 1] == ' ' || text_[begin - 1] == '\t')) --begin;
    } else {
      end = skip_spaces(text_, end);
    }
    edits_.push_back(Edit{begin, end - begin, ""});
  }

  // The last members are removed, and the new ones, if any, take their place after the
  // comma of the member before them.
  Status change_tail(const Place& place, const Node& before, const Node& first, const Node& last,
                     std::string inserted) {
    const std::size_t close = end_of(*place.node) - 1;
    const std::size_t comma = *comma_after(text_, end_of(before));
    const auto own_comma = comma_after(text_, end_of(last));
    std::size_t end = own_comma ? *own_comma + 1 : end_of(last);
    std::size_t begin = first.offset;
    const bool own_line = leading_space(text_, first.offset).has_value();
    if (own_line) {
      begin = break_before(text_, begin - leading_space(text_, first.offset)->size());
      end = past_same_line_comment(text_, end);
    } else if (skip_spaces(text_, comma + 1) == first.offset) {
      begin = comma + 1;
    }
    if (inserted.empty()) {
      // Without a comma of its own after the last member, the one before the run would dangle.
      if (!own_comma) {
        // The spaces between the member before and its comma go too, or they would end its line.
        const std::size_t before_end = end_of(before);
        const std::size_t comma_from = skip_spaces(text_, before_end) == comma ? before_end : comma;
        if (begin == comma + 1) {
          begin = comma_from;
        } else {
          edits_.push_back(Edit{comma_from, comma + 1 - comma_from, ""});
        }
      }
      edits_.push_back(Edit{begin, end - begin, ""});
      return {};
    }
    const std::size_t insert_at = std::min(after_same_line_comments(text_, comma + 1), begin);
    if (!has_line_break(text_, end, close)) inserted += eol_ + place.indent;
    edits_.push_back(Edit{insert_at, 0, std::move(inserted)});
    edits_.push_back(Edit{begin, end - begin, ""});
    return {};
  }

  // Every member goes (or there was none): without comments inside, the brackets are all
  // that is left around the new members.
  Status change_all(const Place& place, std::string inserted) {
    const Node& container = *place.node;
    const std::size_t open = container.offset;
    const std::size_t close = end_of(container) - 1;
    if (!has_comment(text_, open + 1, close)) {
      if (!inserted.empty()) inserted += eol_ + place.indent;
      edits_.push_back(Edit{open + 1, close - open - 1, std::move(inserted)});
      return {};
    }
    std::size_t tail = open + 1;
    for (const Node& member : container.children) {
      std::size_t begin = member.offset;
      std::size_t end = end_of(member);
      if (const auto comma = comma_after(text_, end)) end = *comma + 1;
      if (const auto space = leading_space(text_, member.offset)) {
        begin = std::max(open + 1, break_before(text_, begin - space->size()));
        end = past_same_line_comment(text_, end);
      }
      edits_.push_back(Edit{begin, end - begin, ""});
      tail = end;
    }
    if (inserted.empty()) return {};
    if (!has_line_break(text_, tail, close)) inserted += eol_ + place.indent;
    edits_.push_back(Edit{after_same_line_comments(text_, open + 1), 0, std::move(inserted)});
    return {};
  }

  // New members after the last one, behind the comments on its line.
  void append_after(const Place& place, const Node& last, std::string inserted) {
    const std::size_t close = end_of(*place.node) - 1;
    const auto comma = comma_after(text_, end_of(last));
    const std::size_t after = comma ? *comma + 1 : end_of(last);
    const std::size_t insert_at = after_same_line_comments(text_, after);
    if (!has_line_break(text_, insert_at, close)) inserted += eol_ + place.indent;
    if (!comma && insert_at == after) inserted = "," + inserted;
    if (!comma && insert_at != after) edits_.push_back(Edit{after, 0, ","});
    edits_.push_back(Edit{insert_at, 0, std::move(inserted)});
  }

  std::string_view text_;
  const JsonStyle& style_;
  std::string eol_;
  std::vector<Edit> edits_;
};

LiveWriteError not_an_object(const fs::path& path, KeyPath key) {
  return LiveWriteError::NotContainer{path, std::move(key), std::string(kExpectedObject)};
}

// The document's objects by path, for the shared prune → remove → set procedure. Every
// change is written into the text at once and the text read again, so each rule sees the
// text the rules before it left.
class MemberEditor {
 public:
  // A handle names the objects at a path: every occurrence of a repeated name is followed.
  using Handle = KeyPath;

  MemberEditor(const fs::path& path, JsonStyle style, jsonc::Tree tree)
      : path_(path), style_(std::move(style)), tree_(std::move(tree)) {}

  std::expected<std::optional<Handle>, LiveWriteError> find(const KeyPath& container) const {
    auto reached = reach(container);
    if (!reached) return std::unexpected(std::move(reached.error()));
    if (reached->objects.empty()) return std::optional<Handle>();
    return std::optional<Handle>(container);
  }

  std::expected<Handle, LiveWriteError> open(const KeyPath& container) const {
    auto reached = reach(container);
    if (!reached) return std::unexpected(std::move(reached.error()));
    return container;
  }

  std::vector<std::string> keys(const Handle& container) const {
    std::vector<std::string> names;
    std::set<std::string_view> seen;
    const auto reached = reach(container);
    if (!reached) return names;
    for (const Place& place : reached->objects) {
      for (const Node& property : place.node->children) {
        if (seen.insert(property.name).second) names.push_back(property.name);
      }
    }
    return names;
  }

  std::expected<void, LiveWriteError> erase(const Handle& container, const std::vector<std::string>& names) {
    auto reached = reach(container);
    if (!reached) return std::unexpected(std::move(reached.error()));
    const std::set<std::string, std::less<>> doomed(names.begin(), names.end());
    EditPlanner planner(tree_.text(), style_);
    for (const Place& place : reached->objects) {
      if (auto planned = planner.remove_members(place, doomed); !planned) return written_error(planned.error());
    }
    return commit(std::move(planner).take());
  }

  std::expected<void, LiveWriteError> assign(const Handle& container, const std::string& name, const JsonValue& value) {
    auto reached = reach(container);
    if (!reached) return std::unexpected(std::move(reached.error()));
    EditPlanner planner(tree_.text(), style_);
    for (const Place& place : reached->objects) {
      if (auto planned = planner.set_member(place, name, value); !planned) return written_error(planned.error());
    }
    // A branch of the path that stops short gets the rest of the path as new objects.
    for (const auto& [place, depth] : reached->missing) {
      JsonValue nested = value;
      std::string member = name;
      for (std::size_t level = container.size(); level > depth; --level) {
        JsonValue wrapper = JsonValue::object();
        wrapper[member] = std::move(nested);
        nested = std::move(wrapper);
        member = container.names()[level - 1];
      }
      if (auto planned = planner.append_member(place, member, nested); !planned) {
        return written_error(planned.error());
      }
    }
    return commit(std::move(planner).take());
  }

  [[nodiscard]] std::string_view text() const { return tree_.text(); }

 private:
  struct Reach {
    std::vector<Place> objects;
    std::vector<std::pair<Place, std::size_t>> missing;  // an object and the depth of the name it lacks
  };

  std::expected<Reach, LiveWriteError> reach(const KeyPath& container) const {
    const std::string_view text = tree_.text();
    const Node& root = tree_.root();
    if (root.kind != Node::Kind::Object) return std::unexpected(not_an_object(path_, KeyPath()));
    const EditPlanner layout(text, style_);
    Reach reached;
    reached.objects.push_back(Place{&root, std::string(leading_space(text, root.offset).value_or(""))});
    for (std::size_t depth = 0; depth < container.size(); ++depth) {
      const std::string& name = container.names()[depth];
      std::vector<Place> next;
      for (const Place& place : reached.objects) {
        bool found = false;
        for (const Node& property : place.node->children) {
          if (property.name != name) continue;
          found = true;
          const Node& value = property.children.back();
          if (value.kind != Node::Kind::Object) {
            return std::unexpected(not_an_object(path_, container.prefix(depth + 1)));
          }
          next.push_back(Place{&value, layout.member_indent(place, property)});
        }
        if (!found) reached.missing.emplace_back(place, depth);
      }
      reached.objects = std::move(next);
    }
    return reached;
  }

  std::unexpected<LiveWriteError> written_error(const std::string& error) const {
    return std::unexpected(LiveWriteError(LiveWriteError::Io{path_, error}));
  }

  std::expected<void, LiveWriteError> commit(std::vector<Edit> edits) {
    if (edits.empty()) return {};
    const std::string edited = jsonc::apply_edits(tree_.text(), edits);
    auto reread = jsonc::Tree::parse(edited);
    if (!reread) return written_error("the edited text does not read back");
    tree_ = std::move(*reread);
    return {};
  }

  const fs::path& path_;
  JsonStyle style_;
  jsonc::Tree tree_;
};

LiveWriteError parse_error(const fs::path& path, const text::ParseError& error) {
  return LiveWriteError::Parse{path, error.line, error.column, error.description};
}

// The text to edit: strict JSON is checked by the JSON reader first, so that its refusals keep
// the reader's own position and message; the syntax tree then gives every member's extent.
std::expected<jsonc::Tree, LiveWriteError> read_tree(const fs::path& path, std::string_view source, JsonSyntax syntax) {
  if (syntax == JsonSyntax::Strict) {
    auto document = json::parse(source);
    if (!document) return std::unexpected(parse_error(path, document.error()));
    if (!document->is_object()) return std::unexpected(not_an_object(path, KeyPath()));
  }
  auto tree = jsonc::Tree::parse(source);
  if (!tree) return std::unexpected(parse_error(path, tree.error()));
  if (tree->root().kind != Node::Kind::Object) return std::unexpected(not_an_object(path, KeyPath()));
  return std::move(*tree);
}

}  // namespace

// Each line after the first whose indentation is all spaces or all tabs and which holds a
// member (not a comment) gives the unit; the first line never does, as it holds the opening brace.
JsonStyle detect_style(std::string_view text, std::string_view default_indent) {
  JsonStyle style{std::string(default_indent), text.find("\r\n") != std::string_view::npos};
  jsonc::Scanner scanner(text);
  Token before_space{TokenKind::End, 0, 0, {}};
  Token space{TokenKind::End, 0, 0, {}};
  for (Token token = scanner.next(); token.kind != TokenKind::End; token = scanner.next()) {
    const bool opens_line = before_space.kind == TokenKind::LineBreak &&
                            text[before_space.offset + before_space.length - 1] == '\n' &&
                            space.kind == TokenKind::Whitespace;
    const bool content = token.kind != TokenKind::Whitespace && token.kind != TokenKind::LineBreak;
    if (opens_line && content && !is_comment(token.kind)) {
      const std::string_view unit = text.substr(space.offset, space.length);
      if (is_uniform(unit)) {
        style.indent = std::string(unit);
        break;
      }
    }
    before_space = space;
    space = token;
  }
  return style;
}

LiveResult JsonPatch::apply(const fs::path& path, LiveBytes live) const {
  std::string decoded;
  if (live) {
    auto text = decode_live_text(path, *live);
    if (!text) return std::unexpected(std::move(text.error()));
    decoded = std::move(*text);
  }
  std::string_view remainder = decoded;
  const bool bom = remainder.starts_with(text::kByteOrderMark);
  if (bom) remainder.remove_prefix(text::kByteOrderMark.size());
  // A file with nothing in it yet is edited as an empty object in the default style.
  const bool blank = text::trim_white_space(remainder).empty();
  const std::string_view source = blank ? std::string_view("{}") : remainder;

  auto tree = read_tree(path, source, syntax);
  if (!tree) return std::unexpected(std::move(tree.error()));
  JsonStyle style = blank ? JsonStyle{default_indent, false} : detect_style(source, default_indent);
  MemberEditor editor(path, std::move(style), std::move(*tree));
  if (auto applied = apply_rules(*this, editor); !applied) return std::unexpected(std::move(applied.error()));
  std::string bytes = bom ? std::string(text::kByteOrderMark) : std::string();
  bytes += editor.text();
  return bytes;
}

}  // namespace zenvra::patch::json_edit
