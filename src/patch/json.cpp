#include "patch/json.hpp"

#include <optional>
#include <unordered_set>

#include "platform/text.hpp"

namespace zenvra::patch::json_edit {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lines of a text split at "\n", without the "\r" before a "\n"; a last piece
// after the final "\n" counts only when it is not empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A line start is never inside a JSON string (strings hold no raw line breaks),
// so only JSON's own whitespace can lead a line of a valid document.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::optional<std::string> indentation_unit(std::string_view line) {
  std::size_t lead = 0;
  while (lead < line.size() && is_json_space(line[lead])) ++lead;
  if (lead == 0 || lead == line.size()) return std::nullopt;
  const std::string_view unit = line.substr(0, lead);
  const bool spaces = unit.find_first_not_of(' ') == std::string_view::npos;
  const bool tabs = unit.find_first_not_of('\t') == std::string_view::npos;
  if (!spaces && !tabs) return std::nullopt;
  return std::string(unit);
}

std::string with_crlf(const std::string& text) {
  std::string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

LiveWriteError not_an_object(const fs::path& path, KeyPath key) {
  return LiveWriteError::NotContainer{path, std::move(key), std::string(kExpectedObject)};
}

// The document's objects, by path, for the shared prune → remove → set procedure.
class ObjectEditor {
 public:
  using Handle = JsonValue*;

  ObjectEditor(const fs::path& path, JsonValue& root) : path_(path), root_(root) {}

  std::expected<std::optional<Handle>, LiveWriteError> find(const KeyPath& container) {
    Handle current = &root_;
    for (std::size_t depth = 0; depth < container.size(); ++depth) {
      const auto member = current->find(container.names()[depth]);
      if (member == current->end()) return std::optional<Handle>();
      current = &member.value();
      if (!current->is_object()) return std::unexpected(not_an_object(path_, container.prefix(depth + 1)));
    }
    if (!current->is_object()) return std::unexpected(not_an_object(path_, container));
    return std::optional<Handle>(current);
  }

  std::expected<Handle, LiveWriteError> open(const KeyPath& container) {
    Handle current = &root_;
    for (std::size_t depth = 0; depth < container.size(); ++depth) {
      const std::string& name = container.names()[depth];
      const auto member = current->find(name);
      current = member == current->end() ? &((*current)[name] = JsonValue::object()) : &member.value();
      if (!current->is_object()) return std::unexpected(not_an_object(path_, container.prefix(depth + 1)));
    }
    if (!current->is_object()) return std::unexpected(not_an_object(path_, container));
    return current;
  }

  std::vector<std::string> keys(Handle object) const {
    std::vector<std::string> names;
    names.reserve(object->size());
    for (auto member = object->begin(); member != object->end(); ++member) names.push_back(member.key());
    return names;
  }

  void erase(Handle object, const std::vector<std::string>& names) {
    if (names.size() == 1) {
      object->erase(names.front());
      return;
    }
    // One pass over the members, so pruning many keys stays linear.
    const std::unordered_set<std::string_view> doomed(names.begin(), names.end());
    JsonValue kept = JsonValue::object();
    for (auto member = object->begin(); member != object->end(); ++member) {
      if (!doomed.contains(member.key())) kept[member.key()] = std::move(member.value());
    }
    *object = std::move(kept);
  }

  void assign(Handle object, const std::string& name, const JsonValue& value) { (*object)[name] = value; }

 private:
  const fs::path& path_;
  JsonValue& root_;
};

}  // namespace

JsonStyle detect_style(std::string_view text) {
  JsonStyle style;
  const std::vector<std::string_view> lines = lines_of(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto unit = indentation_unit(lines[i])) {
      style.indent = std::move(*unit);
      break;
    }
  }
  style.final_newline = text.ends_with('\n');
  style.crlf = text.find("\r\n") != std::string_view::npos;
  return style;
}

std::expected<LiveDocument, LiveWriteError> read_live(const fs::path& path, LiveBytes live) {
  if (!live) return LiveDocument{JsonValue::object(), JsonStyle::default_style()};
  auto text = decode_live_text(path, *live);
  if (!text) return std::unexpected(std::move(text.error()));
  std::string_view remainder = *text;
  const bool bom = remainder.starts_with(kByteOrderMark);
  if (bom) remainder.remove_prefix(kByteOrderMark.size());
  if (text::trim_white_space(remainder).empty()) {
    JsonStyle style = JsonStyle::default_style();
    style.bom = bom;
    return LiveDocument{JsonValue::object(), style};
  }
  auto document = json::parse(remainder, json::Numbers::KeepText);
  if (!document) {
    const auto& error = document.error();
    return std::unexpected(LiveWriteError::Parse{path, error.line, error.column, error.description});
  }
  if (!document->is_object()) return std::unexpected(not_an_object(path, KeyPath()));
  JsonStyle style = detect_style(remainder);
  style.bom = bom;
  return LiveDocument{std::move(*document), std::move(style)};
}

std::expected<void, LiveWriteError> apply_to(const JsonPatch& patch, const fs::path& path, JsonValue& document) {
  if (!document.is_object()) return std::unexpected(not_an_object(path, KeyPath()));
  ObjectEditor editor(path, document);
  return apply_rules(patch, editor);
}

LiveResult write_document(const fs::path& path, const JsonValue& document, const JsonStyle& style) {
  auto text = json::write_pretty(document, style.indent);
  if (!text) return std::unexpected(LiveWriteError::Io{path, text.error()});
  if (style.final_newline) *text += '\n';
  std::string bytes = style.crlf ? with_crlf(*text) : std::move(*text);
  if (style.bom) bytes.insert(0, kByteOrderMark);
  return bytes;
}

LiveResult JsonPatch::apply(const fs::path& path, LiveBytes live) const {
  auto read = read_live(path, live);
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto applied = apply_to(*this, path, read->document); !applied) return std::unexpected(applied.error());
  return write_document(path, read->document, read->style);
}

}  // namespace zenvra::patch::json_edit
