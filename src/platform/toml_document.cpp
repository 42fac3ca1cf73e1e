// The document model: keys, values, tables and their bookkeeping.

#include <algorithm>
#include <utility>

#include "platform/toml.hpp"

namespace zenvra::toml {

Key::Key(std::string name) : name_(std::move(name)) {}

Key::Key(std::string name, std::string repr) : name_(std::move(name)), repr_(std::move(repr)) {}

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The lines of a key's prefix up to and including its last blank line: what a blank line separates from the
// key. Blank lines alone are not kept: they went with the key-value they set apart.
std::string_view detached_text(std::string_view prefix) {
  std::size_t detached_end = 0;
  std::size_t line_start = 0;
  for (std::size_t line_end = prefix.find('\n'); line_end != std::string_view::npos;
       line_end = prefix.find('\n', line_start)) {
    if (is_blank(prefix.substr(line_start, line_end - line_start))) detached_end = line_end + 1;
    line_start = line_end + 1;
  }
  const std::string_view detached = prefix.substr(0, detached_end);
  return detached.find('#') == std::string_view::npos ? std::string_view() : detached;
}

}  // namespace

namespace detail {
std::string quote_basic_string(std::string_view text);  // toml_print.cpp
}

std::string Key::text() const {
  if (repr_) return *repr_;
  if (!name_.empty() && std::ranges::all_of(name_, is_bare_key_char)) return name_;
  return detail::quote_basic_string(name_);
}

Array::Array() = default;
Array::Array(const Array&) = default;
Array::Array(Array&&) noexcept = default;
Array& Array::operator=(const Array&) = default;
Array& Array::operator=(Array&&) noexcept = default;
Array::~Array() = default;

std::size_t Array::size() const { return values_.size(); }
bool Array::empty() const { return values_.empty(); }
std::span<const Value> Array::values() const { return values_; }
std::span<Value> Array::values() { return values_; }
void Array::push_back(Value value) { values_.push_back(std::move(value)); }

Table::Table() = default;
Table::Table(const Table&) = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(const Table&) = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

Table Table::make_inline() {
  Table table;
  table.inline_ = true;
  return table;
}

Table Table::make_implicit() {
  Table table;
  table.implicit_ = true;
  return table;
}

std::size_t Table::size() const { return entries_.size(); }
bool Table::empty() const { return entries_.empty(); }
bool Table::contains(std::string_view name) const { return index_of(name).has_value(); }

std::optional<std::size_t> Table::index_of(std::string_view name) const {
  const auto found = index_.find(name);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

const Item* Table::get(std::string_view name) const {
  const auto index = index_of(name);
  return index ? &entries_[*index].item : nullptr;
}

Item* Table::get(std::string_view name) {
  const auto index = index_of(name);
  return index ? &entries_[*index].item : nullptr;
}

const Key* Table::key(std::string_view name) const {
  const auto index = index_of(name);
  return index ? &entries_[*index].key : nullptr;
}

Key* Table::key(std::string_view name) {
  const auto index = index_of(name);
  return index ? &entries_[*index].key : nullptr;
}

const EntryLayout* Table::layout(std::string_view name) const {
  const auto index = index_of(name);
  return index ? &entries_[*index].layout : nullptr;
}

std::span<const TableEntry> Table::entries() const { return entries_; }

Item& Table::append(Key key, Item item, EntryLayout layout) {
  index_.emplace(key.name(), entries_.size());
  entries_.push_back(TableEntry{std::move(key), std::move(item), std::move(layout)});
  return entries_.back().item;
}

bool Table::remove(std::string_view name) {
  const auto index = index_of(name);
  if (!index) return false;
  keep_detached_text(entries_[*index]);
  index_.erase(index_.find(name));
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*index));
  reindex_from(*index);
  return true;
}

std::size_t Table::remove_keys(std::span<const std::string> names) {
  std::optional<std::size_t> first_gone;
  for (const std::string& name : names) {
    const auto found = index_.find(name);
    if (found == index_.end()) continue;
    keep_detached_text(entries_[found->second]);
    first_gone = std::min(first_gone.value_or(found->second), found->second);
    index_.erase(found);
  }
  if (!first_gone) return 0;
  // The entries still indexed are the ones kept; erase_if keeps their order.
  const std::size_t gone =
      std::erase_if(entries_, [this](const TableEntry& entry) { return !index_.contains(entry.key.name()); });
  reindex_from(*first_gone);
  return gone;
}

void Table::keep_detached_text(const TableEntry& removed) {
  // Braces hold no line breaks, so only a body of lines (a standard or a dotted-key table) keeps remnants.
  if ((inline_ && !dotted_) || !removed.item.is_value() || !removed.layout.position) return;
  const std::optional<std::string>& prefix = removed.key.decor().prefix;
  if (!prefix) return;
  const std::string_view detached = detached_text(*prefix);
  if (!detached.empty()) remnants_.push_back(Remnant{*removed.layout.position, std::string(detached)});
}

// Entries from `first` on have moved.
void Table::reindex_from(std::size_t first) {
  for (std::size_t i = first; i < entries_.size(); ++i) index_[entries_[i].key.name()] = i;
}

Value::Value(Data data) : data_(std::move(data)) {}

Value Value::string(std::string text) { return Value(Data(std::in_place_type<std::string>, std::move(text))); }
Value Value::integer(std::int64_t number) { return Value(Data(std::in_place_type<std::int64_t>, number)); }
Value Value::floating(double number) { return Value(Data(std::in_place_type<double>, number)); }
Value Value::boolean(bool flag) { return Value(Data(std::in_place_type<bool>, flag)); }
Value Value::datetime(Datetime moment) { return Value(Data(std::in_place_type<Datetime>, moment)); }
Value Value::array(Array values) { return Value(Data(std::in_place_type<Array>, std::move(values))); }
Value Value::inline_table(Table table) { return Value(Data(std::in_place_type<Table>, std::move(table))); }

ValueKind Value::kind() const {
  static constexpr ValueKind kKinds[] = {ValueKind::String,     ValueKind::Integer,  ValueKind::Float,
                                         ValueKind::Boolean,    ValueKind::Datetime, ValueKind::Array,
                                         ValueKind::InlineTable};
  return kKinds[data_.index()];
}

const std::string* Value::as_string() const { return std::get_if<std::string>(&data_); }

std::optional<std::int64_t> Value::as_integer() const {
  if (const auto* number = std::get_if<std::int64_t>(&data_)) return *number;
  return std::nullopt;
}

std::optional<double> Value::as_float() const {
  if (const auto* number = std::get_if<double>(&data_)) return *number;
  return std::nullopt;
}

std::optional<bool> Value::as_bool() const {
  if (const auto* flag = std::get_if<bool>(&data_)) return *flag;
  return std::nullopt;
}

const Datetime* Value::as_datetime() const { return std::get_if<Datetime>(&data_); }
const Array* Value::as_array() const { return std::get_if<Array>(&data_); }
Array* Value::as_array() { return std::get_if<Array>(&data_); }
const Table* Value::as_inline_table() const { return std::get_if<Table>(&data_); }
Table* Value::as_inline_table() { return std::get_if<Table>(&data_); }

Table& ArrayOfTables::push_back(Table table) {
  tables_.push_back(std::move(table));
  return tables_.back();
}

Item::Item(Value value) : data_(std::move(value)) {}
Item::Item(Table table) : data_(std::move(table)) {}
Item::Item(ArrayOfTables array) : data_(std::move(array)) {}

const Table* Item::as_table_like() const {
  if (const auto* table = as_table()) return table;
  if (const auto* value = as_value()) return value->as_inline_table();
  return nullptr;
}

Table* Item::as_table_like() {
  if (auto* table = as_table()) return table;
  if (auto* value = as_value()) return value->as_inline_table();
  return nullptr;
}

namespace {

Value inline_from_item(const Item& item);

Table inline_from_table(const Table& table) {
  Table result = Table::make_inline();
  for (const TableEntry& entry : table.entries()) {
    // Dotted layout belongs to the body the table came from; inside braces each key stands alone.
    Key key = entry.key.repr() ? Key(entry.key.name(), *entry.key.repr()) : Key(entry.key.name());
    result.append(std::move(key), inline_from_item(entry.item));
  }
  return result;
}

Value inline_from_item(const Item& item) {
  if (const Value* value = item.as_value()) {
    Value copy = *value;
    copy.decor() = {};
    return copy;
  }
  if (const Table* table = item.as_table()) return Value::inline_table(inline_from_table(*table));
  Array array;
  for (const Table& table : item.as_array_of_tables()->tables()) {
    array.push_back(Value::inline_table(inline_from_table(table)));
  }
  return Value::array(std::move(array));
}

}  // namespace

Value inline_value(Table table) { return Value::inline_table(inline_from_table(table)); }

}  // namespace zenvra::toml
