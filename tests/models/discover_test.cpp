// The whole road of a discovery against a real relay on 127.0.0.1.

#include <gtest/gtest.h>

#include <string>

#include "models.hpp"
#include "support/relay_fixture.hpp"

namespace zenvra::models {
namespace {

using testing::RelayFixture;
using testing::ScriptedResponse;

std::string error_of(const Result<Discovery>& result) { return result.has_value() ? "<success>" : result.error(); }

TEST(ModelsDiscover, FindsIdsAndNamesAndKeepsTheListing) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json(
      R"({"data":[{"id":" gpt-5 ","name":"GPT 5"},{"id":"gpt-5"},{"slug":"o3"},{"id":1},"x"],"object":"list"})"));
  const Result<Discovery> found = discover(DiscoveryInput{Client::Codex, "\n sk-abc \n", relay.url() + "/v1/"});
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->api_key, "sk-abc");
  EXPECT_EQ(found->base_url, relay.url());
  EXPECT_EQ(found->models, (std::vector<ModelChoice>{{"gpt-5", "GPT 5"}, {"o3", "o3"}}));
  EXPECT_EQ(found->listing.at("object"), "list");
  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /v1/models HTTP/1.1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-abc");
}

TEST(ModelsDiscover, EmptyCatalogsAreRefused) {
  const char* bodies[] = {
      R"([{"id":"m"}])",
      R"({"object":"list"})",
      R"({"data":{}})",
      R"({"data":{},"models":[{"id":"m"}]})",
      R"({"data":[{"id":"  "},{"id":7}]})",
  };
  RelayFixture relay;
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    relay.enqueue(ScriptedResponse::json(body));
    EXPECT_EQ(error_of(discover(DiscoveryInput{Client::Claude, "k", relay.url()})),
              "密钥返回的模型目录为空，请检查分组是否有可用模型。");
  }
}

TEST(ModelsDiscover, InputErrorsNeverReachTheRelay) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json(R"({"data":[{"id":"m"}]})"));
  const std::string port = std::to_string(relay.port());
  struct Case {
    std::string key;
    std::string base_url;
    const char* message;
  };
  const Case cases[] = {
      {"sk abc", relay.url(), "请粘贴完整的 API 密钥，密钥中不能包含空格或换行。"},
      {"sk\nabc", relay.url(), "请粘贴完整的 API 密钥，密钥中不能包含空格或换行。"},
      {"", relay.url(), "请粘贴完整的 API 密钥，密钥中不能包含空格或换行。"},
      {"k", "localhost:" + port, "API 地址需要使用 HTTPS；本机调试地址可以使用 HTTP。"},
      {"k", "127.0.0.1:" + port, "API 地址格式不正确，请填写完整的 https:// 地址。"},
      {"k", "ftp://127.0.0.1:" + port, "API 地址需要使用 HTTPS；本机调试地址可以使用 HTTP。"},
      {"k", relay.url() + "/?", "API 地址不能包含账号、密码、查询参数或锚点。"},
      {"k", "http://user@127.0.0.1:" + port, "API 地址不能包含账号、密码、查询参数或锚点。"},
      {"k", relay.url() + "/v1/chat/completions", "请填写 API 基础地址，不要包含 /responses 或 /messages 等接口路径。"},
      {"k", "http://127.0.0.1:" + port + "x", "API 地址格式不正确，请填写完整的 https:// 地址。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.base_url);
    EXPECT_EQ(error_of(discover(DiscoveryInput{Client::Claude, c.key, c.base_url})), c.message);
  }
  EXPECT_EQ(relay.connections(), 0u);
}

TEST(ModelsDiscover, MessagesNeverCarryTheKey) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json("not json sk-leak", 200));
  const std::string message = error_of(discover(DiscoveryInput{Client::Claude, "sk-leak", relay.url()}));
  EXPECT_EQ(message, "API 返回的模型目录不是有效 JSON。");
  EXPECT_EQ(message.find("sk-leak"), std::string::npos);
}

TEST(ModelsDiscover, FeedsASessionWhoseResponseShowsTheNormalisedRoot) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json(R"({"models":[{"slug":"m","display_name":"Emm","context_window":9}]})"));
  Result<Discovery> found = discover(DiscoveryInput{Client::CodexDesktop, "k", relay.url() + "/v1"});
  ASSERT_TRUE(found.has_value()) << found.error();
  const DiscoverySession session = DiscoverySession::create(std::move(*found), Client::CodexDesktop);
  const DiscoveryResponse response = session.response();
  EXPECT_EQ(response.base_url, relay.url());
  EXPECT_EQ(response.models, (std::vector<ModelChoice>{{"m", "Emm"}}));
  const Result<PreparedSelection> prepared = session.prepare(SelectionInput{session.discovery_id(), {"m"}, "m"});
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  ASSERT_TRUE(prepared->codex_catalog.has_value());
  EXPECT_NE(prepared->codex_catalog->find("\"context_window\": 9,\n"), std::string::npos);
}

}  // namespace
}  // namespace zenvra::models
