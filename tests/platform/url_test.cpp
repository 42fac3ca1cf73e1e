#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "support/conformance_data.hpp"

namespace zenvra::url {
namespace {

namespace fs = std::filesystem;

const fs::path kWptData = testing::conformance_data("wpt-url") / "urltestdata.json";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The getters of the JavaScript URL object, which the data file's expectations are written against.
std::string protocol_of(const Url& url) { return url.scheme + ":"; }
std::string port_of(const Url& url) { return url.port ? std::to_string(*url.port) : ""; }
std::string search_of(const Url& url) { return url.query && !url.query->empty() ? "?" + *url.query : ""; }
std::string hash_of(const Url& url) { return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""; }

// Every mismatch between the parse result and one data entry, one line each; empty when the entry passes.
std::string mismatches(const json::Value& entry) {
  const std::string input = entry.at("input").get<std::string>();
  const bool expect_failure = entry.contains("failure") && entry.at("failure").get<bool>();
  std::optional<Url> base;
  if (!entry.at("base").is_null()) {
    base = parse(entry.at("base").get<std::string>());
    if (!base) return expect_failure ? "" : "base did not parse\n";
  }
  const std::optional<Url> url = parse(input, base ? &*base : nullptr);
  if (expect_failure) return url ? "parsed as " + url->href() + " but failure was expected\n" : "";
  if (!url) return "failed to parse\n";

  std::ostringstream out;
  const auto check = [&](std::string_view key, const std::string& actual) {
    if (!entry.contains(key)) return;
    const std::string expected = entry.at(key).get<std::string>();
    if (actual != expected) out << key << ": got \"" << actual << "\", expected \"" << expected << "\"\n";
  };
  check("href", url->href());
  check("protocol", protocol_of(*url));
  check("username", url->username);
  check("password", url->password);
  check("host", url->host_with_port());
  check("hostname", url->host.value_or(""));
  check("port", port_of(*url));
  check("pathname", url->pathname());
  check("search", search_of(*url));
  check("hash", hash_of(*url));
  check("origin", url->origin());
  return out.str();
}

class WptUrlData : public ::testing::Test {
 protected:
  void SetUp() override {
    ZENVRA_REQUIRE_CONFORMANCE_DATA("WPT URL", kWptData);
    auto parsed = json::parse(read_bytes(kWptData));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().description;
    data_ = std::move(*parsed);
  }
  json::Value data_;
};

TEST_F(WptUrlData, EveryEntryParsesAsExpected) {
  int passed = 0;
  int failed = 0;
  for (const json::Value& entry : data_) {
    if (entry.is_string()) continue;  // comments
    const std::string problems = mismatches(entry);
    if (problems.empty()) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << "input <" << entry.at("input").get<std::string>() << "> base "
                    << (entry.at("base").is_null() ? "null" : "<" + entry.at("base").get<std::string>() + ">") << "\n"
                    << problems;
    }
  }
  std::cout << "[ WPT URL  ] " << passed << " passed, " << failed << " failed\n";
  EXPECT_EQ(passed, 866);
  EXPECT_EQ(failed, 0);
}

// The standard promises that serialising and parsing again is stable; this holds it over the whole data file,
// which covers far more shapes than the hand-written cases.
TEST_F(WptUrlData, HrefReparsesToItself) {
  int checked = 0;
  for (const json::Value& entry : data_) {
    if (entry.is_string() || entry.contains("failure")) continue;
    ++checked;
    std::optional<Url> base;
    if (!entry.at("base").is_null()) base = parse(entry.at("base").get<std::string>());
    const std::optional<Url> url = parse(entry.at("input").get<std::string>(), base ? &*base : nullptr);
    ASSERT_TRUE(url.has_value()) << entry.at("input").get<std::string>();
    const std::optional<Url> again = parse(url->href());
    ASSERT_TRUE(again.has_value()) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
  EXPECT_GT(checked, 0) << "the WPT URL data holds no entry that parses";
}

struct HrefCase {
  std::string_view input;
  std::string_view base;                 // empty: no base
  std::optional<std::string_view> href;  // nullopt: failure
};

void PrintTo(const HrefCase& c, std::ostream* out) {
  *out << "<" << c.input << "> against <" << c.base << "> -> " << (c.href ? *c.href : "failure");
}

class UrlHrefTable : public ::testing::TestWithParam<HrefCase> {};

TEST_P(UrlHrefTable, ParsesToTheExpectedHref) {
  const HrefCase& c = GetParam();
  std::optional<Url> base;
  if (!c.base.empty()) {
    base = parse(c.base);
    ASSERT_TRUE(base.has_value());
  }
  const std::optional<Url> url = parse(c.input, base ? &*base : nullptr);
  if (!c.href) {
    EXPECT_FALSE(url.has_value()) << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), *c.href);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, UrlHrefTable,
    ::testing::Values(
        // IPv4 in every number form, and the limits of the shorter forms.
        HrefCase{"http://0x7f.1/", "", "http://127.0.0.1/"}, HrefCase{"http://017700000001/", "", "http://127.0.0.1/"},
        HrefCase{"http://127.65535/", "", "http://127.0.255.255/"},
        HrefCase{"http://127.65536/", "", "http://127.1.0.0/"}, HrefCase{"http://127.16777216/", "", std::nullopt},
        HrefCase{"http://1.2.3.4.5/", "", std::nullopt}, HrefCase{"http://4294967295/", "", "http://255.255.255.255/"},
        HrefCase{"http://4294967296/", "", std::nullopt}, HrefCase{"http://0x/", "", "http://0.0.0.0/"},
        HrefCase{"http://1.2.3.09/", "", std::nullopt},
        HrefCase{"http://99999999999999999999999999/", "", std::nullopt},
        HrefCase{"http://0x100000000/", "", std::nullopt}, HrefCase{"http://1.2.3.4./", "", "http://1.2.3.4/"},
        HrefCase{"http://foo.09/", "", std::nullopt}, HrefCase{"http://09.foo/", "", "http://09.foo/"},
        // IPv6: the first longest zero run is compressed, a single zero piece never is.
        HrefCase{"http://[1:0:0:2:0:0:0:3]/", "", "http://[1:0:0:2::3]/"},
        HrefCase{"http://[1:0:2:0:3:0:4:0]/", "", "http://[1:0:2:0:3:0:4:0]/"},
        HrefCase{"http://[0:0:1:0:0:2:0:0]/", "", "http://[::1:0:0:2:0:0]/"},
        HrefCase{"http://[::ffff:1.2.3.4]/", "", "http://[::ffff:102:304]/"},
        HrefCase{"http://[::]/", "", "http://[::]/"}, HrefCase{"http://[1::2::3]/", "", std::nullopt},
        HrefCase{"http://[::1.2.3.04]/", "", std::nullopt}, HrefCase{"http://[1:2:3:4:5:6:7:8:9]/", "", std::nullopt},
        HrefCase{"http://[ABCD::]:0080/", "", "http://[abcd::]/"},
        // Ports.
        HrefCase{"http://h:65535/", "", "http://h:65535/"}, HrefCase{"http://h:65536/", "", std::nullopt},
        HrefCase{"http://h:000000000000000000443/", "", "http://h:443/"},
        HrefCase{"https://h:000000000000000000443/", "", "https://h/"},
        // Hosts: percent-decoding before IDNA, opaque hosts kept as written.
        HrefCase{"http://EX%41MPLE.com/", "", "http://example.com/"},
        HrefCase{"http://%E2%98%83.com/", "", "http://xn--n3h.com/"}, HrefCase{"http://%FF.com/", "", std::nullopt},
        HrefCase{"http://a%25b/", "", std::nullopt}, HrefCase{"sc://%FF.com/", "", "sc://%FF.com/"},
        HrefCase{"sc://\xC3\xA9/", "", "sc://%C3%A9/"}, HrefCase{"sc://a^b/", "", std::nullopt},
        // Invalid UTF-8 in the input is read as U+FFFD, one per maximal bad sequence.
        HrefCase{"http://h/\xFF\xE2\x98", "", "http://h/%EF%BF%BD%EF%BF%BD"},
        HrefCase{"http://h/?\xC0\xAF", "", "http://h/?%EF%BF%BD%EF%BF%BD"}, HrefCase{"http://\xFF/", "", std::nullopt},
        // Bidi rule: a label of a right-to-left domain may not start with a European or Arabic-Indic digit.
        HrefCase{"http://1\xD8\xA7/", "", std::nullopt}, HrefCase{"http://\xD9\xA0\xD9\xA1/", "", std::nullopt},
        HrefCase{"http://\xD8\xA7\xD9\xA1/", "", "http://xn--mgb0j/"},
        // Paths: dot segments, drive letters, and the "/." guard for a null host.
        HrefCase{"http://h/a/%2E%2e/b/./c/..", "", "http://h/b/"}, HrefCase{"file:///C|/../..", "", "file:///C:/"},
        HrefCase{"file:c:\\x", "", "file:///c:/x"}, HrefCase{"/..//p", "web+x:/a", "web+x:/.//p"},
        HrefCase{"file://LOCALHOST/p", "", "file:///p"}, HrefCase{"filehttp:/oo/../../..", "", "filehttp:/"},
        HrefCase{"fileh:///../..", "", "fileh:///"}, HrefCase{"//d:/..", "sc://host/p/q", "sc://d/"},
        HrefCase{"file://h/a/.x:/b/c/../.././..//..", "", "file://h/a/"},
        HrefCase{"a^b{c}", "http://h/", "http://h/a%5Eb%7Bc%7D"},
        // Opaque paths, and a fragment-only reference against one.
        HrefCase{"mailto:x y  ?q", "", "mailto:x y?q"}, HrefCase{"#f", "mailto:x", "mailto:x#f"},
        HrefCase{"f", "mailto:x", std::nullopt},
        // Queries: the apostrophe is encoded only in special URLs.
        HrefCase{"http://h/?'\"", "", "http://h/?%27%22"}, HrefCase{"sc://h/?'\"", "", "sc://h/?'%22"},
        // Credentials: every '@' but the last belongs to the userinfo.
        HrefCase{"http://a@b:c@d@h/", "", "http://a%40b:c%40d@h/"}, HrefCase{"http://@h/", "", "http://h/"},
        HrefCase{"http://u@/", "", std::nullopt}));

TEST(UrlRecord, GettersOfAFullUrl) {
  const std::optional<Url> url = parse("HTTPS://us%65r:pa%3Ass@Example.COM:8443/a/b?q=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "pa%3Ass");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(url->host_with_port(), "example.com:8443");
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->default_port(), 443);
}

TEST(UrlRecord, NullAndEmptyComponentsStayDistinct) {
  const std::optional<Url> with_empty = parse("sc:///?#");
  ASSERT_TRUE(with_empty.has_value());
  EXPECT_EQ(with_empty->host, "");
  EXPECT_EQ(with_empty->query, "");
  EXPECT_EQ(with_empty->fragment, "");
  EXPECT_EQ(with_empty->href(), "sc:///?#");

  const std::optional<Url> without = parse("sc:/p");
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->host.has_value());
  EXPECT_FALSE(without->query.has_value());
  EXPECT_FALSE(without->fragment.has_value());
  EXPECT_EQ(without->origin(), "null");
}

TEST(UrlRecord, BlobOriginComesFromTheInnerHttpUrl) {
  EXPECT_EQ(parse("blob:https://a.example:444/x")->origin(), "https://a.example:444");
  EXPECT_EQ(parse("blob:ftp://a.example/x")->origin(), "null");
  EXPECT_EQ(parse("blob:junk")->origin(), "null");
}

TEST(DomainToAscii, LenientAndStrict) {
  EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                            "cher.example"),
            "xn--bcher-kva.example");
  EXPECT_EQ(domain_to_ascii("fa\xC3\x9F.de"), "xn--fa-hia.de");  // nontransitional: ß is kept
  EXPECT_EQ(domain_to_ascii("-x-.example"), "-x-.example");      // hyphen rules are off
  EXPECT_EQ(domain_to_ascii("a..b"), "a..b");                    // empty labels are allowed
  EXPECT_EQ(domain_to_ascii(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(domain_to_ascii("xn--a"), std::nullopt);  // bad punycode
  EXPECT_EQ(domain_to_ascii("a\xE2\x80\x8D"
                            "b"),
            std::nullopt);                                // ZWJ outside its context
  EXPECT_EQ(domain_to_ascii("a b"), std::nullopt);        // forbidden domain code point
  EXPECT_EQ(domain_to_ascii("\xC2\xAD"), std::nullopt);   // maps to nothing: empty result
  EXPECT_EQ(domain_to_ascii("a_b", true), std::nullopt);  // STD3 rules when strict
  EXPECT_EQ(domain_to_ascii(std::string(300, 'a'), true), std::nullopt);
  EXPECT_EQ(domain_to_ascii("Example.COM", true), "example.com");
}

TEST(PercentEncoding, SetsDifferWhereTheStandardSays) {
  const std::string sample = " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~\xC3\xA9";
  EXPECT_EQ(percent_encode(sample, EncodeSet::kC0Control), " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~%C3%A9");
  EXPECT_EQ(percent_encode(sample, EncodeSet::kFragment), "%20%22#%3C%3E?^%60{}/:;=@[\\]|$%&+,!'()~%C3%A9");
  EXPECT_EQ(percent_encode(sample, EncodeSet::kQuery), "%20%22%23%3C%3E?^`{}/:;=@[\\]|$%&+,!'()~%C3%A9");
  EXPECT_EQ(percent_encode(sample, EncodeSet::kSpecialQuery), "%20%22%23%3C%3E?^`{}/:;=@[\\]|$%&+,!%27()~%C3%A9");
  EXPECT_EQ(percent_encode(sample, EncodeSet::kPath), "%20%22%23%3C%3E%3F%5E%60%7B%7D/:;=@[\\]|$%&+,!'()~%C3%A9");
  EXPECT_EQ(percent_encode(sample, EncodeSet::kUserinfo),
            "%20%22%23%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!'()~%C3%A9");
  EXPECT_EQ(percent_encode(sample, EncodeSet::kComponent),
            "%20%22%23%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!'()~%C3%A9");
  EXPECT_EQ(percent_encode(sample, EncodeSet::kFormUrlencoded),
            "%20%22%23%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C%21%27%28%29%7E%C3%A9");
}

TEST(PercentEncoding, DecodeKeepsMalformedTriplets) {
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

TEST(Utf8, DecodeReplacesEachMaximalBadSequence) {
  // A truncated three-byte sequence is one U+FFFD; a lone continuation byte is one each; a surrogate's
  // encoding is three; an overlong lead is one per byte.
  EXPECT_EQ(decode_utf8("a\xE2\x98z"), U"a\uFFFDz");
  EXPECT_EQ(decode_utf8("\x80\x80"), U"\uFFFD\uFFFD");
  EXPECT_EQ(decode_utf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(decode_utf8("\xC0\xAF"), U"\uFFFD\uFFFD");
  EXPECT_EQ(decode_utf8("\xF0\x9F\x98\x80"), U"\U0001F600");
  EXPECT_EQ(decode_utf8("\xF4\x90\x80\x80"), U"\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(encode_utf8(U"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
}

}  // namespace
}  // namespace zenvra::url
