// The model check against a real relay on 127.0.0.1: the request each client's
// API gets, the message for every way the answer can go wrong, and the key
// kept out of every message.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "models.hpp"
#include "secrets.hpp"
#include "support/relay_fixture.hpp"

namespace zenvra::models {
namespace {

using testing::RelayFixture;
using testing::ScriptedResponse;
using testing::Transport;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-zen-check-4f1c9a77e2";
const FetchOptions kQuick{1000ms};

CheckTarget target_at(const std::string& root, Client client = Client::Claude,
                      std::string model = "claude-sonnet-4-5") {
  return CheckTarget{kKey, root, client, std::move(model)};
}

std::string error_of(const Result<ModelCheck>& result) {
  return result.has_value() ? "<success> " + json::dump_compact(result->to_json()) : result.error();
}

struct ApiCase {
  Client client;
  const char* model;
  const char* expected_head;  // after the Host line
  const char* expected_body;
};

TEST(ModelsCheck, SendsOnePostWithExactlyTheHeadersAndBodyOfTheClientsApi) {
  const char* const messages_head =
      "Authorization: Bearer sk-zen-check-4f1c9a77e2\r\n"
      "anthropic-version: 2023-06-01\r\n"
      "content-type: application/json\r\n";
  const char* const messages_body =
      R"({"model":"claude-sonnet-4-5","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})";
  const char* const responses_head =
      "Authorization: Bearer sk-zen-check-4f1c9a77e2\r\n"
      "content-type: application/json\r\n";
  const char* const responses_body = R"({"model":"gpt-5.1","input":"ping","max_output_tokens":16})";
  const ApiCase cases[] = {
      {Client::Claude, "claude-sonnet-4-5", messages_head, messages_body},
      {Client::ClaudeVscode, "claude-sonnet-4-5", messages_head, messages_body},
      {Client::ClaudeDesktop, "claude-sonnet-4-5", messages_head, messages_body},
      {Client::Codex, "gpt-5.1", responses_head, responses_body},
      {Client::CodexDesktop, "gpt-5.1", responses_head, responses_body},
  };
  for (const ApiCase& c : cases) {
    SCOPED_TRACE(std::string(client_name(c.client)));
    RelayFixture relay;
    relay.respond_on("/openai/v1/messages", ScriptedResponse::messages_reply("claude-sonnet-4-5-20250929"));
    relay.respond_on("/openai/v1/responses", ScriptedResponse::responses_reply("gpt-5.1-2025-11-13"));
    const Result<ModelCheck> checked = check_model(target_at(relay.url() + "/openai", c.client, c.model), kQuick);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->model, is_codex_family(c.client) ? "gpt-5.1-2025-11-13" : "claude-sonnet-4-5-20250929");
    EXPECT_GE(checked->latency_ms, 0);

    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body(c.expected_body);
    const std::string path = is_codex_family(c.client) ? "/openai/v1/responses" : "/openai/v1/messages";
    EXPECT_EQ(requests[0].raw_head, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(relay.port()) +
                                        "\r\n" + c.expected_head + "Content-Length: " + std::to_string(body.size()) +
                                        "\r\n\r\n");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(relay.connections(), 1u);
  }
}

TEST(ModelsCheck, AnswerRecordKeepsItsKeyOrderAndSaysNullWhenTheRelayNamesNoModel) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::json(R"({"type":"message","content":[]})"));
  const Result<ModelCheck> checked = check_model(target_at(relay.url()), kQuick);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(checked->model, std::nullopt);
  EXPECT_EQ(json::dump_compact(ModelCheck{42, std::nullopt}.to_json()), R"({"ok":true,"latencyMs":42,"model":null})");
  EXPECT_EQ(json::dump_compact(ModelCheck{7, "m"}.to_json()), R"({"ok":true,"latencyMs":7,"model":"m"})");
}

struct CauseCase {
  const char* what;
  Client client;
  ScriptedResponse answer;
  std::string message;
};

ScriptedResponse stalled(ScriptedResponse response, std::size_t after) {
  response.stall_after_body_bytes = after;
  return response;
}

ScriptedResponse plain_text(int status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  response.body = std::move(body);
  return response;
}

TEST(ModelsCheck, EachCauseHasItsOwnMessage) {
  const std::string anthropic_key_error =
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
  const CauseCase cases[] = {
      {"key refused", Client::Claude, ScriptedResponse::json(anthropic_key_error, 401),
       "中转站拒绝了此密钥（HTTP 401），请检查密钥是否完整、有效。中转站回复：invalid x-api-key"},
      {"key refused without text", Client::Codex, ScriptedResponse::json("", 401),
       "中转站拒绝了此密钥（HTTP 401），请检查密钥是否完整、有效。"},
      {"key not allowed", Client::Codex, ScriptedResponse::json(R"({"error":{"message":"令牌已过期"}})", 403),
       "此密钥无权调用 Responses 接口（HTTP 403），请检查分组、有效期或账户状态。中转站回复：令牌已过期"},
      {"no such api", Client::Claude,
       ScriptedResponse::json(R"j({"error":{"message":"Invalid URL (POST /v1/messages)"}})j", 404),
       "中转站没有提供 Messages 接口（HTTP 404），客户端将无法通过它调用模型。中转站回复：Invalid URL (POST "
       "/v1/messages)"},
      {"html 404 page", Client::Codex, plain_text(404, "<html><body>404 Not Found</body></html>"),
       "中转站没有提供 Responses 接口（HTTP 404），客户端将无法通过它调用模型。"},
      {"method not allowed", Client::Claude, plain_text(405, ""),
       "中转站没有提供 Messages 接口（HTTP 405），客户端将无法通过它调用模型。"},
      {"model refused, Anthropic style", Client::Claude,
       ScriptedResponse::json(
           R"({"type":"error","error":{"type":"not_found_error","message":"model: claude-sonnet-4-5"}})", 404),
       "中转站不接受模型 claude-sonnet-4-5，请换一个默认模型。中转站回复：model: claude-sonnet-4-5"},
      {"model refused, OpenAI style", Client::Codex,
       ScriptedResponse::json(
           R"({"error":{"message":"The requested resource does not exist.","type":"invalid_request_error","param":null,"code":"model_not_found"}})",
           400),
       "中转站不接受模型 claude-sonnet-4-5，请换一个默认模型。中转站回复：The requested resource does not exist."},
      {"model refused by a relay with no channel", Client::Claude,
       ScriptedResponse::json(
           R"({"error":{"message":"当前分组 default 下对于模型 claude-sonnet-4-5 无可用渠道","type":"new_api_error"}})",
           503),
       "中转站不接受模型 claude-sonnet-4-5，请换一个默认模型。中转站回复：当前分组 default 下对于模型 "
       "claude-sonnet-4-5 无可用渠道"},
      {"a longer model name is not this model", Client::Claude,
       ScriptedResponse::json(R"({"error":{"message":"claude-sonnet-4-5-20250929 overloaded"}})", 503),
       "中转站暂时出错（HTTP 503），请稍后重试。中转站回复：claude-sonnet-4-5-20250929 overloaded"},
      {"rate limited", Client::Codex,
       ScriptedResponse::json(R"({"error":{"message":"quota exceeded","code":"insufficient_quota"}})", 429),
       "请求过于频繁或额度受限（HTTP 429），请稍后重试。中转站回复：quota exceeded"},
      {"relay error", Client::Claude, plain_text(500, "upstream\nexploded\t"),
       "中转站暂时出错（HTTP 500），请稍后重试。中转站回复：upstream exploded"},
      {"relay text with bidi controls and zero-width characters", Client::Codex,
       ScriptedResponse::json(R"({"error":{"message":"\u202eyek ruoy\u202c \u2066paste\u2069 at evil\u200b.example"}})",
                              403),
       "此密钥无权调用 Responses 接口（HTTP 403），请检查分组、有效期或账户状态。中转站回复：<U+202E>yek "
       "ruoy<U+202C> <U+2066>paste<U+2069> at evil<U+200B>.example"},
      {"relay error whose body stalls", Client::Claude,
       stalled(ScriptedResponse::json(R"({"error":{"message":"never finished"}})", 502), 10),
       "中转站暂时出错（HTTP 502），请稍后重试。"},
      {"other status", Client::Claude, plain_text(418, ""), "中转站未接受测试请求（HTTP 418）。"},
      {"another API's shape", Client::Claude,
       ScriptedResponse::json(R"({"id":"chatcmpl-1","object":"chat.completion","choices":[]})"),
       "中转站的回复不是 Messages 接口的格式，客户端可能无法使用。"},
      {"the other API's shape", Client::Codex, ScriptedResponse::messages_reply("gpt-5.1"),
       "中转站的回复不是 Responses 接口的格式，客户端可能无法使用。"},
      {"not JSON", Client::Codex, plain_text(200, "OK"),
       "中转站的回复不是 Responses 接口的格式，客户端可能无法使用。中转站回复：OK"},
      {"a failed response naming the model", Client::Codex,
       ScriptedResponse::json(
           R"({"object":"response","status":"failed","output":[],"error":{"code":"server_error","message":"no route for claude-sonnet-4-5"}})"),
       "中转站不接受模型 claude-sonnet-4-5，请换一个默认模型。中转站回复：no route for claude-sonnet-4-5"},
      {"a success status with an error body", Client::Claude,
       ScriptedResponse::json(R"({"error":{"message":"upstream timeout"}})"),
       "中转站的回复不是 Messages 接口的格式，客户端可能无法使用。中转站回复：upstream timeout"},
      {"a body that stalls", Client::Codex, stalled(ScriptedResponse::responses_reply("gpt-5.1"), 20),
       "读取中转站的回复失败，请重试。"},
      {"a body that never starts", Client::Claude,
       [] {
         ScriptedResponse silent;
         silent.stall_before_headers = true;
         return silent;
       }(),
       "连接 {url} 超时，请检查网络和 API 地址。"},
  };
  for (const CauseCase& c : cases) {
    SCOPED_TRACE(c.what);
    RelayFixture relay;
    relay.respond_with(c.answer);
    std::string message = c.message;
    if (const auto at = message.find("{url}"); at != std::string::npos) {
      message.replace(at, 5, relay.url() + (c.client == Client::Claude ? "/v1/messages" : "/v1/responses"));
    }
    EXPECT_EQ(error_of(check_model(target_at(relay.url(), c.client), kQuick)), message);
    // Whatever went wrong, the relay was asked exactly once.
    EXPECT_EQ(relay.connections(), 1u);
  }
}

TEST(ModelsCheck, ARelayTextIsCutToOneShortLine) {
  RelayFixture relay;
  relay.respond_with(plain_text(500, std::string(400, 'x') + "尾"));
  const std::string message = error_of(check_model(target_at(relay.url()), kQuick));
  EXPECT_EQ(message, "中转站暂时出错（HTTP 500），请稍后重试。中转站回复：" + std::string(300, 'x') + "…");
}

TEST(ModelsCheck, AnAnswerOverTheCapIsRefused) {
  RelayFixture relay;
  ScriptedResponse huge = ScriptedResponse::messages_reply("m");
  huge.body.insert(huge.body.size() - 1, R"(,"pad":")" + std::string(2097152, 'p') + "\"");
  relay.respond_with(huge);
  EXPECT_EQ(error_of(check_model(target_at(relay.url()), FetchOptions{5000ms})),
            "中转站的回复过大，无法确认连接是否可用。");
}

// The check shares the model list's messages for a connection that fails (tested there, case by
// case); each names the address the check tried, which is the client's API, not the model list.
TEST(ModelsCheck, UnreachableAndUntrustedRelaysAreToldWithTheAddressTried) {
  std::string closed_url;
  {
    RelayFixture closed;
    closed_url = closed.url();
  }
  EXPECT_EQ(error_of(check_model(target_at(closed_url), FetchOptions{2s})),
            "无法连接 " + closed_url + "/v1/messages：对方拒绝了连接，请检查 API 地址和端口，以及中转站是否在运行。");

  RelayFixture untrusted(Transport::SelfSignedTls);
  untrusted.respond_with(ScriptedResponse::responses_reply("m"));
  EXPECT_EQ(error_of(check_model(target_at(untrusted.url(), Client::Codex), kQuick)),
            "无法连接 " + untrusted.url() +
                "/v1/responses：服务器证书未通过验证（不受信任、已过期或与域名不符），请检查 API 地址。");
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST(ModelsCheck, ARedirectIsNotFollowed) {
  RelayFixture target;
  target.respond_with(ScriptedResponse::messages_reply("m"));
  RelayFixture relay;
  ScriptedResponse redirect;
  redirect.status = 307;
  redirect.reason = "Temporary Redirect";
  redirect.headers = {{"Location", target.url() + "/v1/messages"}};
  relay.respond_with(redirect);
  EXPECT_EQ(error_of(check_model(target_at(relay.url()), kQuick)), "中转站未接受测试请求（HTTP 307）。");
  EXPECT_EQ(target.connections(), 0u);
  EXPECT_EQ(relay.connections(), 1u);
}

// Relays echo what they were sent in all sorts of ways.
TEST(ModelsCheck, TheKeyNeverAppearsInAMessageEvenWhenTheRelayEchoesIt) {
  const std::string key = kKey;
  const std::vector<std::string> echoes = {
      "invalid api key " + key,
      "Incorrect API key provided: " + key + ". You can find your API key at https://example.com.",
      "header was Authorization: Bearer " + key,
      "key=" + key + "&other",
      "token " + key.substr(0, 12) + "**********" + key.substr(key.size() - 8) + " is disabled",
      "bad key [" + key.substr(3) + "]",
      "key (" + key.substr(key.size() - 10) + ") expired",
  };
  const int statuses[] = {200, 400, 401, 403, 404, 429, 500};
  for (const std::string& echo : echoes) {
    for (const int status : statuses) {
      SCOPED_TRACE(echo + " / " + std::to_string(status));
      RelayFixture relay;
      json::Value body = json::Value::object();
      body["error"] = json::Value::object();
      body["error"]["message"] = echo;
      relay.respond_with(ScriptedResponse::json(json::dump_compact(body), status));
      const std::string message = error_of(check_model(target_at(relay.url()), kQuick));
      EXPECT_NE(message.find("中转站回复："), std::string::npos) << message;
      for (std::size_t at = 0; at + 8 <= key.size(); ++at) {
        ASSERT_EQ(message.find(key.substr(at, 8)), std::string::npos) << message;
      }
    }
  }
}

TEST(ModelsCheck, TheAnsweredModelShowsItsBidiControls) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::messages_reply("claude\u202e-4"));
  const Result<ModelCheck> checked = check_model(target_at(relay.url()), kQuick);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(checked->model, "claude<U+202E>-4");
}

TEST(ModelsCheck, TheAnsweredModelIsNeverTheKey) {
  RelayFixture relay;
  relay.respond_with(ScriptedResponse::messages_reply(kKey));
  const Result<ModelCheck> checked = check_model(target_at(relay.url()), kQuick);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(checked->model, "***");
}

struct HideCase {
  std::string text;
  std::string shown;
};

TEST(ModelsHideSecrets, HidesTheKeyAndKeyLikeTokensAndKeepsTheRest) {
  const HideCase cases[] = {
      {"no key here", "no key here"},
      {std::string("your key ") + kKey + " is invalid", "your key *** is invalid"},
      {std::string("k:") + kKey + kKey, "k:******"},
      {"Bearer abc", "Bearer ***"},
      {"sk-ant-api03-AAA is someone else's", "*** is someone else's"},
      {"SK_live_short", "***"},
      {"tail 4f1c9a77e2 of yours", "tail *** of yours"},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.sig", "***"},
      {"d41d8cd98f00b204e9800998ecf8427e", "***"},
      // Names and dates of models are not secrets, nor are ordinary words and numbers.
      {"model claude-sonnet-4-5-20250929 not found", "model claude-sonnet-4-5-20250929 not found"},
      {"gpt-4o-mini-2024-07-18 / openai/gpt-5.1 rate 1234567890123456789",
       "gpt-4o-mini-2024-07-18 / openai/gpt-5.1 rate 1234567890123456789"},
      {"当前分组 default 下对于模型 x 无可用渠道", "当前分组 default 下对于模型 x 无可用渠道"},
  };
  for (const HideCase& c : cases) EXPECT_EQ(secrets::hide_secrets(c.text, kKey), c.shown) << c.text;
}

}  // namespace
}  // namespace zenvra::models
