// The TOML document: what it reads, what it refuses and where, how edits are printed, and the round trip over
// generated documents (with toml++ as an independent judge of what is valid).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wshadow"
// toml++ asserts on some valid inputs in debug builds; as a judge only its verdict matters.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>
#pragma GCC diagnostic pop

#include "platform/toml.hpp"

namespace zenvra::toml {
namespace {

// A refusal is recorded as a failure and an empty document is returned, so the error is read only
// when there is one. Tests that go on to look up keys rely on their text being valid.
Document parsed(std::string_view text) {
  auto document = parse(text);
  EXPECT_TRUE(document.has_value()) << "offset " << document.error().offset << ": " << document.error().description;
  return document ? std::move(*document) : Document{};
}

// Only the verdict of toml++ is used and its tree is dropped. A parse_error means refusal; another
// kind of exception would leave this function and fail the test.
bool oracle_accepts(std::string_view text) {
  try {
    (void)::toml::parse(text);
    return true;
  } catch (const ::toml::parse_error&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Round trip of hand-picked layouts

TEST(TomlRoundTrip, PrintsEveryLayoutBackByteForByte) {
  // The samples mix layouts that a printer could easily normalise away: byte order marks, both
  // line endings, spaces around dots, tables reopened out of order, trailing commas and a last
  // line without a line break.
  const std::vector<std::string> documents = {
      "",
      "\n\n",
      "  \t\n",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF# only a comment",
      "a = 1",
      "a = 1\r\nb = 2\r\n",
      "a=1 # tail\r\n\r\n# lead\r\n[t] # header note\r\nx\t=\t'y'",
      "\xEF\xBB\xBF  key  =  \"value\"   # comment \xC3\xA9\n",
      "a . b . c = 1\nx = 2\na . b . d = 3\n",
      "[a.b.c]\nz = 1\n[a]\nb.d = 2\n[a.b.e]\nw = 3\n",
      "[x.y.z]\n[x]\n[x.y]\n",
      "[[fruit]]\nname = 1\n[fruit.physical]\ncolor = 2\n[[fruit]]\nname = 3\n  [[fruit.variety]]\n  n = 4\n",
      "[ spaced . 'header' . \"quoted\" ]  # c\n\tk = 1\n",
      "[[ aot ]]\n[[ aot ]]\n",
      "arr = [ 1 , 2 , ]\nempty = [ ]\nnested = [[1, 2], [\"a\", 'b'],]\n",
      "arr = [\n  1, # one\n  # between\n  2 # two\n  ,\n]\n",
      "inline = { a = 1, b.c = 2, a2 = { x = [] }, b.d = 3 }\nempty = {   }\n",
      "s = \"\"\"\r\nline\\\r\n   more\"\"\"\"\"\nl = '''\n'quoted' ''''\n",
      "dt = 1979-05-27 07:32:00.999999-07:00\nld = 1979-05-27\nlt = 07:32:00\nldt = 1979-05-27t07:32:00\n",
      "n = [0xdead_beef, 0o7_7, 0b1_0, +1_000, -0, 1e1_0, -inf, nan, 6.626e-34, +0.0]\n",
      "[a]\n[b]\n[a.c]\n",
      "# header\n\n[t]\n\n\n# trailing\n\n",
      "x = 1\n   ",
      "\"\" = 1\n' ' .a = 2\n",
  };
  for (const std::string& text : documents) {
    EXPECT_EQ(print(parsed(text)), text) << text;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Values as read

TEST(TomlValues, ReadsScalarsWithTheirMeaning) {
  // The C++ literals are escaped once more than the TOML they hold, so \\t reaches the reader as a
  // backslash and a t, which it must decode itself.
  const Document document = parsed(
      "s = \"a\\tb\\u00e9\\U0001F600\"\n"
      "l = 'C:\\path'\n"
      "m = \"\"\"\nfirst\\\n    second\"\"\"\n"
      "i = -9_223_372_036_854_775_808\n"
      "h = 0xff\n"
      "f = 1.5e3\n"
      "b = false\n"
      "d = 2024-02-29T23:59:60.5+05:30\n"
      "t = 07:08:09\n");
  const Table& root = document.root();
  // The two Unicode escapes come out as UTF-8, the first as two bytes and the second as four.
  EXPECT_EQ(*root.get("s")->as_value()->as_string(), "a\tb\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(*root.get("l")->as_value()->as_string(), "C:\\path");
  // The line break right after the opening quotes is dropped, and the backslash at the line end
  // swallows the break and the indentation, which joins the two words.
  EXPECT_EQ(*root.get("m")->as_value()->as_string(), "firstsecond");
  // The magnitude of this number is one more than INT64_MAX, so a reader that parsed the digits as
  // a positive int64 and then negated them would overflow.
  EXPECT_EQ(root.get("i")->as_value()->as_integer(), INT64_MIN);
  EXPECT_EQ(root.get("h")->as_value()->as_integer(), 255);
  EXPECT_EQ(root.get("f")->as_value()->as_float(), 1500.0);
  EXPECT_EQ(root.get("b")->as_value()->as_bool(), false);
  const Datetime& moment = *root.get("d")->as_value()->as_datetime();
  EXPECT_EQ(moment.date->day, 29);
  // Second 60 is accepted as a leap second.
  EXPECT_EQ(moment.time->second, 60);
  EXPECT_EQ(moment.time->nanosecond, 500'000'000u);
  // The offset is held in minutes: +05:30 is 5 * 60 + 30 = 330.
  EXPECT_EQ(moment.offset->minutes, 330);
  const Datetime& time = *root.get("t")->as_value()->as_datetime();
  EXPECT_FALSE(time.date.has_value());
  EXPECT_FALSE(time.offset.has_value());
  EXPECT_EQ(time.time->minute, 8);
}

TEST(TomlValues, ReadsTheStructureOfTables) {
  const Document document = parsed("a.b = 1\n[t.u]\nx = {y.z = 2}\n[[r]]\n[[r]]\nk = 3\n");
  const Table& root = document.root();
  const Table& a = *root.get("a")->as_table();
  // The table a exists only through the dotted key a.b, and is marked so that later keys can be
  // printed in the same form.
  EXPECT_TRUE(a.is_dotted());
  const Table& t = *root.get("t")->as_table();
  // No header names t itself; [t.u] brings it into being, so it is implicit and has no position,
  // while u has one.
  EXPECT_TRUE(t.is_implicit());
  EXPECT_FALSE(t.position().has_value());
  const Table& u = *t.get("u")->as_table();
  EXPECT_FALSE(u.is_implicit());
  EXPECT_TRUE(u.position().has_value());
  const Table& x = *u.get("x")->as_value()->as_inline_table();
  EXPECT_TRUE(x.is_inline());
  EXPECT_EQ(x.get("y")->as_table_like()->get("z")->as_value()->as_integer(), 2);
  const ArrayOfTables& r = *root.get("r")->as_array_of_tables();
  ASSERT_EQ(r.size(), 2u);
  // Each [[r]] header starts a new element, so the first stays empty and k belongs to the second.
  EXPECT_TRUE(r.tables()[0].empty());
  EXPECT_EQ(r.tables()[1].get("k")->as_value()->as_integer(), 3);
}

// ---------------------------------------------------------------------------------------------------------------
// Refusals, with where they start

struct Refusal {
  std::string text;
  // Counted in bytes from 0. In the first case the line "a = 1" and its break take up bytes 0 to
  // 5, so the repeated key starts at 6.
  std::size_t offset;
  std::string description;
};

TEST(TomlErrors, RefusesInvalidDocumentsAtTheFaultWithAShortDescription) {
  // Offsets point at the smallest faulty part: in "a = 2023-02-29" the value starts at 4 and its
  // day at 12. An unterminated string is reported at its opening quote, and a bad escape at its
  // backslash.
  const std::vector<Refusal> cases = {
      {"a = 1\na = 2\n", 6, "duplicate key"},
      {"[t]\n[t]\n", 5, "table is defined more than once"},
      {"[t]\nx.y = 1\n[t.x]\n", 15, "table is defined more than once"},
      {"[a.b]\n[a]\nb.c = 1\n", 10, "table is already defined"},
      {"a = {b = 1}\na.c = 2\n", 12, "inline table cannot be extended"},
      {"a = {b = 1}\n[a.c]\n", 13, "key holds a value, not a table"},
      {"a = []\n[[a]]\n", 9, "key is not an array of tables"},
      {"[[a]]\n[a]\n", 7, "table is defined more than once"},
      {"[[a]]\nb = 1\n[a]\nc.d = 1\n", 13, "table is defined more than once"},
      {"a = \"x\ny\"\n", 4, "unterminated string"},
      {"a = \"\\q\"\n", 5, "invalid escape sequence"},
      {"a = \"\\uD800\"\n", 5, "escape is not a Unicode scalar value"},
      {"a = 01\n", 4, "leading zeros are not allowed"},
      {"a = 9223372036854775808\n", 4, "integer out of range"},
      {"a = +0x1\n", 4, "a sign is not allowed before a hexadecimal, octal or binary integer"},
      {"a = 1__0\n", 4, "invalid integer"},
      {"a = 1.e5\n", 4, "invalid float fraction"},
      {"a = 2023-02-29\n", 12, "day out of range"},
      {"a = 2024-13-01\n", 9, "month out of range"},
      {"a = 24:00:00\n", 4, "time out of range"},
      {"a = 1 # \x01\n", 8, "control character in a comment"},
      {"a = 1\rb = 2\n", 5, "expected a line break after a value"},
      {"a = 1 b = 2\n", 6, "expected a line break after a value"},
      {"a = \xFF\n", 4, "invalid UTF-8"},
      {"a = \xED\xA0\x80\n", 4, "invalid UTF-8"},
      {"a = { b = 1, }\n", 13, "expected a key"},
      {"a = { b = 1\n}\n", 11, "expected `,` or `}` in an inline table, found a line break"},
      {"a = [1 2]\n", 7, "expected `,` or `]` in an array"},
      {"a =\n", 3, "expected a value, found a line break"},
      {"= 1\n", 0, "expected a key"},
      {"[a\n", 2, "expected `]`, found a line break"},
      {"a = 1\n\xEF\xBB\xBF", 6, "expected a key"},
  };
  for (const Refusal& refusal : cases) {
    const auto document = parse(refusal.text);
    // Stops the test if a document is accepted, because the next lines read an error that would
    // not exist.
    ASSERT_FALSE(document.has_value()) << refusal.text;
    EXPECT_EQ(document.error().offset, refusal.offset) << refusal.text;
    EXPECT_EQ(document.error().description, refusal.description) << refusal.text;
  }
}

TEST(TomlErrors, RefusesNestingBeyondTheBoundInsteadOfExhaustingTheStack) {
  // The brackets are never closed, so the bound has to be reported on the way down, before the
  // reader can find the end of the text.
  const std::string deep_array = "a = " + std::string(100'000, '[');
  EXPECT_EQ(parse(deep_array).error().description, "values nest too deeply");
  // Dotted keys need a bound of their own, since each part opens a further table even though no
  // value is nested.
  std::string deep_key = "a";
  for (int i = 0; i < 10'000; ++i) deep_key += ".a";
  EXPECT_EQ(parse(deep_key + " = 1\n").error().description, "keys nest too deeply");
  std::string deep_inline = "a = ";
  for (int i = 0; i < 10'000; ++i) deep_inline += "{b=";
  EXPECT_EQ(parse(deep_inline).error().description, "values nest too deeply");
}

TEST(TomlErrors, EveryTableAtTheNestingBoundCanStillTakeAPlainKey) {
  // The loop starts at 1, so the path has exactly kMaxNesting parts and the header opens the
  // deepest table allowed.
  std::string path = "a";
  for (std::size_t i = 1; i < kMaxNesting; ++i) path += " . a";
  const std::string header = "[" + path + "]\n";
  struct Case {
    std::string text;
    std::string refusal;  // empty: accepted
  };
  // In the deepest table a plain key fits, but an array, an inline table or a dotted key would add
  // a level. The text "a . " is four characters, so substr(4) drops one part of the path and makes
  // room for the outer k.
  const std::vector<Case> cases = {
      {header, ""},
      {header + "k = 1\n", ""},
      {header + "k = [1]\n", "values nest too deeply"},
      {header + "k = {}\n", "values nest too deeply"},
      {header + "x.y = 1\n", "keys nest too deeply"},
      {"[" + path + " . a]\n", "keys nest too deeply"},
      {"k = {" + path.substr(4) + " = {}}\n", ""},
      {"k = {" + path.substr(4) + " = {b = 1}}\n", ""},
      {"k = {" + path + " = {}}\n", "values nest too deeply"},
  };
  for (const Case& c : cases) {
    const auto document = parse(c.text);
    if (c.refusal.empty()) {
      EXPECT_TRUE(document.has_value()) << c.text;
    } else {
      ASSERT_FALSE(document.has_value()) << c.text;
      EXPECT_EQ(document.error().description, c.refusal) << c.text;
    }
  }

  // The deepest table takes a key, and what is printed then reads again.
  Document document = parsed(header);
  Table* table = &document.root();
  // Each part of the path is named a, so kMaxNesting steps from the root end in the deepest table.
  for (std::size_t i = 0; i < kMaxNesting; ++i) table = table->get("a")->as_table_like();
  table->append(Key("k"), Value::string("v"));
  const std::string edited = print(document);
  // An edit at the bound must not print a document that the reader would then refuse.
  ASSERT_TRUE(parse(edited).has_value()) << edited;
  EXPECT_EQ(print(*parse(edited)), edited);
}

// ---------------------------------------------------------------------------------------------------------------
// Edits

TEST(TomlEdits, ReplacedValueKeepsItsKeyAndPlaceAndPrintsTheNewValue) {
  Document document = parsed("# lead\n  a   =   1   # note\nb = 2\n");
  *document.root().get("a") = Value::string("x\"y\\z\n");
  // The indentation and the spaces before the equals sign belong to the key and stay. The spacing
  // after it and the note belong to the old value and go with it, and the quote, backslash and
  // line break are escaped.
  EXPECT_EQ(print(document), "# lead\n  a   = \"x\\\"y\\\\z\\n\"\nb = 2\n");
}

// The new lines go directly after a = 1, ahead of the blank line and comment that lead into [t].
// Placed after the header, they would read as keys of t.
TEST(TomlEdits, NewRootKeysFollowTheExistingKeysBeforeTheFirstHeader) {
  Document document = parsed("a = 1\n\n# about t\n[t]\nx = 1\n");
  document.root().append(Key("new-key"), Value::boolean(true));
  // The space in the name forces quotes, and the whole number prints as 2.0 so that it reads back
  // as a float and not as an integer.
  document.root().append(Key("needs quotes"), Value::floating(2));
  EXPECT_EQ(print(document), "a = 1\nnew-key = true\n\"needs quotes\" = 2.0\n\n# about t\n[t]\nx = 1\n");
}

// The missing line break has to be added first, or the new key would become part of the comment.
TEST(TomlEdits, NewKeyAfterALastLineWithoutLineBreakStartsItsOwnLine) {
  Document document = parsed("a = 1 # no line break");
  document.root().append(Key("b"), Value::integer(2));
  EXPECT_EQ(print(document), "a = 1 # no line break\nb = 2\n");
}

TEST(TomlEdits, NewTableGetsABlankLineAndHeaderUnlessItOpensTheDocument) {
  Document empty = parsed("");
  Table table;
  table.append(Key("name"), Value::string("n"));
  empty.root().append(Key("t"), table);
  EXPECT_EQ(print(empty), "[t]\nname = \"n\"\n");

  // The closing comment belongs to the end of the document, so the new table is placed before it,
  // after a blank line.
  Document document = parsed("a = 1\n# end\n");
  document.root().append(Key("t"), table);
  EXPECT_EQ(print(document), "a = 1\n\n[t]\nname = \"n\"\n# end\n");
}

// The sections of p are split by [q]. The new p.c follows p.b, the last section of its parent, and
// r comes after both.
TEST(TomlEdits, NewTableLandsAfterItsPreviousSiblingInTheTree) {
  Document document = parsed("[p.a]\nx = 1\n[q]\ny = 2\n[p.b]\nz = 3\n");
  Table fresh;
  fresh.append(Key("w"), Value::integer(4));
  document.root().get("p")->as_table()->append(Key("c"), fresh);
  document.root().append(Key("r"), fresh);
  EXPECT_EQ(print(document), "[p.a]\nx = 1\n[q]\ny = 2\n[p.b]\nz = 3\n\n[p.c]\nw = 4\n\n[r]\nw = 4\n");
}

TEST(TomlEdits, NewSubTableOfAnArrayElementStaysWithThatElement) {
  Document document = parsed("[a.x]\n[[fruit]]\n[[fruit]]\n[a.y]\n");
  Table fresh;
  fresh.append(Key("w"), Value::integer(4));
  // The new header must be printed before the second [[fruit]], because [fruit.fresh] refers to
  // the latest element and would otherwise move to the second one when read again.
  document.root().get("fruit")->as_array_of_tables()->tables()[0].append(Key("fresh"), fresh);
  EXPECT_EQ(print(document), "[a.x]\n[[fruit]]\n\n[fruit.fresh]\nw = 4\n[[fruit]]\n[a.y]\n");
}

TEST(TomlEdits, ValuesAddedToAnArrayGoBeforeItsClosingText) {
  Document document = parsed("a = [ 1, 2 ]\nb = [\n  1, # one\n]\nc = []\n");
  document.root().get("a")->as_value()->as_array()->push_back(Value::integer(3));
  document.root().get("b")->as_value()->as_array()->push_back(Value::integer(2));
  document.root().get("c")->as_value()->as_array()->push_back(Value::integer(1));
  document.root().get("c")->as_value()->as_array()->push_back(Value::integer(2));
  // In a, the space before the bracket stays last. In b, the new value goes between the old
  // trailing comma and the comment, and the trailing comma is kept. The empty c gets its values
  // without padding.
  EXPECT_EQ(print(document), "a = [ 1, 2, 3 ]\nb = [\n  1, 2, # one\n]\nc = [1, 2]\n");
}

// A table made implicit is named only within the headers of its children. A plain key needs a
// header of its own to stand under, so adding one makes [model_providers] appear.
TEST(TomlEdits, ImplicitTablePrintsNoHeaderUntilItHoldsAPlainKey) {
  Document document = parsed("a = 1\n");
  Item& providers = document.root().append(Key("model_providers"), Table::make_implicit());
  Table entry;
  entry.append(Key("name"), Value::string("Z"));
  providers.as_table()->append(Key("zenvra-connect"), entry);
  EXPECT_EQ(print(document), "a = 1\n\n[model_providers.zenvra-connect]\nname = \"Z\"\n");

  providers.as_table()->append(Key("plain"), Value::integer(1));
  EXPECT_EQ(print(document),
            "a = 1\n\n[model_providers]\nplain = 1\n\n[model_providers.zenvra-connect]\nname = \"Z\"\n");
}

TEST(TomlEdits, KeysAddedToDottedAndInlineTablesUseTheirForms) {
  Document document = parsed("a.b = 1\nc = 2\ni = {x = 1}\ne = {}\n");
  document.root().get("a")->as_table()->append(Key("n"), Value::integer(3));
  document.root().get("i")->as_table_like()->append(Key("y"), Value::integer(2));
  document.root().get("e")->as_table_like()->append(Key("z"), Value::integer(3));
  // The new key of a is written in dotted form after the other root lines, not beside a.b. The
  // inline table i keeps its tight braces, while the empty e receives the default padded ones.
  EXPECT_EQ(print(document), "a.b = 1\nc = 2\ni = {x = 1, y = 2}\ne = { z = 3 }\na.n = 3\n");
}

// A removed key takes the comment line above it and the note behind it along, and a removed table
// takes its sub-tables, here [t.u]. Removing an unknown key returns false and changes nothing.
TEST(TomlEdits, RemovingAKeyTakesItsLineAndLeavesTheOthers) {
  Document document = parsed("a = 1\n# about b\nb = 2 # b\nc = 3\n[t]\n[t.u]\nx = 1\n[v]\n");
  EXPECT_TRUE(document.root().remove("b"));
  EXPECT_TRUE(document.root().remove("t"));
  EXPECT_FALSE(document.root().remove("missing"));
  EXPECT_EQ(print(document), "a = 1\nc = 3\n[v]\n");
  // Lookups by name must still find the entries that came after the removed ones.
  EXPECT_EQ(document.root().get("c")->as_value()->as_integer(), 3);
  EXPECT_NE(document.root().get("v"), nullptr);
}

TEST(TomlEdits, NewValuesPrintInTheirDefaultForms) {
  Document document;
  Array array;
  array.push_back(Value::integer(-3));
  array.push_back(Value::floating(0.1));
  array.push_back(Value::floating(1e300));
  array.push_back(Value::floating(-INFINITY));
  array.push_back(Value::floating(NAN));
  array.push_back(Value::datetime(Datetime{Date{2024, 1, 2}, Time{3, 4, 5, 120'000'000, 0}, Offset{-90, false}}));
  array.push_back(Value::datetime(Datetime{std::nullopt, Time{23, 0, 0, 0, 0}, std::nullopt}));
  array.push_back(Value::string("\x01\x7F\t"));
  document.root().append(Key("v"), Value::array(array));
  EXPECT_EQ(print(document),
            "v = [-3, 0.1, 1e+300, -inf, nan, 2024-01-02T03:04:05.12-01:30, 23:00:00, \"\\u0001\\u007F\\t\"]\n");
  EXPECT_TRUE(parse(print(document)).has_value());
}

// A value has no place for headers, so the conversion goes all the way down: the sub-table becomes
// an inline table and the array of tables an array of inline tables.
TEST(TomlEdits, StandardTableTurnsIntoAnInlineValue) {
  Table table;
  table.append(Key("name"), Value::string("n"));
  Table sub;
  sub.append(Key("k"), Value::boolean(false));
  table.append(Key("sub"), sub);
  ArrayOfTables array;
  array.push_back(sub);
  table.append(Key("list"), array);
  Document document;
  document.root().append(Key("x"), inline_value(table));
  EXPECT_EQ(print(document), "x = { name = \"n\", sub = { k = false }, list = [{ k = false }] }\n");
}

// ---------------------------------------------------------------------------------------------------------------
// Generated documents

// A small deterministic generator (xorshift), so every run checks the same documents.
class Generator {
 public:
  // The added 1 makes seed 0 start from 1; from a state of zero, xorshift would yield nothing but
  // zeros.
  explicit Generator(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  // The root keys must come before the first table, or they would belong to it. The order of the
  // pick calls is part of what a seed means: one more call changes what follows it in each
  // document.
  std::string document() {
    std::string text;
    // Chosen before anything is written, because the other methods append this same line break
    // throughout the document.
    newline_ = pick(2) == 0 ? "\n" : "\r\n";
    if (pick(8) == 0) text += "\xEF\xBB\xBF";
    body(text, pick(5));
    const std::size_t tables = pick(6);
    for (std::size_t i = 0; i < tables; ++i) table(text, i);
    if (pick(3) == 0) text += "# end" + newline_;
    // Drops the whole final line break, one or two bytes, so that some documents end in the middle
    // of a line.
    if (pick(4) == 0 && !text.empty() && text.back() == '\n') text.resize(text.size() - newline_.size());
    return text;
  }

 private:
  // Advances the state and returns a number from 0 to bound - 1. The bound must not be 0, as it is
  // the divisor.
  std::size_t pick(std::size_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::size_t>(state_ % bound);
  }

  // Returns a reference into the given list, which must not be empty. Callers that pass a
  // temporary list have to copy the result within the same statement, as space() and gap() do.
  template <class T>
  const T& one_of(const std::vector<T>& choices) {
    return choices[pick(choices.size())];
  }

  std::string space() { return one_of<std::string>({"", " ", "  ", "\t", " \t "}); }

  // Gives up to two blank or comment lines, then the indentation of the line that follows. One of
  // the comments has non-ASCII text, a tab and a second hash sign.
  std::string gap() {
    std::string text;
    const std::size_t lines = pick(3);
    for (std::size_t i = 0; i < lines; ++i) {
      text += space() + one_of<std::string>({"", "# comment", "#", "# \xC3\xA9t\xC3\xA9 \t#"}) + newline_;
    }
    return text + space();
  }

  // The running number keeps keys distinct across the document, so duplicates never make it
  // invalid. The basic-quoted form contains a space and could not be written bare; bare keys come
  // up in half of the draws.
  std::string fresh_key() {
    const std::size_t n = next_key_++;
    switch (pick(4)) {
      case 0: return "\"q " + std::to_string(n) + "\"";
      case 1: return "'l" + std::to_string(n) + "'";
      default: return "k" + std::to_string(n);
    }
  }

  std::string scalar() {
    // Written with "\n" throughout; the code below adapts the multi-line strings to the line break
    // of the document.
    static const std::vector<std::string> kScalars = {"1",
                                                      "-0",
                                                      "+17",
                                                      "1_000",
                                                      "0xDEAD_beef",
                                                      "0o755",
                                                      "0b1101",
                                                      "9223372036854775807",
                                                      "3.14",
                                                      "-0.0",
                                                      "5e+22",
                                                      "1E-2",
                                                      "6.626e-34",
                                                      "inf",
                                                      "-nan",
                                                      "true",
                                                      "false",
                                                      "\"basic \\\"q\\\" \\u00E9\"",
                                                      "'literal \\ x'",
                                                      "\"\"\"multi\nline \\\n   joined\"\"\"",
                                                      "'''raw\n'text' ''''",
                                                      "1979-05-27T07:32:00Z",
                                                      "1979-05-27 07:32:00.5-07:00",
                                                      "1979-05-27",
                                                      "00:32:00.999",
                                                      "2000-02-29t12:00:00"};
    std::string text = one_of(kScalars);
    if (newline_ == "\r\n") {
      // The search resumes two characters on, behind the inserted pair. Going on by one would find
      // the same "\n" again and never end.
      for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.replace(at, 1, "\r\n");
      }
    }
    return text;
  }

  std::string value(int depth) {
    // Four of the six kinds are scalars. From depth 3 on the kind is fixed to scalar, so at most
    // three arrays or inline tables enclose one another and the recursion ends.
    const std::size_t kind = depth > 2 ? 0 : pick(6);
    if (kind == 4) {
      std::string text = "[";
      const std::size_t count = pick(4);
      for (std::size_t i = 0; i < count; ++i) {
        // Arrays may hold line breaks and comments between their values. The comment carries its
        // own line break, as it would otherwise swallow the rest of the array.
        text += one_of<std::string>({"", " ", newline_ + "  ", " # c" + newline_});
        text += value(depth + 1);
        text += space();
        // A comma is required between two values and optional after the last one.
        if (i + 1 < count || pick(2) == 0) text += ",";
      }
      return text + space() + "]";
    }
    if (kind == 5) {
      std::string text = "{";
      const std::size_t count = pick(4);
      // Entries that draw this prefix share it, so several of them extend the same nested table,
      // as in { p4.k5 = 1, p4.k6 = 2 }.
      const std::string prefix = "p" + std::to_string(next_key_++);
      for (std::size_t i = 0; i < count; ++i) {
        // The comma goes in front of each entry but the first, because TOML 1.0 allows none after
        // the last entry of an inline table.
        if (i > 0) text += ",";
        text += space();
        if (pick(2) == 0) text += prefix + space() + "." + space();
        text += fresh_key() + space() + "=" + space() + value(depth + 1) + space();
      }
      return text + "}";
    }
    return scalar();
  }

  void body(std::string& text, std::size_t lines) {
    // One prefix for the whole body, so that separate lines reopen the same dotted table with
    // plain keys in between.
    const std::string dotted = "d" + std::to_string(next_key_++);
    for (std::size_t i = 0; i < lines; ++i) {
      text += gap();
      if (pick(3) == 0) text += dotted + space() + "." + space();
      text += fresh_key() + space() + "=" + space() + value(0) + space();
      if (pick(2) == 0) text += "# note";
      text += newline_;
    }
  }

  void table(std::string& text, std::size_t index) {
    const std::string name = "t" + std::to_string(index);
    text += gap();
    // Names with the index are unique, but "list" is shared on purpose of both the second and
    // third forms. A [[list]] that follows a [list.t1] opening the name is invalid, so some
    // documents must be refused.
    switch (pick(4)) {
      case 0: text += "[" + space() + name + space() + "." + space() + "sub" + space() + "]"; break;
      case 1: text += "[[" + space() + "list" + space() + "]]"; break;
      case 2: text += "[list." + name + "]"; break;
      default: text += "[" + name + "]"; break;
    }
    text += space() + (pick(2) == 0 ? "# header" : "") + newline_;
    body(text, pick(4));
  }

  // Must stay nonzero; the shifts in pick never turn a nonzero state into zero.
  std::uint64_t state_;
  std::string newline_;
  // Numbers both the keys and the prefixes of dotted keys, so no two of them share a number.
  std::size_t next_key_ = 0;
};

TEST(TomlGenerated, EveryGeneratedDocumentRoundTripsAndTheOracleAgreesItIsValid) {
  std::size_t checked = 0;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    const std::string text = Generator(seed).document();
    const auto document = parse(text);
    // "[list.tN]" after "[[list]]" lands in the last element; before it, it makes "list" a table.
    const bool oracle = oracle_accepts(text);
    // A refusal is no failure in itself, only when toml++ accepts the same text.
    if (!document) {
      EXPECT_FALSE(oracle) << "seed " << seed << " refused at " << document.error().offset << ": "
                           << document.error().description << "\n"
                           << text;
      continue;
    }
    EXPECT_TRUE(oracle) << "seed " << seed << "\n" << text;
    EXPECT_EQ(print(*document), text) << "seed " << seed;
    ++checked;
  }
  // Guards against a run that agrees merely because nearly everything is refused: over two thirds
  // of the 3000 documents must be read and printed back.
  EXPECT_GT(checked, 2000u);
}

// Small damage to valid documents: the reader must agree with the oracle on which ones stay valid, and
// whatever it accepts must print back unchanged.
TEST(TomlGenerated, DamagedDocumentsAreJudgedLikeTheOracleJudgesThem) {
#if defined(__SANITIZE_ADDRESS__)
  // toml++ itself reaches undefined behaviour on some damaged inputs, which the
  // sanitizers stop; the oracle is consulted in the plain build only.
  GTEST_SKIP() << "toml++ is not sanitizer-clean on damaged input";
#endif
  std::size_t accepted = 0;
  std::size_t refused = 0;
  // A separate xorshift stream that runs on from seed to seed, so the damage does not depend on
  // the generator's own draws and is the same in each run.
  std::uint64_t noise = 0x2545F4914F6CDD1Dull;
  // Mostly characters with a role in TOML syntax, so that one change is likely to alter the
  // structure and not just a name.
  const std::string alphabet = "=.[]{},\"'#\n\r\t x0_:-+eZ\\";
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    std::string text = Generator(seed).document();
    // An empty text has no position to damage, and the remainder below would divide by zero.
    if (text.empty()) continue;
    noise ^= noise << 13;
    noise ^= noise >> 7;
    noise ^= noise << 17;
    const std::size_t at = noise % text.size();
    // Different bits of one number make the choices: the whole of it gives the position, the bits
    // from 32 up the kind of damage, and those from 40 up the character. A replacement may draw
    // the character already there, which leaves the document valid.
    switch ((noise >> 32) % 3) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, alphabet[(noise >> 40) % alphabet.size()]); break;
      default: text[at] = alphabet[(noise >> 40) % alphabet.size()]; break;
    }
    const auto document = parse(text);
    // Neither verdict is expected in advance; the two readers only have to agree.
    EXPECT_EQ(document.has_value(), oracle_accepts(text))
        << "seed " << seed << (document ? "" : " refused: " + document.error().description) << "\n"
        << text;
    if (document) {
      EXPECT_EQ(print(*document), text);
      ++accepted;
    } else {
      ++refused;
    }
  }
  // Both outcomes must be common enough, or the agreement would say little about one of them.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace zenvra::toml
