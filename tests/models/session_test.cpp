#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models.hpp"

namespace zenvra::models {
namespace {

using namespace std::chrono_literals;

constexpr const char* kExpired = "模型列表已失效，请重新获取后再导入。";
constexpr const char* kCount = "请勾选 1–200 个需要导入的模型。";
constexpr const char* kMembership = "所选模型不在本次密钥返回的目录中，或存在重复选择。请重新获取模型。";
constexpr const char* kDefault = "请从已勾选模型中指定一个默认模型。";

Discovery sample_discovery(std::size_t model_count = 3) {
  Discovery discovery;
  discovery.api_key = "sk-test";
  discovery.base_url = "https://api.example.com";
  json::Value data = json::Value::array();
  for (std::size_t i = 0; i < model_count; ++i) {
    const std::string id = "m" + std::to_string(i);
    discovery.models.push_back(ModelChoice{id, "Model " + std::to_string(i)});
    data.push_back(json::Value{{"id", id}});
  }
  discovery.listing = json::Value{{"data", data}};
  return discovery;
}

SelectionInput selection(const DiscoverySession& session, std::vector<std::string> ids, std::string default_model) {
  return SelectionInput{session.discovery_id(), std::move(ids), std::move(default_model)};
}

std::string counter_part(const std::string& id) { return id.substr(id.find('-') + 1); }

// The counter is process-wide and other tests make sessions too, so this one
// compares consecutive values; the exact first value is checked in a child.
TEST(ModelsSession, IdentifierIsWallClockHexDashCounterHex) {
  const DiscoverySession first = DiscoverySession::create(sample_discovery(), Client::Claude);
  const DiscoverySession second = DiscoverySession::create(sample_discovery(), Client::Claude);
  const std::string& id = first.discovery_id();
  const std::size_t dash = id.find('-');
  ASSERT_NE(dash, std::string::npos);
  const std::string wall = id.substr(0, dash);
  EXPECT_EQ(wall.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_NE(wall[0], '0');
  const auto now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const unsigned long long parsed = std::stoull(wall, nullptr, 16);
  EXPECT_LE(parsed, static_cast<unsigned long long>(now_ns));
  EXPECT_GT(parsed + 60'000'000'000ULL, static_cast<unsigned long long>(now_ns));
  EXPECT_EQ(std::stoull(counter_part(second.discovery_id()), nullptr, 16),
            std::stoull(counter_part(id), nullptr, 16) + 1);
  EXPECT_EQ(counter_part(id).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ModelsSession, FirstSessionOfAProcessEndsInOne) {
  // A re-executed process, so that no other test has used the counter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const DiscoverySession first = DiscoverySession::create(sample_discovery(), Client::Claude);
        const DiscoverySession second = DiscoverySession::create(sample_discovery(), Client::Claude);
        const bool ok = first.discovery_id().ends_with("-1") && second.discovery_id().ends_with("-2");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ModelsSession, ResponseCarriesIdentifierClientRootAndModels) {
  const DiscoverySession session = DiscoverySession::create(sample_discovery(2), Client::CodexDesktop);
  const DiscoveryResponse response = session.response();
  EXPECT_EQ(response.discovery_id, session.discovery_id());
  EXPECT_EQ(response.client, Client::CodexDesktop);
  EXPECT_EQ(
      json::dump_compact(response.to_json()),
      R"({"discoveryId":")" + session.discovery_id() +
          R"(","client":"codex-desktop","baseUrl":"https://api.example.com","models":[{"id":"m0","name":"Model 0"},{"id":"m1","name":"Model 1"}]})");
}

TEST(ModelsSession, AgeLimitIsInclusiveAndExpiryIsPermanent) {
  const DiscoverySession session = DiscoverySession::create(sample_discovery(), Client::Claude);
  const SelectionInput input = selection(session, {"m1"}, "m1");
  EXPECT_TRUE(session.prepare(input, session.created_at() + 900s).has_value());
  EXPECT_EQ(session.prepare(input, session.created_at() + 900s + 1ns).error(), kExpired);
  EXPECT_EQ(session.prepare(input, session.created_at() + 901s).error(), kExpired);
  EXPECT_EQ(session.prepare(input, session.created_at() + 902s).error(), kExpired);
}

TEST(ModelsSession, ReplacedOrForeignIdentifierIsRefused) {
  const DiscoverySession earlier = DiscoverySession::create(sample_discovery(), Client::Claude);
  const DiscoverySession current = DiscoverySession::create(sample_discovery(), Client::Claude);
  EXPECT_EQ(current.prepare(selection(earlier, {"m1"}, "m1")).error(), kExpired);
  SelectionInput prefixed = selection(current, {"m1"}, "m1");
  prefixed.discovery_id += " ";
  EXPECT_EQ(current.prepare(prefixed).error(), kExpired);
  EXPECT_TRUE(current.prepare(selection(current, {"m1"}, "m1")).has_value());
}

struct SelectionCase {
  const char* name;
  std::vector<std::string> selected;
  std::string default_model;
  const char* message;  // nullptr: accepted
};

std::vector<std::string> many_ids(std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back("m" + std::to_string(i));
  return ids;
}

TEST(ModelsSession, SelectionRules) {
  const DiscoverySession session = DiscoverySession::create(sample_discovery(250), Client::Claude);
  std::vector<std::string> too_many_with_unknown = many_ids(200);
  too_many_with_unknown.push_back("unknown");
  const std::vector<SelectionCase> cases = {
      {"empty", {}, "m0", kCount},
      {"two hundred", many_ids(200), "m199", nullptr},
      {"two hundred and one, counted before lookup", too_many_with_unknown, "m0", kCount},
      {"unknown id", {"m0", "zz"}, "m0", kMembership},
      {"case differs", {"M0"}, "M0", kMembership},
      {"untrimmed", {" m0"}, " m0", kMembership},
      {"repeated valid id", {"m0", "m1", "m0"}, "m0", kMembership},
      {"default offered but not ticked", {"m0", "m1"}, "m2", kDefault},
      {"default not offered at all", {"m0"}, "", kDefault},
      {"default among ticked", {"m2", "m0"}, "m0", nullptr},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<PreparedSelection> prepared = session.prepare(selection(session, c.selected, c.default_model));
    if (c.message == nullptr) {
      ASSERT_TRUE(prepared.has_value()) << prepared.error();
      EXPECT_EQ(prepared->models, c.selected);
      EXPECT_EQ(prepared->model, c.default_model);
    } else {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error(), c.message);
    }
  }
}

TEST(ModelsSession, PreparedSelectionCopiesSessionAndHasCatalogOnlyForCodex) {
  for (Client client : all_clients()) {
    SCOPED_TRACE(std::string(client_name(client)));
    const DiscoverySession session = DiscoverySession::create(sample_discovery(), client);
    const Result<PreparedSelection> prepared = session.prepare(selection(session, {"m2", "m0"}, "m0"));
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    EXPECT_EQ(prepared->api_key, "sk-test");
    EXPECT_EQ(prepared->base_url, "https://api.example.com");
    EXPECT_EQ(prepared->model, "m0");
    EXPECT_EQ(prepared->models, (std::vector<std::string>{"m2", "m0"}));
    EXPECT_EQ(prepared->client, client);
    EXPECT_EQ(prepared->codex_catalog.has_value(), is_codex_family(client));
    if (prepared->codex_catalog) {
      EXPECT_TRUE(prepared->codex_catalog->starts_with("{\n  \"models\": [\n"));
    }
  }
}

TEST(ModelsSession, FailedPrepareLeavesSessionUsable) {
  const DiscoverySession session = DiscoverySession::create(sample_discovery(), Client::Codex);
  EXPECT_EQ(session.prepare(selection(session, {"m0"}, "m1")).error(), kDefault);
  EXPECT_TRUE(session.prepare(selection(session, {"m0", "m1"}, "m1")).has_value());
}

}  // namespace
}  // namespace zenvra::models
