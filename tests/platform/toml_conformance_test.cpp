// The public TOML 1.0.0 conformance set: every valid document is read with the expected value and printed back
// byte for byte; every invalid document is refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/toml.hpp"
#include "support/conformance_data.hpp"

namespace zenvra::toml {
namespace {

namespace fs = std::filesystem;

// Root that the case list, the documents and their expected values are resolved against; SetUp
// names the same path in its requirement.
const fs::path kSuite = testing::conformance_data("toml-test");

// Binary mode keeps "\r\n" as it stands on platforms that translate line breaks, which the
// byte-for-byte comparison needs. A file that cannot be opened reads as an empty string, not as an
// error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The list names one path per line, relative to the suite root. A missing list gives no cases,
// which is why both tests first assert that the result is not empty.
std::vector<std::string> listed_cases(std::string_view kind) {
  std::vector<std::string> cases;
  std::istringstream list(read_bytes(kSuite / "files-toml-1.0.0"));
  for (std::string line; std::getline(list, line);) {
    if (line.starts_with(kind) && line.ends_with(".toml")) cases.push_back(line);
  }
  return cases;
}

// Pads with zeros on the left, so padded(7, 2) is "07"; a longer number stays whole, and the width
// test keeps the unsigned subtraction from wrapping. A minus sign would count as a digit, so the
// offset code passes magnitudes.
std::string padded(long number, std::size_t width) {
  std::string digits = std::to_string(number);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

// The suite's spelling: upper-case "T" and "Z", fractions of a second as exactly three digits.
std::pair<std::string, std::string> tagged_datetime(const Datetime& moment) {
  std::string text;
  if (moment.date) {
    text += padded(moment.date->year, 4) + "-" + padded(moment.date->month, 2) + "-" + padded(moment.date->day, 2);
  }
  if (moment.date && moment.time) text += "T";
  if (moment.time) {
    text += padded(moment.time->hour, 2) + ":" + padded(moment.time->minute, 2) + ":" + padded(moment.time->second, 2);
    // The division cuts and does not round: 999'999'000 nanoseconds become "999". The digit count
    // decides whether a fraction appears, so one with zero nanoseconds would print ".000".
    if (moment.time->fraction_digits > 0) text += "." + padded(moment.time->nanosecond / 1'000'000, 3);
  }
  if (moment.offset) {
    if (moment.offset->z) {
      text += "Z";
    } else {
      // The sign is written apart from the magnitude, because dividing a negative number would put
      // it in both parts: -90 gives 90, then 1 and 30, hence "-01:30".
      const int minutes = std::abs(moment.offset->minutes);
      text += (moment.offset->minutes < 0 ? "-" : "+") + padded(minutes / 60, 2) + ":" + padded(minutes % 60, 2);
    }
  }
  // The order matters: an offset is tested first, since a moment with one would also match the
  // date and time case below.
  const char* type = moment.offset                ? "datetime"
                     : moment.date && moment.time ? "datetime-local"
                     : moment.date                ? "date-local"
                                                  : "time-local";
  return {type, text};
}

// Builds the suite's tagged form, in which even numbers and booleans are strings: 42 becomes
// {"type": "integer", "value": "42"}.
json::Value scalar(const std::string& type, const std::string& value) {
  json::Value tagged = json::Value::object();
  tagged["type"] = type;
  tagged["value"] = value;
  return tagged;
}

// Declared ahead because tables hold values and values hold inline tables, so the functions call
// each other.
json::Value tagged_table(const Table& table);

// Matching the kind first is what lets each case dereference its accessor without a check.
json::Value tagged_value(const Value& value) {
  switch (value.kind()) {
    case ValueKind::String: return scalar("string", *value.as_string());
    case ValueKind::Integer: return scalar("integer", std::to_string(*value.as_integer()));
    case ValueKind::Float: {
      const double number = *value.as_float();
      if (std::isnan(number)) return scalar("float", "nan");
      if (std::isinf(number)) return scalar("float", number < 0 ? "-inf" : "inf");
      std::ostringstream text;
      // Seventeen significant digits identify a double exactly, so float_of gets the same number
      // back. The text itself may differ from the suite's, as 0.1 prints as 0.10000000000000001.
      text.precision(17);
      text << number;
      return scalar("float", text.str());
    }
    case ValueKind::Boolean: return scalar("bool", *value.as_bool() ? "true" : "false");
    case ValueKind::Datetime: {
      const auto [type, text] = tagged_datetime(*value.as_datetime());
      return scalar(type, text);
    }
    case ValueKind::Array: {
      json::Value array = json::Value::array();
      for (const Value& element : value.as_array()->values()) array.push_back(tagged_value(element));
      return array;
    }
    case ValueKind::InlineTable: return tagged_table(*value.as_inline_table());
  }
  return {};
}

// What is neither a value nor a table is taken to be an array of tables. It becomes a plain array,
// the same result as an array of inline tables.
json::Value tagged_item(const Item& item) {
  if (const Value* value = item.as_value()) return tagged_value(*value);
  if (const Table* table = item.as_table()) return tagged_table(*table);
  json::Value array = json::Value::array();
  for (const Table& table : item.as_array_of_tables()->tables()) array.push_back(tagged_table(table));
  return array;
}

json::Value tagged_table(const Table& table) {
  json::Value object = json::Value::object();
  for (const TableEntry& entry : table.entries()) object[entry.key.name()] = tagged_item(entry.item);
  return object;
}

// A document table may itself have the keys "type" and "value", but their members are then tagged
// objects. Requiring strings tells such a table from a scalar.
bool is_scalar(const json::Value& value) {
  return value.is_object() && value.size() == 2 && value.contains("type") && value.contains("value") &&
         value["type"].is_string() && value["value"].is_string();
}

// Handles the signed spellings of infinity and NaN by name and leaves ordinary numbers to strtod.
double float_of(const std::string& text) {
  if (text == "inf" || text == "+inf") return INFINITY;
  if (text == "-inf") return -INFINITY;
  if (text == "nan" || text == "+nan" || text == "-nan") return NAN;
  return std::strtod(text.c_str(), nullptr);
}

// Describes the first difference, or gives "" when the values agree.
std::string difference(const json::Value& expected, const json::Value& actual, const std::string& where) {
  if (is_scalar(expected)) {
    if (!is_scalar(actual)) return where + ": expected a scalar";
    const std::string type = expected["type"];
    const std::string want = expected["value"];
    const std::string got = actual["value"];
    // The type is compared before the value, so an integer 1 does not pass for a float 1.
    if (actual["type"] != type) return where + ": type " + actual["type"].get<std::string>() + " instead of " + type;
    if (type == "float") {
      const double a = float_of(want);
      const double b = float_of(got);
      // NaN is unequal to itself and needs its own test, while == treats 0.0 and -0.0 as equal, so
      // the sign bit is compared too.
      const bool same = (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
      return same ? "" : where + ": float " + got + " instead of " + want;
    }
    // The other scalars are compared as text, so tagged_datetime has to follow the suite's
    // spelling exactly.
    return want == got ? "" : where + ": " + got + " instead of " + want;
  }
  if (expected.is_array()) {
    // Equal sizes are established first, which keeps the index below within both arrays.
    if (!actual.is_array() || actual.size() != expected.size()) return where + ": array differs";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (auto d = difference(expected[i], actual[i], where + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    }
    return "";
  }
  // With equal sizes, finding each expected key in the actual table also proves that it has no
  // extra key.
  if (!actual.is_object() || is_scalar(actual) || actual.size() != expected.size()) {
    return where + ": table differs";
  }
  for (const auto& [key, member] : expected.items()) {
    if (!actual.contains(key)) return where + ": missing key " + key;
    if (auto d = difference(member, actual[key], where + "." + key); !d.empty()) return d;
  }
  return "";
}

class TomlConformance : public ::testing::Test {
 protected:
  void SetUp() override { ZENVRA_REQUIRE_CONFORMANCE_DATA("toml-test", kSuite); }
};

TEST_F(TomlConformance, ValidDocumentsReadWithTheirValueAndPrintBackUnchanged) {
  std::size_t passed = 0;
  const std::vector<std::string> cases = listed_cases("valid/");
  // Without this an empty list would pass, since zero passed equals zero cases.
  ASSERT_FALSE(cases.empty()) << "the toml-test case list names no valid documents";
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    const std::string text = read_bytes(kSuite / name);
    const auto document = parse(text);
    if (!document) {
      ADD_FAILURE() << "refused at " << document.error().offset << ": " << document.error().description;
      // A refused document is recorded and skipped, so the remaining cases still run.
      continue;
    }
    EXPECT_EQ(print(*document), text);
    fs::path expected_path = kSuite / name;
    // The expected value lies beside the document under the same name, so valid/x.toml pairs with
    // valid/x.json.
    expected_path.replace_extension(".json");
    const auto expected = json::parse(read_bytes(expected_path));
    ASSERT_TRUE(expected.has_value());
    const std::string diff = difference(*expected, tagged_table(document->root()), "<root>");
    EXPECT_EQ(diff, "");
    if (print(*document) == text && diff.empty()) ++passed;
  }
  std::cout << "[          ] valid documents passed: " << passed << " of " << cases.size() << "\n";
  EXPECT_EQ(passed, cases.size());
}

TEST_F(TomlConformance, InvalidDocumentsAreRefused) {
  std::size_t refused = 0;
  const std::vector<std::string> cases = listed_cases("invalid/");
  ASSERT_FALSE(cases.empty()) << "the toml-test case list names no invalid documents";
  for (const std::string& name : cases) {
    const std::string text = read_bytes(kSuite / name);
    const auto document = parse(text);
    EXPECT_FALSE(document.has_value()) << name << " was accepted";
    if (!document) {
      // The offset may equal the size, because a fault can lie at the end of the text.
      EXPECT_LE(document.error().offset, text.size()) << name;
      EXPECT_FALSE(document.error().description.empty()) << name;
      ++refused;
    }
  }
  std::cout << "[          ] invalid documents refused: " << refused << " of " << cases.size() << "\n";
  EXPECT_EQ(refused, cases.size());
}

}  // namespace
}  // namespace zenvra::toml
