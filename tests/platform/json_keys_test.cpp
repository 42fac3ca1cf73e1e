// Finding a key that the text of a JSON document names twice in one object.

#include "platform/json_keys.hpp"

#include <gtest/gtest.h>

namespace zenvra::json {
namespace {

struct RepeatCase {
  const char* text;
  std::optional<KeyPath> repeated;
};

TEST(RepeatedKey, NamesThePathToTheFirstNameAnObjectHoldsTwice) {
  const RepeatCase cases[] = {
      {R"({"a":1,"b":2})", std::nullopt},
      {R"({"x":{"a":1},"y":{"a":1}})", std::nullopt},  // the same name in two objects
      {R"([{"a":1},{"a":2}])", std::nullopt},
      {R"("a")", std::nullopt},
      {R"({"a":1,"a":1})", KeyPath{"a"}},
      {R"({"a":{"b":1},"a":2})", KeyPath{"a"}},
      {R"({"input":{"apiKey":"a","baseUrl":"u","apiKey":"b"}})", KeyPath{"input", "apiKey"}},
      {R"([{"a":1},{"b":1,"b":2}])", KeyPath{"1", "b"}},
      {R"({"list":[1,[2],{"k":0},{"k":0,"k":0}]})", KeyPath{"list", "3", "k"}},
      {R"({"\u00e9":1,"é":2})", KeyPath{"é"}},  // names are compared as read, escapes decoded
      {R"({"b":{"c":1,"c":2},"a":1,"a":2})", KeyPath{"b", "c"}},  // the first repeat in reading order
      {R"({"a":1,)", std::nullopt},                                // not JSON
  };
  for (const RepeatCase& c : cases) EXPECT_EQ(repeated_key(c.text), c.repeated) << c.text;
}

}  // namespace
}  // namespace zenvra::json
