/*
 * Applies a patch to a TOML file by parsing its bytes into a document, changing that document in
 * place and printing it again. TomlPatch::apply chains these steps and returns at the first error,
 * so a half-changed document is dropped instead of printed. apply_rules decides the order of the
 * changes, and Editor supplies the table lookups and edits it asks for. to_item, to_value and
 * to_table call one another to convert nested JSON values.
 */
#include "patch/toml_keys.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zenvra::patch::toml_edit {
namespace {

namespace doc = ::zenvra::toml;

doc::Table to_table(const JsonValue& object);

// Inside arrays and inline tables every object is an inline table.
std::optional<doc::Value> to_value(const JsonValue& value) {
  if (value.is_string()) return doc::Value::string(value.get<std::string>());
  if (value.is_boolean()) return doc::Value::boolean(value.get<bool>());
  // This test must come before is_number_integer(), which holds for unsigned numbers too and would
  // read large ones as negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 9223372036854775807 still fits an integer; 9223372036854775808 becomes a float, and larger
    // numbers may lose their low digits.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return doc::Value::floating(static_cast<double>(number));
    }
    return doc::Value::integer(static_cast<std::int64_t>(number));
  }
  if (value.is_number_integer()) return doc::Value::integer(value.get<std::int64_t>());
  if (value.is_number_float()) return doc::Value::floating(value.get<double>());
  if (value.is_array()) {
    doc::Array array;
    for (const JsonValue& element : value) {
      // A dropped null moves later elements down: [1, null, 2] becomes [1, 2].
      if (auto converted = to_value(element)) array.push_back(std::move(*converted));
    }
    return doc::Value::array(std::move(array));
  }
  if (value.is_object()) return doc::inline_value(to_table(value));
  return std::nullopt;
}

doc::Table to_table(const JsonValue& object) {
  doc::Table table;
  for (const auto& [name, member] : object.items()) {
    if (auto item = to_item(member)) table.append(doc::Key(name), std::move(*item));
  }
  return table;
}

// What an assignment keeps of the item it replaces.
void carry_formatting(const doc::Item& old_item, doc::Item& new_item) {
  // Formatting passes only between items of the same kind; a table that replaces a value, or the
  // reverse, keeps what it was built with.
  if (const doc::Table* old_table = old_item.as_table()) {
    if (doc::Table* new_table = new_item.as_table()) {
      new_table->decor() = old_table->decor();
      new_table->set_position(old_table->position());
      new_table->set_header_line_end(old_table->header_line_end());
    }
    return;
  }
  if (const doc::Value* old_value = old_item.as_value()) {
    if (doc::Value* new_value = new_item.as_value()) new_value->decor() = old_value->decor();
  }
}

// The document side of the shared prune-remove-set procedure: containers are standard tables and inline
// tables; arrays of tables and all other values are not.
class Editor {
 public:
  using Handle = doc::Table*;

  Editor(const fs::path& path, Document& document) : path_(path), document_(document) {}

  // With a.b.c and no b, the result is an empty optional; with b a number, the error names a.b. An
  // empty path gives the root table.
  std::expected<std::optional<Handle>, LiveWriteError> find(const KeyPath& path) {
    Handle table = &document_.root();
    for (std::size_t i = 0; i < path.size(); ++i) {
      doc::Item* item = table->get(path.names()[i]);
      if (item == nullptr) return std::optional<Handle>();
      table = item->as_table_like();
      if (table == nullptr) return std::unexpected(not_a_table(path.prefix(i + 1)));
    }
    return std::optional<Handle>(table);
  }

  // A container created here is empty, so the steps below it are missing too. A value that is no
  // table can thus only be met before the first creation, and a failed call adds nothing.
  std::expected<Handle, LiveWriteError> open(const KeyPath& path) {
    Handle table = &document_.root();
    for (std::size_t i = 0; i < path.size(); ++i) {
      const std::string& name = path.names()[i];
      doc::Item* item = table->get(name);
      if (item == nullptr) item = &table->append(doc::Key(name), empty_container(*table));
      table = item->as_table_like();
      if (table == nullptr) return std::unexpected(not_a_table(path.prefix(i + 1)));
    }
    return table;
  }

  // Names are copied out, so the caller may move from them and erase entries without touching what
  // it is iterating over.
  std::vector<std::string> keys(Handle table) const {
    std::vector<std::string> names;
    names.reserve(table->size());
    for (const doc::TableEntry& entry : table->entries()) names.push_back(entry.key.name());
    return names;
  }

  std::expected<void, LiveWriteError> erase(Handle table, const std::vector<std::string>& names) {
    table->remove_keys(names);
    return {};
  }

  std::expected<void, LiveWriteError> assign(Handle table, const std::string& name, const JsonValue& value) {
    std::optional<doc::Item> new_item = converted(*table, value);
    doc::Item* old_item = table->get(name);
    if (!new_item) {
      // Parents that open() created for this path are not taken back when null leaves them without
      // the key.
      table->remove(name);
    } else if (old_item == nullptr) {
      table->append(doc::Key(name), std::move(*new_item));
    } else {
      // The old formatting must be read before the next line overwrites the item. Assigning into
      // the existing slot also leaves the key and its place in the table alone.
      carry_formatting(*old_item, *new_item);
      *old_item = std::move(*new_item);
    }
    return {};
  }

 private:
  // A missing step of a path: a table without a header of its own, or inside braces an inline table.
  static doc::Item empty_container(const doc::Table& parent) {
    if (parent.is_inline()) return doc::Value::inline_table(doc::Table::make_inline());
    return doc::Table::make_implicit();
  }

  // Inside braces an object has to go through to_value, because to_item would make it a standard
  // table, which an inline table cannot hold.
  static std::optional<doc::Item> converted(const doc::Table& parent, const JsonValue& value) {
    if (!parent.is_inline()) return to_item(value);
    auto inline_form = to_value(value);
    if (!inline_form) return std::nullopt;
    return doc::Item(std::move(*inline_form));
  }

  LiveWriteError not_a_table(KeyPath key) const {
    return LiveWriteError::NotContainer{path_, std::move(key), std::string(kExpectedTable)};
  }

  // Both members are borrowed, so the path and the document must outlive the editor.
  const fs::path& path_;
  Document& document_;
};

}  // namespace

std::optional<doc::Item> to_item(const JsonValue& value) {
  // Objects are handled before to_value is called, since that would turn them into inline tables.
  if (value.is_object()) return doc::Item(to_table(value));
  auto converted = to_value(value);
  if (!converted) return std::nullopt;
  return doc::Item(std::move(*converted));
}

std::expected<Document, LiveWriteError> parse(const fs::path& path, LiveBytes live) {
  if (!live) return Document{};
  auto text = decode_live_text(path, *live);
  if (!text) return std::unexpected(std::move(text.error()));
  auto document = doc::parse(*text);
  if (!document) {
    return std::unexpected(LiveWriteError::Parse{path, document.error().line, document.error().column,
                                                 std::move(document.error().description)});
  }
  // The move is explicit because *document is part of a local expected, and returning it plainly
  // would copy the whole document.
  return std::move(*document);
}

std::expected<void, LiveWriteError> apply_to(const TomlPatch& patch, const fs::path& path, Document& document) {
  Editor editor(path, document);
  return apply_rules(patch, editor);
}

LiveResult TomlPatch::apply(const fs::path& path, LiveBytes live) const {
  auto document = parse(path, live);
  if (!document) return std::unexpected(std::move(document.error()));
  if (auto applied = apply_to(*this, path, *document); !applied) return std::unexpected(std::move(applied.error()));
  return doc::print(*document);
}

}  // namespace zenvra::patch::toml_edit
