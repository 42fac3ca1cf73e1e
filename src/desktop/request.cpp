#include "desktop/request.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/json_keys.hpp"

namespace zenvra::desktop {
namespace {

// Reads the members of one argument object. The key list is checked as a
// whole before any member is read, so that a misspelt key is named as such
// rather than reported as the missing key it was meant to be.
class StrictObject {
 public:
  [[nodiscard]] static Result<StrictObject> open(const json::Value& value, std::string path,
                                                 std::initializer_list<std::string_view> keys) {
    if (!value.is_object()) {
      return fail(path.empty() ? "命令参数必须是 JSON 对象。" : "参数 " + path + " 必须是 JSON 对象。");
    }
    StrictObject object(value, std::move(path));
    for (const auto& [key, member] : value.items()) {
      if (std::ranges::find(keys, std::string_view(key)) == keys.end()) {
        return fail("不支持的参数：" + object.name(key) + "。");
      }
    }
    return object;
  }

  [[nodiscard]] Result<const json::Value*> member(std::string_view key) const {
    const auto found = value_->find(std::string(key));
    if (found == value_->end()) return fail("缺少参数：" + name(key) + "。");
    return &*found;
  }

  [[nodiscard]] Result<std::string> text(std::string_view key) const {
    auto found = member(key);
    if (!found) return fail(found.error());
    if (!(*found)->is_string()) return fail("参数 " + name(key) + " 必须是字符串。");
    return (*found)->get_ref<const std::string&>();
  }

  [[nodiscard]] Result<bool> flag(std::string_view key) const {
    auto found = member(key);
    if (!found) return fail(found.error());
    if (!(*found)->is_boolean()) return fail("参数 " + name(key) + " 必须是布尔值。");
    return (*found)->get<bool>();
  }

  [[nodiscard]] Result<std::vector<std::string>> texts(std::string_view key) const {
    auto found = member(key);
    if (!found) return fail(found.error());
    const json::Value& list = **found;
    const auto is_text = [](const json::Value& item) { return item.is_string(); };
    if (!list.is_array() || !std::ranges::all_of(list, is_text)) {
      return fail("参数 " + name(key) + " 必须是字符串数组。");
    }
    std::vector<std::string> values;
    values.reserve(list.size());
    for (const json::Value& item : list) values.push_back(item.get_ref<const std::string&>());
    return values;
  }

  [[nodiscard]] Result<Client> client(std::string_view key) const {
    auto found = text(key);
    if (!found) return fail(found.error());
    const auto client = parse_client(*found);
    if (!client) return fail("参数 " + name(key) + " 不是受支持的客户端。");
    return *client;
  }

  [[nodiscard]] std::string name(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

 private:
  StrictObject(const json::Value& value, std::string path) : value_(&value), path_(std::move(path)) {}

  const json::Value* value_;
  std::string path_;
};

Result<models::DiscoveryInput> decode_discovery_input(const json::Value& value) {
  const auto object = StrictObject::open(value, "input", {"client", "apiKey", "baseUrl"});
  if (!object) return fail(object.error());
  auto client = object->client("client");
  if (!client) return fail(client.error());
  auto api_key = object->text("apiKey");
  if (!api_key) return fail(api_key.error());
  auto base_url = object->text("baseUrl");
  if (!base_url) return fail(base_url.error());
  return models::DiscoveryInput{*client, std::move(*api_key), std::move(*base_url)};
}

Result<models::SelectionInput> decode_selection_input(const json::Value& value) {
  const auto object = StrictObject::open(value, "input", {"discoveryId", "selectedModels", "defaultModel"});
  if (!object) return fail(object.error());
  auto discovery_id = object->text("discoveryId");
  if (!discovery_id) return fail(discovery_id.error());
  auto selected = object->texts("selectedModels");
  if (!selected) return fail(selected.error());
  auto default_model = object->text("defaultModel");
  if (!default_model) return fail(default_model.error());
  return models::SelectionInput{std::move(*discovery_id), std::move(*selected), std::move(*default_model)};
}

Result<Request> decode_no_arguments(const json::Value& args, Request request) {
  const auto object = StrictObject::open(args, "", {});
  if (!object) return fail(object.error());
  return request;
}

Result<Request> decode_discover_models(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"input"});
  if (!object) return fail(object.error());
  const auto input = object->member("input");
  if (!input) return fail(input.error());
  auto decoded = decode_discovery_input(**input);
  if (!decoded) return fail(decoded.error());
  return DiscoverModelsRequest{std::move(*decoded)};
}

Result<Request> decode_import_config(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"input"});
  if (!object) return fail(object.error());
  const auto input = object->member("input");
  if (!input) return fail(input.error());
  auto decoded = decode_selection_input(**input);
  if (!decoded) return fail(decoded.error());
  return ImportConfigRequest{std::move(*decoded)};
}

Result<Request> decode_restore_config(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"client", "reviewId", "overwriteModified"});
  if (!object) return fail(object.error());
  auto client = object->client("client");
  if (!client) return fail(client.error());
  auto review_id = object->text("reviewId");
  if (!review_id) return fail(review_id.error());
  auto overwrite = object->flag("overwriteModified");
  if (!overwrite) return fail(overwrite.error());
  return RestoreConfigRequest{*client, std::move(*review_id), *overwrite};
}

std::string dotted(std::span<const std::string> path) {
  std::string text;
  for (const std::string& step : path) text += (text.empty() ? "" : ".") + step;
  return text;
}

Result<Request> decode_check_model(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"discoveryId", "model"});
  if (!object) return fail(object.error());
  auto discovery_id = object->text("discoveryId");
  if (!discovery_id) return fail(discovery_id.error());
  auto model = object->text("model");
  if (!model) return fail(model.error());
  return CheckModelRequest{std::move(*discovery_id), std::move(*model)};
}

}  // namespace

Result<Request> decode_request(std::string_view command, const json::Value& args) {
  if (command == "app_status") return decode_no_arguments(args, AppStatusRequest{});
  if (command == "discover_models") return decode_discover_models(args);
  if (command == "import_config") return decode_import_config(args);
  if (command == "restore_points") return decode_no_arguments(args, RestorePointsRequest{});
  if (command == "restore_config") return decode_restore_config(args);
  if (command == "check_model") return decode_check_model(args);
  return fail("未知的命令：" + std::string(command) + "。");
}

zenvra::Status refuse_repeated_keys(std::string_view request_text) {
  const auto repeated = json::repeated_key(request_text);
  if (!repeated) return {};
  const std::span<const std::string> path(*repeated);
  // Inside the arguments it reads like the unknown key: the same path, the same form.
  if (path.size() > 1 && path.front() == "args") return fail("重复的参数：" + dotted(path.subspan(1)) + "。");
  return fail("请求中有重复的字段：" + dotted(path) + "。");
}

}  // namespace zenvra::desktop
