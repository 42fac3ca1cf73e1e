// Reading the relay's answer: the key rule, the model ids and display names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models.hpp"

namespace zenvra::models {
namespace {

json::Value listing(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

constexpr const char* kKeyMessage = "请粘贴完整的 API 密钥，密钥中不能包含空格或换行。";
constexpr const char* kKeyTooLong = "API 密钥过长：密钥最多 4096 字节，请检查是否多复制了其他内容。";
constexpr const char* kKeyNotUtf8 = "API 密钥含有不是 UTF-8 的字节，请检查密钥的来源（例如密钥文件的编码）。";

TEST(ModelsKey, Rules) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> key;  // nothing: refused
    const char* refusal = kKeyMessage;
  };
  const std::vector<Case> cases = {
      {"plain", "sk-abc", "sk-abc"},
      {"surrounded by spaces and line breaks", "  \r\n sk-abc\n\t ", "sk-abc"},
      {"surrounded by Unicode spaces", "\u3000\u00a0sk-abc\u2028\u0085", "sk-abc"},
      {"inner space", "sk ab", {}},
      {"inner tab", "sk\tab", {}},
      {"inner line break", "sk\nab", {}},
      {"inner no-break space", "sk\u00a0ab", {}},
      {"inner ideographic space", "sk\u3000ab", {}},
      {"inner NUL", std::string("sk\0ab", 5), {}},
      {"inner DEL",
       "sk\x7f"
       "ab",
       {}},
      {"inner C1 control", "sk\u0090ab", {}},
      {"empty", "", {}},
      {"only white space", " \u3000\n", {}},
      {"4096 bytes", std::string(4096, 'k'), std::string(4096, 'k')},
      {"4097 bytes", std::string(4097, 'k'), {}, kKeyTooLong},
      {"10 KB is refused for its length, not for spaces", std::string(10240, 'k'), {}, kKeyTooLong},
      {"too long and with spaces inside", std::string(3000, 'k') + " " + std::string(3000, 'k'), {}, kKeyTooLong},
      {"Latin-1 bytes", "sk-caf\xe9", {}, kKeyNotUtf8},
      {"a cut multi-byte character", "sk-\xe5\xaf", {}, kKeyNotUtf8},
      {"an encoded surrogate", "sk-\xed\xa0\x80", {}, kKeyNotUtf8},
      {"4096 bytes after trimming", "  " + std::string(4096, 'k') + "  ", std::string(4096, 'k')},
      {"non-ASCII letters are fine", "sk-密钥", "sk-密钥"},
      {"zero width space is not White_Space", "sk\u200bab", "sk\u200bab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> key = check_api_key(c.input);
    if (!c.key) {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error(), c.refusal);
    } else {
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(*key, *c.key);
    }
  }
}

TEST(ModelsCatalog, ModelIds) {
  const std::string id200(200, 'x');
  const std::string id201(201, 'y');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"top-level array", R"([{"id":"m"}])", {}},
      {"neither data nor models", R"({"object":"list"})", {}},
      {"data is an empty object", R"({"data":{}})", {}},
      {"data present but not an array hides models", R"({"data":{},"models":[{"id":"m"}]})", {}},
      {"data null hides models", R"({"data":null,"models":[{"id":"m"}]})", {}},
      {"models used when data is absent", R"({"models":[{"slug":"a"},{"id":"b"}]})", {"a", "b"}},
      {"data preferred over models", R"({"models":[{"id":"a"}],"data":[{"id":"b"}]})", {"b"}},
      {"trimmed, deduplicated, slug fallback, non-strings skipped",
       R"({"data":[{"id":" m "},{"id":"m"},{"slug":"s"},{"id":5},"bare"]})",
       {"m", "s"}},
      {"slug ignored when id is present but not a string", R"({"data":[{"id":null,"slug":"s"}]})", {}},
      {"Unicode white space trimmed", R"({"data":[{"id":"\u3000m\u00a0"},{"id":"n\u0085"}]})", {"m", "n"}},
      {"control characters skipped",
       R"({"data":[{"id":"a\u0001b"},{"id":"a\u007fb"},{"id":"a\u009fb"},{"id":"ok"}]})",
       {"ok"}},
      {"bidi controls and zero-width characters skipped",
       R"({"data":[{"id":"gpt\u202e5"},{"id":"a\u2066b\u2069"},{"id":"\u200bm"},{"id":"m\u200f"},{"id":"m\u200d"},)"
       R"({"id":"m\u202a"},{"id":"m\u2068"},{"id":"m"}]})",
       {"m"}},
      {"empty after trimming skipped", R"({"data":[{"id":"  "},{"id":""}]})", {}},
      {"200 bytes kept, 201 skipped", R"({"data":[{"id":")" + id201 + R"("},{"id":")" + id200 + R"("}]})", {id200}},
      {"order kept, case-sensitive", R"({"data":[{"id":"b"},{"id":"B"},{"id":"a"}]})", {"b", "B", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::vector<std::string>> ids = catalog_models(listing(c.text));
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, c.ids);
  }
}

TEST(ModelsCatalog, OnlyTheFirst5000ElementsAreExamined) {
  json::Value data = json::Value::array();
  for (int i = 0; i < 4999; ++i) data.push_back(json::Value{{"id", "m" + std::to_string(i % 10)}});
  data.push_back(json::Value{{"id", "last-examined"}});
  data.push_back(json::Value{{"id", "too-late"}});
  const Result<std::vector<std::string>> ids = catalog_models(json::Value{{"data", data}});
  ASSERT_TRUE(ids.has_value());
  ASSERT_EQ(ids->size(), 11u);
  EXPECT_EQ(ids->back(), "last-examined");
}

TEST(ModelsCatalog, DisplayNames) {
  const std::string name200(200, 'n');
  const std::string name201(201, 'n');
  struct Case {
    const char* name;
    std::string element;  // the first element of "data"
    std::string display;
  };
  const std::vector<Case> cases = {
      {"display_name wins", R"({"id":"m","display_name":"D","name":"N"})", "D"},
      {"name when display_name is absent", R"({"id":"m","name":"N"})", "N"},
      {"empty display_name does not fall back to name", R"({"slug":"m","display_name":"","name":"N"})", "m"},
      {"null display_name gives the id", R"({"id":"m","display_name":null,"name":"N"})", "m"},
      {"non-string name gives the id", R"({"id":"m","name":7})", "m"},
      {"no name at all", R"({"id":"m"})", "m"},
      {"not trimmed", R"({"id":"m","name":" N "})", " N "},
      {"200 bytes kept", R"({"id":"m","name":")" + name200 + R"("})", name200},
      {"201 bytes gives the id", R"({"id":"m","name":")" + name201 + R"("})", "m"},
      {"control character gives the id", R"({"id":"m","name":"a\tb"})", "m"},
      {"bidi controls and zero-width characters written out", R"({"id":"m","name":"\u202eCla\u200bude\u2066 \u2069"})",
       "<U+202E>Cla<U+200B>ude<U+2066> <U+2069>"},
      {"element matched on its trimmed id", R"({"id":"  m ","name":"Trimmed"})", "Trimmed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value document = listing(R"({"data":[)" + c.element + R"(,{"id":"m","name":"Later"}]})");
    const std::vector<ModelChoice> choices = name_for(document, {"m"});
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0], (ModelChoice{"m", c.display}));
  }
}

TEST(ModelsCatalog, DisplayNameSearchCoversTheWholeArrayAndFallsBackToTheId) {
  json::Value data = json::Value::array();
  for (int i = 0; i < 6000; ++i) data.push_back(json::Value{{"id", "m" + std::to_string(i)}});
  data.push_back(json::Value{{"id", "late"}, {"name", "Late model"}});
  const json::Value document{{"data", data}};
  EXPECT_EQ(name_for(document, {"late", "absent"}),
            (std::vector<ModelChoice>{{"late", "Late model"}, {"absent", "absent"}}));
  EXPECT_EQ(name_for(listing(R"({"data":{}})"), {"m"}), (std::vector<ModelChoice>{{"m", "m"}}));
  EXPECT_EQ(name_for(listing(R"([{"id":"m","name":"N"}])"), {"m"}), (std::vector<ModelChoice>{{"m", "m"}}));
}

TEST(ModelsCatalog, NamesFollowTheIdsGivenInOrder) {
  const json::Value document =
      listing(R"({"models":[{"slug":"b","display_name":"Bee"},{"slug":"a","display_name":"Ay"}]})");
  const Result<std::vector<std::string>> ids = catalog_models(document);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(name_for(document, *ids), (std::vector<ModelChoice>{{"b", "Bee"}, {"a", "Ay"}}));
}

}  // namespace
}  // namespace zenvra::models
