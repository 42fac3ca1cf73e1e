// The page-protocol records of discovery: strict reading with the refusals users see, ordered writing.

#include <gtest/gtest.h>

#include "models.hpp"

namespace zenvra::models {
namespace {

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(ModelsRecords, DiscoveryInputReadsExactlyItsThreeKeys) {
  const Result<DiscoveryInput> input = DiscoveryInput::from_json(
      parsed(R"({"baseUrl":"https://r.example","client":"codex-desktop","apiKey":" k "})"), "input");
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ(input->client, Client::CodexDesktop);
  EXPECT_EQ(input->api_key, " k ");
  EXPECT_EQ(input->base_url, "https://r.example");
}

TEST(ModelsRecords, DiscoveryInputRefusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"([])", "参数 input 必须是 JSON 对象。"},
      {R"({"client":"claude","apiKey":"k","baseUrl":"u","extra":1})", "不支持的参数：input.extra。"},
      {R"({"client":"claude","apiKey":"k"})", "缺少参数：input.baseUrl。"},
      {R"({"client":"claude","apiKey":5,"baseUrl":"u"})", "参数 input.apiKey 必须是字符串。"},
      {R"({"client":"claude","apiKey":"k","baseUrl":null})", "参数 input.baseUrl 必须是字符串。"},
      {R"({"client":"Claude","apiKey":"k","baseUrl":"u"})", "参数 input.client 不是受支持的客户端。"},
      {R"({"client":1,"apiKey":"k","baseUrl":"u"})", "参数 input.client 必须是字符串。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<DiscoveryInput> input = DiscoveryInput::from_json(parsed(c.text), "input");
    ASSERT_FALSE(input.has_value());
    EXPECT_EQ(input.error(), c.message);
  }
}

TEST(ModelsRecords, SelectionInputReadsAndRefuses) {
  const Result<SelectionInput> input = SelectionInput::from_json(
      parsed(R"({"discoveryId":"1a-1","selectedModels":["b","a","b"],"defaultModel":"a"})"), "input");
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ(input->discovery_id, "1a-1");
  EXPECT_EQ(input->selected_models, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(input->default_model, "a");
  EXPECT_EQ(input->targets, std::nullopt);
  const Result<SelectionInput> targeted = SelectionInput::from_json(
      parsed(R"({"discoveryId":"1","selectedModels":["a"],"defaultModel":"a","targets":["cursor","code/p1"]})"),
      "input");
  ASSERT_TRUE(targeted.has_value()) << targeted.error();
  EXPECT_EQ(targeted->targets, (std::vector<std::string>{"cursor", "code/p1"}));

  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"("text")", "参数 input 必须是 JSON 对象。"},
      {R"({"discoveryId":"x","selectedModels":[],"defaultModel":"a","client":"codex"})",
       "不支持的参数：input.client。"},
      {R"({"discoveryId":"x","defaultModel":"a"})", "缺少参数：input.selectedModels。"},
      {R"({"discoveryId":"x","selectedModels":"a","defaultModel":"a"})",
       "参数 input.selectedModels 必须是字符串数组。"},
      {R"({"discoveryId":"x","selectedModels":["a",1],"defaultModel":"a"})",
       "参数 input.selectedModels 必须是字符串数组。"},
      {R"({"discoveryId":7,"selectedModels":["a"],"defaultModel":"a"})", "参数 input.discoveryId 必须是字符串。"},
      {R"({"discoveryId":"x","selectedModels":["a"],"defaultModel":false})", "参数 input.defaultModel 必须是字符串。"},
      {R"({"discoveryId":"x","selectedModels":["a"],"defaultModel":"a","targets":"code"})",
       "参数 input.targets 必须是字符串数组。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<SelectionInput> refused = SelectionInput::from_json(parsed(c.text), "input");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.message);
  }
}

TEST(ModelsRecords, AnswersWriteTheirKeysInProtocolOrder) {
  EXPECT_EQ(json::dump_compact(ModelChoice{"m", "名字"}.to_json()), R"({"id":"m","name":"名字"})");
  const DiscoveryResponse response{"ab-1", Client::ClaudeVscode, "http://localhost:8080", {{"m", "m"}}};
  EXPECT_EQ(json::dump_compact(response.to_json()),
            R"({"discoveryId":"ab-1","client":"claude-vscode","baseUrl":"http://localhost:8080",)"
            R"("models":[{"id":"m","name":"m"}]})");
}

}  // namespace
}  // namespace zenvra::models
