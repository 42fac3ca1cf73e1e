// The model-list request against a real relay on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "models.hpp"
#include "support/relay_fixture.hpp"

namespace zenvra::models {
namespace {

using testing::RelayFixture;
using testing::ScriptedResponse;
using testing::Transport;
using namespace std::chrono_literals;

constexpr std::size_t kCap = 2097152;
// Only tests whose relay stalls shorten the time limit; every other request runs under the real one.
const FetchOptions kStallLimit{1000ms};

Result<json::Value> fetch(const RelayFixture& relay, const FetchOptions& options = {}) {
  return fetch_model_list(relay.url(), "sk-secret", options);
}

std::string error_of(const Result<json::Value>& result) { return result.has_value() ? "<success>" : result.error(); }

// A valid listing padded with trailing spaces to exactly `size` bytes.
std::string listing_of_size(std::size_t size) {
  std::string body = R"({"data":[{"id":"m"}]})";
  body.resize(size, ' ');
  return body;
}

TEST(ModelsFetch, RequestIsExactlyOneGetWithBearerAndAccept) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json(R"({"data":[{"id":"m"}]})"));
  const Result<json::Value> listing = fetch(relay);
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(listing->at("data").at(0).at("id"), "m");
  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw_head,
            "GET /v1/models HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(relay.port()) +
                "\r\n"
                "Authorization: Bearer sk-secret\r\n"
                "Accept: application/json\r\n\r\n");
  EXPECT_EQ(relay.connections(), 1u);
}

TEST(ModelsFetch, RootWithPathPrefixKeepsIt) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json(R"({"data":[]})"));
  ASSERT_TRUE(fetch_model_list(relay.url() + "/openai", "k").has_value());
  EXPECT_EQ(relay.requests().at(0).request_line, "GET /openai/v1/models HTTP/1.1");
}

TEST(ModelsFetch, StatusTable) {
  struct Case {
    int status;
    const char* message;
  };
  const Case cases[] = {
      {401, "密钥未通过验证，请检查是否复制完整。"},
      {403, "此密钥没有访问权限，请检查分组、有效期或账户状态。"},
      {404, "此地址没有提供模型目录，请检查 API 基础地址。首版需要 /v1/models 接口。"},
      {405, "此地址没有提供模型目录，请检查 API 基础地址。首版需要 /v1/models 接口。"},
      {429, "请求过于频繁或额度受限，请稍后重试。"},
      {400, "模型目录暂时不可用（HTTP 400），配置尚未写入。"},
      {418, "模型目录暂时不可用（HTTP 418），配置尚未写入。"},
      {500, "模型目录暂时不可用（HTTP 500），配置尚未写入。"},
      {503, "模型目录暂时不可用（HTTP 503），配置尚未写入。"},
      {304, "模型目录暂时不可用（HTTP 304），配置尚未写入。"},
  };
  RelayFixture relay;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The error body is valid JSON with a model in it: it must not be read.
    relay.enqueue(ScriptedResponse::json(R"({"data":[{"id":"m"}]})", c.status));
    EXPECT_EQ(error_of(fetch(relay)), c.message);
  }
}

TEST(ModelsFetch, AnyTwoHundredStatusReadsTheBody) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json(R"({"data":[{"id":"m"}]})", 203));
  EXPECT_TRUE(fetch(relay).has_value());
}

TEST(ModelsFetch, RedirectIsReportedAndItsTargetNeverContacted) {
  RelayFixture target;
  target.respond_with(ScriptedResponse::json(R"({"data":[{"id":"m"}]})"));
  RelayFixture relay;
  ScriptedResponse redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", target.url() + "/v1/models"}};
  relay.respond_with(redirect);
  EXPECT_EQ(error_of(fetch(relay)), "模型目录暂时不可用（HTTP 302），配置尚未写入。");
  EXPECT_EQ(target.connections(), 0u);
}

TEST(ModelsFetch, BodyThatStallsIsAReadFailure) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "content-length");
    RelayFixture relay;
    ScriptedResponse stalls = ScriptedResponse::json(R"({"data":[{"id":"m"}]})");
    stalls.chunked = chunked;
    stalls.stall_after_body_bytes = 5;
    relay.respond_with(stalls);
    EXPECT_EQ(error_of(fetch(relay, kStallLimit)), "读取模型目录失败，请重试。");
  }
}

TEST(ModelsFetch, BodyOfExactlyTheCapIsReadAndOneByteMoreIsRefused) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "content-length");
    RelayFixture relay;
    ScriptedResponse at_cap = ScriptedResponse::json(listing_of_size(kCap));
    at_cap.chunked = chunked;
    ScriptedResponse over_cap = ScriptedResponse::json(listing_of_size(kCap + 1));
    over_cap.chunked = chunked;
    relay.enqueue(at_cap);
    relay.enqueue(over_cap);
    EXPECT_TRUE(fetch(relay).has_value());
    EXPECT_EQ(error_of(fetch(relay)), "模型目录过大，配置尚未写入。");
  }
}

TEST(ModelsFetch, BodiesThatAreNotOneJsonDocument) {
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::string deep_in_data = R"({"data":)" + std::string(999'990, '[') + std::string(999'990, ']') + "}";
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"not JSON", "<html>oops</html>"},
      {"empty", ""},
      {"trailing garbage", R"({"data":[{"id":"m"}]} x)"},
      {"two documents", R"({"data":[]}{"data":[]})"},
      {"raw NUL inside", std::string(R"({"data":[{"id":"m)") + '\0' + R"("}]})"},
      {"raw NUL after the document", std::string(R"({"data":[{"id":"m"}]})") + '\0'},
      {"nested a million deep", deep},
      {"nested a million deep inside data", deep_in_data},
  };
  RelayFixture relay;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay.enqueue(ScriptedResponse::json(c.body));
    EXPECT_EQ(error_of(fetch(relay)), "API 返回的模型目录不是有效 JSON。");
  }
}

TEST(ModelsFetch, WhitespaceAroundTheDocumentAndAnyContentTypeAreFine) {
  RelayFixture relay;
  ScriptedResponse text;
  text.headers = {{"Content-Type", "text/plain"}};
  text.body = "\n\t {\"data\":[{\"id\":\"m\"}]} \r\n";
  relay.respond_with(text);
  EXPECT_TRUE(fetch(relay).has_value());
}

TEST(ModelsFetch, ManyKeysAreFine) {
  std::string body = R"({"data":[{"id":"m"}],"extra":{)";
  for (int i = 0; i < 100'000; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  body += "}}";
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json(body));
  const Result<json::Value> listing = fetch(relay);
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(listing->at("extra").size(), 100'000u);
}

// Each way of not reaching the relay has its own message, and every one names the address tried:
// a user who kept a default address learns which one it was.
TEST(ModelsFetch, EachWayOfNotReachingTheRelayIsToldWithTheAddressTried) {
  std::string closed_root;
  {
    RelayFixture gone;
    closed_root = gone.url();
  }
  RelayFixture silent;
  ScriptedResponse never_answers;
  never_answers.stall_before_headers = true;
  silent.respond_with(never_answers);
  RelayFixture untrusted(Transport::SelfSignedTls);
  untrusted.respond_with(ScriptedResponse::json(R"({"data":[{"id":"m"}]})"));
  // Never resolves anywhere (RFC 6761), so the case stays offline.
  const std::string unknown_root = "https://relay.zenvra.invalid";

  struct Case {
    const char* what;
    std::string root;
    std::string message;
  };
  const Case cases[] = {
      {"refused", closed_root,
       "无法连接 " + closed_root + "/v1/models：对方拒绝了连接，请检查 API 地址和端口，以及中转站是否在运行。"},
      {"timeout", silent.url(), "连接 " + silent.url() + "/v1/models 超时，请检查网络和 API 地址。"},
      {"certificate", untrusted.url(),
       "无法连接 " + untrusted.url() +
           "/v1/models：服务器证书未通过验证（不受信任、已过期或与域名不符），请检查 API 地址。"},
      {"name", unknown_root,
       "无法连接 https://relay.zenvra.invalid/v1/models：找不到这个域名，请检查 API 地址是否拼写正确，以及网络和 DNS "
       "设置。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(fetch_model_list(c.root, "sk-secret", kStallLimit)), c.message);
  }
  EXPECT_EQ(silent.connections(), 1u);
  EXPECT_EQ(untrusted.connections(), 1u);
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
}  // namespace zenvra::models
