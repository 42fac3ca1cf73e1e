// The page-protocol records of model discovery: strict readers for the two
// argument records and writers for the answers, keys in protocol order; and the
// other way round for a front end that sends the arguments and reads the answers.
// Refusals name the offending argument so that the page author can find the
// mistake; they never echo a value, which might be the API key.

#include <string_view>
#include <utility>

#include "models.hpp"
#include "record_reader.hpp"

namespace zenvra::models {

// Converts the discovery records between their structs and JSON, in both directions. Arguments
// from the page are opened as a json::StrictObject with a fixed list of keys, and a refusal from
// it becomes a user message through argument_refusal. Answers are opened as a
// records::RecordReader, whose failures TRY_ASSIGN hands straight to the caller. Reading stops at
// the first bad member, so one call reports one mistake. Each key is spelled out separately in the
// writer and the reader of a record, so both must change together.
std::string argument_refusal(const json::Refusal& refusal) {
  using Reason = json::Refusal::Reason;
  const std::string& name = refusal.name;
  switch (refusal.reason) {
    // An empty name means the refused value is the argument record itself, so the message speaks
    // of the command's arguments as a whole.
    case Reason::NotObject: return name.empty() ? "命令参数必须是 JSON 对象。" : "参数 " + name + " 必须是 JSON 对象。";
    case Reason::UnknownKey: return "不支持的参数：" + name + "。";
    case Reason::MissingKey: return "缺少参数：" + name + "。";
    case Reason::NotString: return "参数 " + name + " 必须是字符串。";
    case Reason::NotBoolean: return "参数 " + name + " 必须是布尔值。";
    case Reason::NotStringArray: return "参数 " + name + " 必须是字符串数组。";
  }
  // The switch has no default, so a new Reason needs its own case: arriving here is undefined
  // behaviour.
  std::unreachable();
}

// Refuses in two stages: a member that cannot be read as text gives a json::Refusal, while text
// that parse_client does not know has none, so that message is built here from object.name(key).
Result<Client> client_argument(const json::StrictObject& object, std::string_view key) {
  const auto name = object.text(key);
  if (!name) return fail(argument_refusal(name.error()));
  const auto client = parse_client(*name);
  if (!client) return fail("参数 " + object.name(key) + " 不是受支持的客户端。");
  return *client;
}

json::Value ModelChoice::to_json() const {
  json::Value object = json::Value::object();
  object["id"] = id;
  object["name"] = name;
  return object;
}

// DiscoveryResponse::from_json passes this function to object.list as the element reader, so its
// signature has to suit that call too.
Result<ModelChoice> ModelChoice::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  TRY_ASSIGN(std::string id, object.text("id"));
  TRY_ASSIGN(std::string name, object.text("name"));
  return ModelChoice{std::move(id), std::move(name)};
}

// Settles only the form of the arguments; discover later judges the key with check_api_key and the
// address with normalize_root.
Result<DiscoveryInput> DiscoveryInput::from_json(const json::Value& value, std::string path) {
  const auto object = json::StrictObject::open(value, std::move(path), {"client", "apiKey", "baseUrl"});
  if (!object) return fail(argument_refusal(object.error()));
  TRY_ASSIGN(const Client client, client_argument(*object, "client"));
  auto api_key = object->text("apiKey");
  if (!api_key) return fail(argument_refusal(api_key.error()));
  auto base_url = object->text("baseUrl");
  if (!base_url) return fail(argument_refusal(base_url.error()));
  // The braces fill members by position. The key and the address are both strings, so swapping
  // them would still compile.
  return DiscoveryInput{client, std::move(*api_key), std::move(*base_url)};
}

// The result holds the API key in full, so it must be handled as a secret.
json::Value DiscoveryInput::to_json() const {
  json::Value object = json::Value::object();
  object["client"] = std::string(client_name(client));
  object["apiKey"] = api_key;
  object["baseUrl"] = base_url;
  return object;
}

Result<SelectionInput> SelectionInput::from_json(const json::Value& value, std::string path) {
  const auto object =
      json::StrictObject::open(value, std::move(path), {"discoveryId", "selectedModels", "defaultModel", "targets"});
  if (!object) return fail(argument_refusal(object.error()));
  auto discovery_id = object->text("discoveryId");
  if (!discovery_id) return fail(argument_refusal(discovery_id.error()));
  auto selected = object->texts("selectedModels");
  if (!selected) return fail(argument_refusal(selected.error()));
  auto default_model = object->text("defaultModel");
  if (!default_model) return fail(argument_refusal(default_model.error()));
  std::optional<std::vector<std::string>> targets;
  // An absent "targets" leaves the optional empty instead of being refused as a missing key,
  // though it still has to be in the list of accepted keys above.
  if (object->optional_member("targets") != nullptr) {
    auto named = object->texts("targets");
    if (!named) return fail(argument_refusal(named.error()));
    targets = std::move(*named);
  }
  return SelectionInput{std::move(*discovery_id), std::move(*selected), std::move(*default_model), std::move(targets)};
}

json::Value SelectionInput::to_json() const {
  json::Value object = json::Value::object();
  object["discoveryId"] = discovery_id;
  // Created before the loop so that an empty selection is written as [] and the key is still
  // present.
  object["selectedModels"] = json::Value::array();
  for (const std::string& model : selected_models) object["selectedModels"].push_back(model);
  object["defaultModel"] = default_model;
  // Absent targets write no key at all, while a present but empty list writes [], so the two cases
  // stay distinct.
  if (targets) {
    object["targets"] = json::Value::array();
    for (const std::string& target : *targets) object["targets"].push_back(target);
  }
  return object;
}

json::Value StationAddress::to_json() const {
  json::Value object = json::Value::object();
  object["baseUrl"] = base_url;
  return object;
}

// Takes the address as it stands, without running normalize_root on it.
Result<StationAddress> StationAddress::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  TRY_ASSIGN(std::string base_url, object.text("baseUrl"));
  return StationAddress{std::move(base_url)};
}

json::Value ModelCheck::to_json() const {
  json::Value object = json::Value::object();
  object["ok"] = true;
  object["latencyMs"] = latency_ms;
  // The key is written even when no model is known, as null; from_json reads it back with
  // optional_text.
  object["model"] = model ? json::Value(*model) : json::Value(nullptr);
  return object;
}

// A failed check is answered as a failure, never as a record: "ok" is always true here.
Result<ModelCheck> ModelCheck::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  TRY_ASSIGN(const bool ok, object.flag("ok"));
  // A false flag is well-formed JSON that flag accepts, so it has to be turned down separately.
  if (!ok) return fail(records::malformed_answer(object.name("ok")));
  TRY_ASSIGN(const std::int64_t latency_ms, object.integer("latencyMs"));
  TRY_ASSIGN(std::optional<std::string> model, object.optional_text("model"));
  return ModelCheck{latency_ms, std::move(model)};
}

json::Value DiscoveryResponse::to_json() const {
  json::Value object = json::Value::object();
  object["discoveryId"] = discovery_id;
  object["client"] = std::string(client_name(client));
  object["baseUrl"] = base_url;
  // Starting from an array makes a response without models carry [] and not null.
  json::Value list = json::Value::array();
  for (const ModelChoice& choice : models) list.push_back(choice.to_json());
  object["models"] = std::move(list);
  return object;
}

Result<DiscoveryResponse> DiscoveryResponse::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  TRY_ASSIGN(std::string discovery_id, object.text("discoveryId"));
  TRY_ASSIGN(const Client client, object.client("client"));
  TRY_ASSIGN(std::string base_url, object.text("baseUrl"));
  TRY_ASSIGN(std::vector<ModelChoice> models, object.list("models", ModelChoice::from_json));
  return DiscoveryResponse{std::move(discovery_id), client, std::move(base_url), std::move(models)};
}

}  // namespace zenvra::models
