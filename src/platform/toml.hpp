#pragma once
// A TOML 1.0 document that keeps its text: printing a parsed document gives back the very bytes that were
// read, and an edit changes only the text of what it touches.
//
// Reading and writing
//   parse(text)                   the document, or the ParseError (offset, line, column, description)
//   print(document)               the document's text
//   inline_value(table)           a standard table turned into an inline-table value (sub-tables inline too)
//   basic_string(text)            the text as a basic string, quotes included, escaped as print writes it
//
// Model
//   Decor                         the text before and after an element; none means the context's default
//   Key                           a key's name, its text as written, and its decoration
//   Datetime                      offset or local date-time, local date, local time
//   Value                         string, integer, float, boolean, date-time, array or inline table, with the
//                                 scalar's text as written (kept until the value is replaced) and a decoration
//   Array                         values with their separators, a trailing comma and the text before "]"
//   Table                         keys in insertion order, each holding an Item; standard or inline; a standard
//                                 table has a header decoration, a header position, an implicit flag (a path
//                                 step printed without a header while it holds no plain keys) and a dotted flag
//                                 (made by dotted keys, printed within its parent's key-values)
//   ArrayOfTables                 the tables of [[name]] headers
//   Item                          what a key holds: a Value, a Table or an ArrayOfTables
//   Document                      the root table, the text after the last line, the byte-order mark, the
//                                 line break that new lines get ("\r\n" when the text's first line ends so)
//
// Removing a key-value takes with it the comment lines directly above it; comments and blank lines that a
// blank line separates from it stay where they were (they describe what is above, or the file as a whole).
//
// Printing collects the headed tables depth-first and sorts them stably by header position; a table without
// a position sorts after every table visited before it, so a new table lands after its previous sibling (and
// a table added to the root after all existing tables).
// The key-values of one body are printed in the order they were read; new ones follow them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/text.hpp"

namespace zenvra::toml {

// The layout given to elements that carry no text of their own.
namespace defaults {
inline constexpr std::string_view kKeyPrefix = "";     // before a key at the start of its line
inline constexpr std::string_view kKeySuffix = " ";    // between a key and "="
inline constexpr std::string_view kValuePrefix = " ";  // between "=" and a value
inline constexpr std::string_view kValueSuffix = "";   // after a value on its line
// A new document's line break, after a key-value or a header and as the empty line before a header that does
// not open the document; a parsed document uses the line break its text already had.
inline constexpr std::string_view kLineEnd = "\n";
inline constexpr std::string_view kTableSuffix = "";        // after "]" of a header
inline constexpr std::string_view kInlineKeyPrefix = " ";   // after "{" or ","
inline constexpr std::string_view kInlineKeySuffix = " ";   // between an inline key and "="
inline constexpr std::string_view kInlineTrailing = " ";    // before "}" of an inline table with keys
inline constexpr std::string_view kArrayFirstPrefix = "";   // before the first value of an array
inline constexpr std::string_view kArrayOtherPrefix = " ";  // before every other value of an array
inline constexpr std::string_view kArraySuffix = "";        // after an array value, before "," or "]"
}  // namespace defaults

// Guard against stack exhaustion: tables and arrays nest at most this deep; a scalar may sit in the deepest.
inline constexpr std::size_t kMaxNesting = 128;

using ParseError = text::ParseError;

struct Decor {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
};

class Key {
 public:
  explicit Key(std::string name);           // written in its default form
  Key(std::string name, std::string repr);  // `repr` is the key as written (bare, basic or literal)

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::optional<std::string>& repr() const { return repr_; }
  [[nodiscard]] std::string text() const;  // repr, or the bare form, or a basic string
  // In a key-value: prefix = the text before the key (comments, blank lines, indentation),
  // suffix = the whitespace between the key and "=".
  [[nodiscard]] Decor& decor() { return decor_; }
  [[nodiscard]] const Decor& decor() const { return decor_; }

 private:
  std::string name_;
  std::optional<std::string> repr_;
  Decor decor_;
};

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int fraction_digits = 0;  // digits written after the point (0: none)
};

struct Offset {
  int minutes = 0;  // east of UTC
  bool z = false;   // written as "Z"
};

struct Datetime {
  std::optional<Date> date;
  std::optional<Time> time;
  std::optional<Offset> offset;
};

enum class ValueKind { String, Integer, Float, Boolean, Datetime, Array, InlineTable };

class Value;
class Item;
struct TableEntry;

class Array {
 public:
  Array();
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] std::span<const Value> values() const;
  [[nodiscard]] std::span<Value> values();
  void push_back(Value value);

  // The text after the last comma (or inside an empty array), before "]".
  [[nodiscard]] const std::optional<std::string>& trailing() const { return trailing_; }
  void set_trailing(std::optional<std::string> text) { trailing_ = std::move(text); }
  [[nodiscard]] bool trailing_comma() const { return trailing_comma_; }
  void set_trailing_comma(bool present) { trailing_comma_ = present; }

 private:
  std::vector<Value> values_;
  std::optional<std::string> trailing_;
  bool trailing_comma_ = false;
};

// How one key-value is laid out within its body (a table's lines or an inline table's braces).
struct EntryLayout {
  std::optional<std::size_t> position;       // order among the key-values of its body; none: after them
  std::optional<std::string> dotted_prefix;  // the text before the key of a dotted key ("a . b .")
  std::optional<std::string> line_end;       // "\n", "\r\n", or "" at the end of the text; none: the document's
};

// Comments and blank lines that stay at the place of a removed key-value.
struct Remnant {
  std::size_t position;  // the removed key-value's place among the key-values of its body
  std::string text;      // whole lines
};

class Table {
 public:
  Table();  // a standard table, printed with a header
  Table(const Table&);
  Table(Table&&) noexcept;
  Table& operator=(const Table&);
  Table& operator=(Table&&) noexcept;
  ~Table();

  [[nodiscard]] static Table make_inline();
  [[nodiscard]] static Table make_implicit();  // a path step without a header of its own

  [[nodiscard]] bool is_inline() const { return inline_; }
  [[nodiscard]] bool is_implicit() const { return implicit_; }
  void set_implicit(bool implicit) { implicit_ = implicit; }
  [[nodiscard]] bool is_dotted() const { return dotted_; }
  void set_dotted(bool dotted) { dotted_ = dotted; }

  // Standard tables: the header's place among the headers, and its text.
  [[nodiscard]] std::optional<std::size_t> position() const { return position_; }
  void set_position(std::optional<std::size_t> position) { position_ = position; }
  // prefix = the text before the header line, suffix = the text after "]" on that line.
  [[nodiscard]] Decor& decor() { return decor_; }
  [[nodiscard]] const Decor& decor() const { return decor_; }
  // The text between the brackets as written; none: the path of keys.
  [[nodiscard]] const std::optional<std::string>& header_repr() const { return header_repr_; }
  void set_header_repr(std::optional<std::string> text) { header_repr_ = std::move(text); }
  [[nodiscard]] const std::optional<std::string>& header_line_end() const { return header_line_end_; }
  void set_header_line_end(std::optional<std::string> text) { header_line_end_ = std::move(text); }

  // Inline tables: the text before "}", after the last key-value (or inside an empty table).
  [[nodiscard]] const std::optional<std::string>& trailing() const { return trailing_; }
  void set_trailing(std::optional<std::string> text) { trailing_ = std::move(text); }

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] bool contains(std::string_view name) const;
  [[nodiscard]] const Item* get(std::string_view name) const;
  [[nodiscard]] Item* get(std::string_view name);
  [[nodiscard]] const Key* key(std::string_view name) const;
  [[nodiscard]] Key* key(std::string_view name);
  [[nodiscard]] const EntryLayout* layout(std::string_view name) const;
  [[nodiscard]] std::span<const TableEntry> entries() const;

  // Adds a key that the table does not hold yet at its end; the caller checks `contains` first.
  Item& append(Key key, Item item, EntryLayout layout = {});
  // Removes a key and its whole item; false when the table has no such key.
  bool remove(std::string_view name);
  // Removes every key of `names` that the table holds, in one pass; gives how many went.
  std::size_t remove_keys(std::span<const std::string> names);
  // What removed key-values left behind in this body: the text above each that was not attached to it.
  [[nodiscard]] std::span<const Remnant> remnants() const { return remnants_; }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view name) const;
  void reindex_from(std::size_t first);
  void keep_detached_text(const TableEntry& removed);

  std::vector<TableEntry> entries_;
  std::vector<Remnant> remnants_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
  bool inline_ = false;
  bool implicit_ = false;
  bool dotted_ = false;
  std::optional<std::size_t> position_;
  Decor decor_;
  std::optional<std::string> header_repr_;
  std::optional<std::string> header_line_end_;
  std::optional<std::string> trailing_;
};

class Value {
 public:
  [[nodiscard]] static Value string(std::string text);
  [[nodiscard]] static Value integer(std::int64_t number);
  [[nodiscard]] static Value floating(double number);
  [[nodiscard]] static Value boolean(bool flag);
  [[nodiscard]] static Value datetime(Datetime moment);
  [[nodiscard]] static Value array(Array values);
  [[nodiscard]] static Value inline_table(Table table);  // the table must be inline

  [[nodiscard]] ValueKind kind() const;
  [[nodiscard]] const std::string* as_string() const;
  [[nodiscard]] std::optional<std::int64_t> as_integer() const;
  [[nodiscard]] std::optional<double> as_float() const;
  [[nodiscard]] std::optional<bool> as_bool() const;
  [[nodiscard]] const Datetime* as_datetime() const;
  [[nodiscard]] const Array* as_array() const;
  [[nodiscard]] Array* as_array();
  [[nodiscard]] const Table* as_inline_table() const;
  [[nodiscard]] Table* as_inline_table();

  // The scalar as written; none for a new value, and always none for arrays and inline tables.
  [[nodiscard]] const std::optional<std::string>& repr() const { return repr_; }
  // For readers only: `text` must read back as this very value.
  void set_repr_unchecked(std::string text) { repr_ = std::move(text); }
  // After "=": prefix = whitespace before the value, suffix = whitespace and comment after it on its line.
  // In an array: the text before the value and before the following "," or "]".
  [[nodiscard]] Decor& decor() { return decor_; }
  [[nodiscard]] const Decor& decor() const { return decor_; }

 private:
  using Data = std::variant<std::string, std::int64_t, double, bool, Datetime, Array, Table>;
  explicit Value(Data data);

  Data data_;
  std::optional<std::string> repr_;
  Decor decor_;
};

class ArrayOfTables {
 public:
  [[nodiscard]] std::size_t size() const { return tables_.size(); }
  [[nodiscard]] std::span<const Table> tables() const { return tables_; }
  [[nodiscard]] std::span<Table> tables() { return tables_; }
  Table& push_back(Table table);

 private:
  std::vector<Table> tables_;
};

class Item {
 public:
  Item(Value value);          // NOLINT(google-explicit-constructor): an item is any of the three
  Item(Table table);          // NOLINT(google-explicit-constructor)
  Item(ArrayOfTables array);  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool is_value() const { return std::holds_alternative<Value>(data_); }
  [[nodiscard]] bool is_table() const { return std::holds_alternative<Table>(data_); }
  [[nodiscard]] bool is_array_of_tables() const { return std::holds_alternative<ArrayOfTables>(data_); }
  [[nodiscard]] const Value* as_value() const { return std::get_if<Value>(&data_); }
  [[nodiscard]] Value* as_value() { return std::get_if<Value>(&data_); }
  [[nodiscard]] const Table* as_table() const { return std::get_if<Table>(&data_); }
  [[nodiscard]] Table* as_table() { return std::get_if<Table>(&data_); }
  [[nodiscard]] const ArrayOfTables* as_array_of_tables() const { return std::get_if<ArrayOfTables>(&data_); }
  [[nodiscard]] ArrayOfTables* as_array_of_tables() { return std::get_if<ArrayOfTables>(&data_); }
  // A standard table or an inline-table value: what holds keys.
  [[nodiscard]] const Table* as_table_like() const;
  [[nodiscard]] Table* as_table_like();

 private:
  std::variant<Value, Table, ArrayOfTables> data_;
};

struct TableEntry {
  Key key;
  Item item;
  EntryLayout layout;
};

class Document {
 public:
  [[nodiscard]] Table& root() { return root_; }
  [[nodiscard]] const Table& root() const { return root_; }
  // Whitespace and comments after the last key-value or header line.
  [[nodiscard]] const std::string& trailing() const { return trailing_; }
  void set_trailing(std::string text) { trailing_ = std::move(text); }
  [[nodiscard]] bool bom() const { return bom_; }
  void set_bom(bool present) { bom_ = present; }
  // The line break of lines and headers that carry none of their own.
  [[nodiscard]] const std::string& line_break() const { return line_break_; }
  void set_line_break(std::string text) { line_break_ = std::move(text); }

 private:
  Table root_;
  std::string trailing_;
  bool bom_ = false;
  std::string line_break_ = std::string(defaults::kLineEnd);
};

[[nodiscard]] std::expected<Document, ParseError> parse(std::string_view text);
[[nodiscard]] std::string print(const Document& document);
[[nodiscard]] Value inline_value(Table table);
[[nodiscard]] std::string basic_string(std::string_view text);

}  // namespace zenvra::toml
