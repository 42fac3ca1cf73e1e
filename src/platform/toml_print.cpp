// Writing a document back as text: what was read comes out as it was read, new parts get the default layout.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/toml.hpp"
#include "platform/text.hpp"

namespace zenvra::toml {

namespace detail {

std::string quote_basic_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace detail

namespace {


void append_padded(std::string& out, long number, std::size_t width) {
  const std::string digits = std::to_string(number);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string float_text(double number) {
  if (std::isnan(number)) return std::signbit(number) ? "-nan" : "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  std::string text(buffer, result.ptr);
  // TOML needs a point or an exponent to read a float back as a float.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string datetime_text(const Datetime& moment) {
  std::string out;
  if (moment.date) {
    append_padded(out, moment.date->year, 4);
    out += '-';
    append_padded(out, moment.date->month, 2);
    out += '-';
    append_padded(out, moment.date->day, 2);
  }
  if (moment.date && moment.time) out += 'T';
  if (moment.time) {
    const Time& time = *moment.time;
    append_padded(out, time.hour, 2);
    out += ':';
    append_padded(out, time.minute, 2);
    out += ':';
    append_padded(out, time.second, 2);
    std::string fraction;
    append_padded(fraction, time.nanosecond, 9);
    if (time.fraction_digits > 0) {
      fraction.resize(static_cast<std::size_t>(time.fraction_digits), '0');
    } else {
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    if (!fraction.empty()) out += '.' + fraction;
  }
  if (moment.offset) {
    if (moment.offset->z) {
      out += 'Z';
    } else {
      const int minutes = moment.offset->minutes;
      out += minutes < 0 ? '-' : '+';
      append_padded(out, std::abs(minutes) / 60, 2);
      out += ':';
      append_padded(out, std::abs(minutes) % 60, 2);
    }
  }
  return out;
}

// A key-value of a body, with the dotted tables between the body's table and the key; or the text that a
// removed key-value left at its place.
struct Leaf {
  const TableEntry* entry;
  std::vector<const Key*> path;
  std::size_t sequence;  // place in the walk of the tree
  const Remnant* remnant = nullptr;

  [[nodiscard]] std::size_t position() const {
    if (remnant != nullptr) return remnant->position;
    return entry->layout.position.value_or(std::numeric_limits<std::size_t>::max());
  }
};

// Tables made by dotted keys live inside the body of the nearest table above them that is not dotted.
const Table* dotted_table(const Item& item) {
  const Table* table = item.as_table_like();
  return table != nullptr && table->is_dotted() ? table : nullptr;
}

void gather_leaves(const Table& table, std::vector<const Key*>& path, std::vector<Leaf>& out) {
  for (const Remnant& remnant : table.remnants()) out.push_back(Leaf{nullptr, {}, out.size(), &remnant});
  for (const TableEntry& entry : table.entries()) {
    if (const Table* dotted = dotted_table(entry.item)) {
      path.push_back(&entry.key);
      gather_leaves(*dotted, path, out);
      path.pop_back();
    } else if (entry.item.is_value()) {
      out.push_back(Leaf{&entry, path, out.size(), nullptr});
    }
  }
}

// The key-values of a body in the order they were read; new ones follow, in the order of the tree.
std::vector<Leaf> body_of(const Table& table) {
  std::vector<Leaf> leaves;
  std::vector<const Key*> path;
  gather_leaves(table, path, leaves);
  // Ties (new key-values) keep the order of the tree.
  std::ranges::sort(leaves, std::less<>(), [](const Leaf& leaf) { return std::pair(leaf.position(), leaf.sequence); });
  return leaves;
}

bool has_body(const Table& table) {
  for (const TableEntry& entry : table.entries()) {
    if (const Table* dotted = dotted_table(entry.item)) {
      if (has_body(*dotted)) return true;
    } else if (entry.item.is_value()) {
      return true;
    }
  }
  return false;
}

struct Headed {
  const Table* table;
  std::vector<const Key*> path;
  bool array;
  std::size_t order;     // its own header position, or the highest one among the tables visited before it
  std::size_t sequence;  // place in the walk of the tree
};

class Printer {
 public:
  explicit Printer(const Document& document) : document_(document) {}

  std::string run() {
    if (document_.bom()) out_ += text::kByteOrderMark;
    text_start_ = out_.size();
    std::vector<Headed> tables;
    std::vector<const Key*> path;
    std::size_t highest_position = 0;
    collect_tables(document_.root(), path, highest_position, tables);
    std::ranges::sort(tables, std::less<>(),
                      [](const Headed& headed) { return std::pair(headed.order, headed.sequence); });
    write_body(document_.root());
    for (const Headed& headed : tables) {
      write_header(headed);
      write_body(*headed.table);
    }
    out_ += document_.trailing();
    return std::move(out_);
  }

 private:
  // A table without a position sorts right after every table that precedes it in the walk: after its
  // previous siblings and their sub-tables, and for a table added to the root, after all existing tables.
  static void collect_tables(const Table& table, std::vector<const Key*>& path, std::size_t& highest_position,
                             std::vector<Headed>& out) {
    for (const TableEntry& entry : table.entries()) {
      path.push_back(&entry.key);
      if (const Table* child = entry.item.as_table()) {
        const std::size_t order = child->position().value_or(highest_position);
        highest_position = std::max(highest_position, order);
        const bool headed = !child->is_dotted() && !(child->is_implicit() && !has_body(*child));
        if (headed) out.push_back(Headed{child, path, false, order, out.size()});
        collect_tables(*child, path, highest_position, out);
      } else if (const ArrayOfTables* array = entry.item.as_array_of_tables()) {
        for (const Table& element : array->tables()) {
          // The sub-tables of an element belong between its header and the next element's, so the tables
          // visited before the element do not push new ones beyond that.
          std::size_t element_highest = element.position().value_or(highest_position);
          out.push_back(Headed{&element, path, true, element_highest, out.size()});
          collect_tables(element, path, element_highest, out);
          highest_position = std::max(highest_position, element_highest);
        }
      }
      path.pop_back();
    }
  }

  // Whatever follows starts on a line of its own, also after a last line that had no line break.
  void start_line() {
    if (out_.size() > text_start_ && out_.back() != '\n') out_ += document_.line_break();
  }

  static std::string joined_path(const std::vector<const Key*>& path) {
    std::string text;
    for (const Key* key : path) {
      if (!text.empty()) text += '.';
      text += key->text();
    }
    return text;
  }

  void write_header(const Headed& headed) {
    const Table& table = *headed.table;
    start_line();
    if (table.decor().prefix) {
      out_ += *table.decor().prefix;
    } else if (out_.size() > text_start_) {
      // The empty line that sets a new table apart, in the file's own line break.
      out_ += document_.line_break();
    }
    out_ += headed.array ? "[[" : "[";
    out_ += table.header_repr() ? *table.header_repr() : joined_path(headed.path);
    out_ += headed.array ? "]]" : "]";
    out_ += table.decor().suffix.value_or(std::string(defaults::kTableSuffix));
    out_ += table.header_line_end().value_or(document_.line_break());
  }

  void write_key(const Leaf& leaf) {
    if (leaf.entry->layout.dotted_prefix) {
      out_ += *leaf.entry->layout.dotted_prefix;
    } else {
      for (const Key* key : leaf.path) {
        out_ += key->text();
        out_ += '.';
      }
    }
    out_ += leaf.entry->key.text();
  }

  void write_body(const Table& table) {
    for (const Leaf& leaf : body_of(table)) {
      if (leaf.remnant != nullptr) {
        start_line();
        out_ += leaf.remnant->text;
        continue;
      }
      const Key& key = leaf.entry->key;
      const Value& value = *leaf.entry->item.as_value();
      start_line();
      out_ += key.decor().prefix.value_or(std::string(defaults::kKeyPrefix));
      write_key(leaf);
      out_ += key.decor().suffix.value_or(std::string(defaults::kKeySuffix));
      out_ += '=';
      out_ += value.decor().prefix.value_or(std::string(defaults::kValuePrefix));
      write_value(value);
      out_ += value.decor().suffix.value_or(std::string(defaults::kValueSuffix));
      out_ += leaf.entry->layout.line_end.value_or(document_.line_break());
    }
  }

  void write_value(const Value& value) {
    switch (value.kind()) {
      case ValueKind::Array: write_array(*value.as_array()); return;
      case ValueKind::InlineTable: write_inline_table(*value.as_inline_table()); return;
      default: break;
    }
    if (value.repr()) {
      out_ += *value.repr();
      return;
    }
    switch (value.kind()) {
      case ValueKind::String: out_ += detail::quote_basic_string(*value.as_string()); return;
      case ValueKind::Integer: out_ += std::to_string(*value.as_integer()); return;
      case ValueKind::Float: out_ += float_text(*value.as_float()); return;
      case ValueKind::Boolean: out_ += *value.as_bool() ? "true" : "false"; return;
      case ValueKind::Datetime: out_ += datetime_text(*value.as_datetime()); return;
      default: return;
    }
  }

  void write_array(const Array& array) {
    out_ += '[';
    const auto values = array.values();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ',';
      const std::string_view default_prefix = i == 0 ? defaults::kArrayFirstPrefix : defaults::kArrayOtherPrefix;
      out_ += values[i].decor().prefix.value_or(std::string(default_prefix));
      write_value(values[i]);
      out_ += values[i].decor().suffix.value_or(std::string(defaults::kArraySuffix));
    }
    if (array.trailing_comma() && !values.empty()) out_ += ',';
    out_ += array.trailing().value_or(std::string());
    out_ += ']';
  }

  void write_inline_table(const Table& table) {
    out_ += '{';
    const std::vector<Leaf> leaves = body_of(table);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const Key& key = leaves[i].entry->key;
      const Value& value = *leaves[i].entry->item.as_value();
      if (i > 0) out_ += ',';
      out_ += key.decor().prefix.value_or(std::string(defaults::kInlineKeyPrefix));
      write_key(leaves[i]);
      out_ += key.decor().suffix.value_or(std::string(defaults::kInlineKeySuffix));
      out_ += '=';
      out_ += value.decor().prefix.value_or(std::string(defaults::kValuePrefix));
      write_value(value);
      out_ += value.decor().suffix.value_or(std::string(defaults::kValueSuffix));
    }
    out_ += table.trailing().value_or(std::string(leaves.empty() ? "" : defaults::kInlineTrailing));
    out_ += '}';
  }

  const Document& document_;
  std::string out_;
  std::size_t text_start_ = 0;
};

}  // namespace

std::string print(const Document& document) { return Printer(document).run(); }

std::string basic_string(std::string_view text) { return detail::quote_basic_string(text); }

}  // namespace zenvra::toml
