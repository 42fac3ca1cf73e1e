/*
 * Holds the strict JSON reader and the writers to exact results. Text goes through parse into an
 * ordered Value or an error with a position and a reason, and the dump and write functions turn a
 * Value back into text. The object type behind Value is also edited directly, since its hash index
 * has to stay in step with the element order. The last test runs the reader over the JSONTestSuite
 * files and depends on that data being present on disk.
 */
#include "platform/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>

#include "support/conformance_data.hpp"

namespace zenvra::json {
namespace {

namespace fs = std::filesystem;

// Binary mode and stream buffer iterators pass on every byte unchanged, NULs and broken UTF-8
// included. A file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keys come out in iteration order, which is what the order checks compare.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The second "z" overwrites the value of the first but does not move it: the order stays z, a, m
// and z reads 5.
TEST(JsonParse, KeepsDocumentOrderAndCollapsesDuplicateKeysToFirstPlaceLastValue) {
  const auto value = parse(R"({"z":1,"a":{"y":2,"b":3},"m":4,"z":5})");
  ASSERT_TRUE(value);
  EXPECT_THAT(keys_of(*value), ::testing::ElementsAre("z", "a", "m"));
  EXPECT_THAT(keys_of((*value)["a"]), ::testing::ElementsAre("y", "b"));
  EXPECT_EQ((*value)["z"], 5);
}

// Forty keys make the object large enough to be looked up through its hash index, a different path
// from the small object above. One repeated key lies in the middle and one is the last, and
// neither may add a forty-first entry.
TEST(JsonParse, DuplicateKeysCollapseAlsoInIndexedObjects) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"last","k39":"end"})";
  const auto value = parse(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 40u);
  EXPECT_EQ(keys_of(*value)[3], "k3");
  EXPECT_EQ((*value)["k3"], "last");
  EXPECT_EQ(keys_of(*value).back(), "k39");
  EXPECT_EQ((*value)["k39"], "end");
}

// The offset counts bytes from 0, while line and column count from 1 and the column counts
// characters. In {"é": x} the é takes two bytes, so x has offset 7 and also column 7, where a byte
// count would give column 8.
struct RejectCase {
  std::string text;
  std::size_t offset;
  std::size_t line;
  std::size_t column;
  std::string description;
};

TEST(JsonParse, RejectsWithOffsetLineColumnAndReason) {
  // The first text needs its explicit length of 11, because a string built from the bare literal
  // would end at the NUL. The error position is the start of the offending token, as with 1e309 at
  // offset 1.
  const std::vector<RejectCase> cases = {
      {std::string("[1]\0garbage", 11), 3, 1, 4, "NUL byte"},
      {"\xEF\xBB\xBF{}", 0, 1, 1, "byte-order mark"},
      {"[1e309]", 1, 1, 2, "number overflow"},
      {"[-1e309]", 1, 1, 2, "number overflow"},
      {"{\n  \"é\": 1,\n}", 13, 3, 1,
       "syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"{\"é\": x}", 7, 1, 7, "syntax error while parsing value - invalid literal"},
      {"", 0, 1, 1, "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"{} {}", 3, 1, 4, "syntax error while parsing value - unexpected '{'; expected end of input"},
  };
  for (const RejectCase& c : cases) {
    const auto value = parse(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().offset, c.offset) << c.text;
    EXPECT_EQ(value.error().line, c.line) << c.text;
    EXPECT_EQ(value.error().column, c.column) << c.text;
    EXPECT_EQ(value.error().description, c.description) << c.text;
  }
}

TEST(JsonParse, BoundsNestingDepthWithoutExhaustingTheStack) {
  const std::string deepest_allowed = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  const auto allowed = parse(deepest_allowed);
  ASSERT_TRUE(allowed);
  const Value copy = *allowed;  // copies and dumps recurse: fine within the bound
  EXPECT_EQ(dump_compact(copy), deepest_allowed);

  const auto one_too_deep = parse(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'));
  ASSERT_FALSE(one_too_deep);
  // Offsets start at 0, so the bracket that opens level 513 sits at offset 512, equal to the limit
  // itself.
  EXPECT_EQ(one_too_deep.error().offset, kMaxDepth);
  EXPECT_EQ(one_too_deep.error().description, "nesting deeper than 512 levels");

  // These inputs are never closed and would be refused anyway. What counts is that parse returns,
  // where unbounded recursion would run out of stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
  std::string objects;
  for (int i = 0; i < 200'000; ++i) objects += "{\"\":";
  EXPECT_FALSE(parse(objects));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse("[\"" + std::string(10'000, '[') + "\\\"{\"]"));
}

// The x stands at offset 1, and the bracket that would open level 513 only at offset 513. The
// earlier problem must win, so the depth limit may not be reported ahead of the syntax.
TEST(JsonParse, SyntaxErrorBeforeTheDepthLimitIsReportedFirst) {
  const auto value = parse("[x" + std::string(1000, '['));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().offset, 1u);
}

TEST(JsonDump, PrettyLayoutUsesTheUnitAndNoFinalNewline) {
  const auto value = parse(R"({"a":{},"b":[],"c":[1,{"d":null,"e":[true,false]}],"f":"x"})");
  ASSERT_TRUE(value);
  // Empty objects and arrays stay on one line even when nested; other containers put each element
  // on its own line, one unit deeper.
  EXPECT_EQ(
      dump_pretty(*value, "\t"),
      "{\n\t\"a\": {},\n\t\"b\": [],\n\t\"c\": [\n\t\t1,\n\t\t{\n\t\t\t\"d\": null,\n\t\t\t\"e\": [\n\t\t\t\ttrue,\n"
      "\t\t\t\tfalse\n\t\t\t]\n\t\t}\n\t],\n\t\"f\": \"x\"\n}");
  EXPECT_EQ(dump_pretty(Value::object(), "    "), "{}");
  EXPECT_EQ(dump_pretty(Value::array(), "    "), "[]");
  EXPECT_EQ(dump_pretty(Value("s"), "  "), "\"s\"");
  EXPECT_EQ(dump_compact(*value), R"({"a":{},"b":[],"c":[1,{"d":null,"e":[true,false]}],"f":"x"})");
}

// Integers and floats stay distinct through a round trip. "-0" is an integer and loses its sign,
// while "-0.0" keeps it. 18446744073709551615 is the largest unsigned 64-bit value; one more no
// longer fits and becomes a double. Whole floats keep ".0" or an exponent, so they are read back
// as floats.
TEST(JsonDump, NumbersKeepIntegersAndWriteFloatsInShortestRoundTripForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "1"},
      {"-0", "0"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"1E2", "100.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1e20", "1e+20"},
      {"1.5e-7", "1.5e-07"},
      {"123456789.25", "123456789.25"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
  };
  for (const auto& [text, expected] : cases) {
    const auto value = parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(dump_pretty(*value, "  "), expected) << text;
    EXPECT_EQ(dump_compact(*value), expected) << text;
  }
}

TEST(JsonDump, StringsEscapeOnlyQuoteBackslashAndControlCharacters) {
  const auto value = parse(R"(["\"\\\/\b\f\n\r\t\u0000\u001F\u007f é 中 😀 \u2028"])");
  ASSERT_TRUE(value);
  EXPECT_EQ(dump_compact(*value), "[\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\x7f é 中 😀 \xE2\x80\xA8\"]");
}

TEST(JsonDump, InvalidUtf8IsRefusedByTheWritersAndReplacedByTheDumps) {
  Value value = Value::object();
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  value["k"] = std::string(
      "a\xFF"
      "b");
  // The bad byte becomes EF BF BD, the UTF-8 form of U+FFFD, the replacement character.
  EXPECT_EQ(dump_compact(value),
            "{\"k\":\"a\xEF\xBF\xBD"
            "b\"}");
  const auto written = write_pretty(value, "  ");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "invalid UTF-8 text in a string");

  Value bad_key = Value::object();
  // C3 opens a two-byte character that never ends, so this checks that keys are validated like
  // values.
  bad_key[std::string("\xC3")] = 1;
  EXPECT_FALSE(write_compact(bad_key));
  EXPECT_EQ(*write_compact(Value::object()), "{}");
}

// The object type against a plain ordered list, through random inserts, lookups,
// erasures and copies, across the size where the hash index takes over.
TEST(JsonIndexedObject, BehavesLikeAnOrderedListThroughRandomEdits) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(20261215);
  Value object = Value::object();
  std::vector<std::pair<std::string, int>> model;
  for (int step = 0; step < 4000; ++step) {
    const std::string key = "k" + std::to_string(random() % 60);
    // Six in ten steps assign, three erase and one copies. With 60 possible keys the object
    // settles near 40 entries, so both hits and misses keep occurring.
    const int op = static_cast<int>(random() % 10);
    // Looked up before the edit, because it tells how many elements the erase should report.
    const auto in_model = std::find_if(model.begin(), model.end(), [&](const auto& p) { return p.first == key; });
    if (op < 6) {
      object[key] = step;
      if (in_model == model.end()) {
        model.emplace_back(key, step);
      } else {
        in_model->second = step;
      }
    } else if (op < 9) {
      EXPECT_EQ(object.erase(key), in_model == model.end() ? 0u : 1u);
      if (in_model != model.end()) model.erase(in_model);
    } else {
      // The assigned copy must bring a working index of its own, since the later steps go on
      // editing it.
      const Value copy = object;
      object = copy;
    }
    // Stopping on a size mismatch also keeps model[i] in range in the final loop.
    ASSERT_EQ(object.size(), model.size());
    EXPECT_EQ(object.contains(key),
              std::any_of(model.begin(), model.end(), [&](const auto& p) { return p.first == key; }));
  }
  std::size_t i = 0;
  for (const auto& item : object.items()) {
    EXPECT_EQ(item.key(), model[i].first);
    EXPECT_EQ(item.value(), model[i].second);
    EXPECT_EQ(object.find(model[i].first).value(), model[i].second);
    ++i;
  }
}

TEST(JsonIndexedObject, ErasingThroughIteratorsKeepsTheIndexConsistent) {
  Value object = Value::object();
  for (int i = 0; i < 100; ++i) object["k" + std::to_string(i)] = i;
  object.erase(object.find("k10"));
  // Both iterators are taken after the first erase, so neither has to outlive a change. The end is
  // exclusive: k20 to k29 go and k30 stays, leaving 100 - 1 - 10 = 89.
  auto from = object.find("k20");
  auto to = object.find("k30");
  object.erase(from, to);
  EXPECT_EQ(object.size(), 89u);
  EXPECT_FALSE(object.contains("k25"));
  EXPECT_EQ(object["k30"], 30);
  EXPECT_EQ(object["k99"], 99);
  // With k10 gone, k11 moves up to index 10.
  EXPECT_EQ(keys_of(object)[10], "k11");
}

TEST(JsonTestSuite, StrictReaderAcceptsYRejectsNAndSurvivesI) {
  const fs::path folder = testing::conformance_data("json-test-suite") / "test_parsing";
  ZENVRA_REQUIRE_CONFORMANCE_DATA("JSONTestSuite", folder);
  int accepted_y = 0, rejected_n = 0, accepted_i = 0, rejected_i = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const bool ok = parse(read_bytes(entry.path())).has_value();
    // The first letter of the file name gives the verdict: y must be accepted, n must be refused,
    // and i is left to the implementation, so there parse only has to return.
    switch (name.front()) {
      case 'y':
        EXPECT_TRUE(ok) << name;
        accepted_y += ok;
        break;
      case 'n':
        EXPECT_FALSE(ok) << name;
        rejected_n += !ok;
        break;
      case 'i': (ok ? accepted_i : rejected_i) += 1; break;
      default: break;
    }
  }
  std::cout << "[ JSONTestSuite strict ] y accepted " << accepted_y << ", n rejected " << rejected_n << ", i accepted "
            << accepted_i << ", i rejected " << rejected_i << "\n";
  // The totals catch an incomplete folder, which the loop alone would pass without complaint.
  EXPECT_EQ(accepted_y, 95);
  EXPECT_EQ(rejected_n, 188);
}

}  // namespace
}  // namespace zenvra::json
