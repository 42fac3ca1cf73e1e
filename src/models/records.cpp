// The page-protocol records of model discovery: strict readers for the two
// argument records and writers for the two answers, keys in protocol order.

#include <array>
#include <span>
#include <string_view>

#include "models.hpp"

namespace zenvra::models {
namespace {

// Decoding failures name the offending key so the page author can find the
// mistake; they never echo a value, which might be the API key.
std::string field_name(std::string_view key) { return "“" + std::string(key) + "”"; }

Status require_exact_keys(const json::Value& value, std::span<const std::string_view> keys) {
  if (!value.is_object()) return fail("请求参数必须是 JSON 对象。");
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (std::string_view expected : keys) known = known || key == expected;
    if (!known) return fail("请求参数包含未知字段" + field_name(key) + "。");
  }
  for (std::string_view expected : keys) {
    if (!value.contains(std::string(expected))) return fail("请求参数缺少字段" + field_name(expected) + "。");
  }
  return {};
}

Result<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value& member = object.at(std::string(key));
  if (!member.is_string()) return fail("请求参数字段" + field_name(key) + "必须是字符串。");
  return member.get<std::string>();
}

Result<std::vector<std::string>> string_array_member(const json::Value& object, std::string_view key) {
  const json::Value& member = object.at(std::string(key));
  const std::string message = "请求参数字段" + field_name(key) + "必须是字符串数组。";
  if (!member.is_array()) return fail(message);
  std::vector<std::string> strings;
  strings.reserve(member.size());
  for (const json::Value& element : member) {
    if (!element.is_string()) return fail(message);
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

Result<Client> client_member(const json::Value& object, std::string_view key) {
  const json::Value& member = object.at(std::string(key));
  if (!member.is_string()) return fail("请求参数字段" + field_name(key) + "必须是字符串。");
  const std::optional<Client> client = parse_client(member.get_ref<const std::string&>());
  if (!client) {
    return fail("请求参数字段" + field_name(key) +
                "不是支持的客户端（claude、codex、claude-desktop、claude-vscode、codex-desktop）。");
  }
  return *client;
}

}  // namespace

json::Value ModelChoice::to_json() const {
  json::Value object = json::Value::object();
  object["id"] = id;
  object["name"] = name;
  return object;
}

Result<DiscoveryInput> DiscoveryInput::from_json(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> kKeys = {"client", "apiKey", "baseUrl"};
  if (Status shape = require_exact_keys(value, kKeys); !shape) return fail(shape.error());
  Result<Client> client = client_member(value, "client");
  if (!client) return fail(client.error());
  Result<std::string> api_key = string_member(value, "apiKey");
  if (!api_key) return fail(api_key.error());
  Result<std::string> base_url = string_member(value, "baseUrl");
  if (!base_url) return fail(base_url.error());
  return DiscoveryInput{*client, std::move(*api_key), std::move(*base_url)};
}

Result<SelectionInput> SelectionInput::from_json(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> kKeys = {"discoveryId", "selectedModels", "defaultModel"};
  if (Status shape = require_exact_keys(value, kKeys); !shape) return fail(shape.error());
  Result<std::string> discovery_id = string_member(value, "discoveryId");
  if (!discovery_id) return fail(discovery_id.error());
  Result<std::vector<std::string>> selected = string_array_member(value, "selectedModels");
  if (!selected) return fail(selected.error());
  Result<std::string> default_model = string_member(value, "defaultModel");
  if (!default_model) return fail(default_model.error());
  return SelectionInput{std::move(*discovery_id), std::move(*selected), std::move(*default_model)};
}

json::Value ModelCheck::to_json() const {
  json::Value object = json::Value::object();
  object["ok"] = true;
  object["latencyMs"] = latency_ms;
  object["model"] = model ? json::Value(*model) : json::Value(nullptr);
  return object;
}

json::Value DiscoveryResponse::to_json() const {
  json::Value object = json::Value::object();
  object["discoveryId"] = discovery_id;
  object["client"] = std::string(client_name(client));
  object["baseUrl"] = base_url;
  json::Value list = json::Value::array();
  for (const ModelChoice& choice : models) list.push_back(choice.to_json());
  object["models"] = std::move(list);
  return object;
}

}  // namespace zenvra::models
