// TOML files: the lossless document is read, each secret value replaced by a string holding its
// mask (the value's own text and nothing else), each comment masked as free text, and the
// document printed again, so every other byte shows as the file has it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/toml.hpp"
#include "secrets.hpp"
#include "secrets/files.hpp"

namespace zenvra::secrets {
namespace {

// As in JSON environment lists: a table { name = "X_TOKEN", value = "…" } holds a secret value.
constexpr std::string_view kEntryName = "name";
constexpr std::string_view kEntryValue = "value";

enum class Held { Ordinary, Secret };

class Masker {
 public:
  explicit Masker(std::string_view key) : key_(key) {}

  void mask_document(toml::Document& document) {
    mask_table(document.root(), Held::Ordinary);
    document.set_trailing(mask_text(document.trailing(), key_));
  }

 private:
  // Decorations hold only white space and comments.
  void mask_comments(std::optional<std::string>& text) const {
    if (text) text = mask_text(*text, key_);
  }
  void mask_decor(toml::Decor& decor) const {
    mask_comments(decor.prefix);
    mask_comments(decor.suffix);
  }

  static bool names_a_secret_entry(const toml::Table& table) {
    const toml::Item* name = table.get(kEntryName);
    const toml::Value* value = name == nullptr ? nullptr : name->as_value();
    const std::string* text = value == nullptr ? nullptr : value->as_string();
    return text != nullptr && is_secret_name(*text);
  }

  void mask_table(toml::Table& table, Held held) {
    mask_decor(table.decor());
    std::optional<std::string> trailing = table.trailing();
    mask_comments(trailing);
    table.set_trailing(std::move(trailing));

    const bool secret_entry = names_a_secret_entry(table);
    std::vector<std::string> names;
    for (const toml::TableEntry& entry : table.entries()) names.push_back(entry.key.name());
    for (const std::string& name : names) {
      mask_decor(table.key(name)->decor());
      const bool secret =
          held == Held::Secret || is_secret_name(name) || (secret_entry && name == kEntryValue);
      mask_item(*table.get(name), secret ? Held::Secret : Held::Ordinary);
    }
  }

  void mask_item(toml::Item& item, Held held) {
    if (toml::Value* value = item.as_value()) {
      mask_value(*value, held);
    } else if (toml::Table* table = item.as_table()) {
      mask_table(*table, held);
    } else if (toml::ArrayOfTables* tables = item.as_array_of_tables()) {
      for (toml::Table& element : tables->tables()) mask_table(element, held);
    }
  }

  // The mask takes the value's place, in the value's own decoration.
  static void replace(toml::Value& value, std::string shown) {
    toml::Value masked = toml::Value::string(std::move(shown));
    masked.decor() = value.decor();
    value = std::move(masked);
  }

  void mask_value(toml::Value& value, Held held) {
    mask_decor(value.decor());
    switch (value.kind()) {
      case toml::ValueKind::String: {
        const std::string& text = *value.as_string();
        if (held == Held::Secret || reveals_key(text, key_)) replace(value, mask(text));
        break;
      }
      case toml::ValueKind::Integer:
      case toml::ValueKind::Float:
        if (held == Held::Secret) replace(value, std::string(kFixedMask));
        break;
      case toml::ValueKind::Array: {
        toml::Array& array = *value.as_array();
        for (toml::Value& element : array.values()) mask_value(element, held);
        std::optional<std::string> trailing = array.trailing();
        mask_comments(trailing);
        array.set_trailing(std::move(trailing));
        break;
      }
      case toml::ValueKind::InlineTable: mask_table(*value.as_inline_table(), held); break;
      case toml::ValueKind::Boolean:
      case toml::ValueKind::Datetime: break;
    }
  }

  std::string_view key_;
};

}  // namespace

std::optional<std::string> masked_toml(std::string_view text, std::string_view key) {
  auto document = toml::parse(text);
  if (!document) return std::nullopt;
  Masker(key).mask_document(*document);
  return toml::print(*document);
}

}  // namespace zenvra::secrets
