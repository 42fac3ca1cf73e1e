// One line of the --stdio front end, then the strict decoding of its command: no crash, every refusal can be
// answered as a JSON line, and a decoded request holds exactly the arguments it was given, no more and no
// other.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "client.hpp"
#include "desktop/request.hpp"
#include "desktop/stdio.hpp"
#include "platform/json.hpp"

namespace {

namespace desktop = zenvra::desktop;
namespace json = zenvra::json;

void require(bool condition) {
  if (!condition) std::abort();
}

// The refusal goes back to the caller as {"id": ..., "error": "..."}.
void require_answerable(const json::Value& id, const std::string& message) {
  require(!message.empty());
  json::Value line = json::Value::object();
  line["id"] = id;
  line["error"] = message;
  require(json::write_compact(line).has_value());
}

json::Value texts(const std::vector<std::string>& values) {
  json::Value list = json::Value::array();
  for (const std::string& value : values) list.push_back(value);
  return list;
}

// The arguments that decode to `request`, written as the page writes them.
json::Value arguments_of(const desktop::Request& request) {
  json::Value args = json::Value::object();
  std::visit(
      [&]<class Decoded>(const Decoded& decoded) {
        if constexpr (std::is_same_v<Decoded, desktop::DiscoverModelsRequest>) {
          args["input"] = json::Value::object();
          args["input"]["client"] = std::string(zenvra::client_name(decoded.input.client));
          args["input"]["apiKey"] = decoded.input.api_key;
          args["input"]["baseUrl"] = decoded.input.base_url;
        } else if constexpr (std::is_same_v<Decoded, desktop::ImportConfigRequest>) {
          args["input"] = json::Value::object();
          args["input"]["discoveryId"] = decoded.input.discovery_id;
          args["input"]["selectedModels"] = texts(decoded.input.selected_models);
          args["input"]["defaultModel"] = decoded.input.default_model;
        } else if constexpr (std::is_same_v<Decoded, desktop::RestoreConfigRequest>) {
          args["client"] = std::string(zenvra::client_name(decoded.client));
          args["reviewId"] = decoded.review_id;
          args["overwriteModified"] = decoded.modified_files == zenvra::restore::ModifiedFiles::Overwrite;
        }
      },
      request);
  return args;
}

// Equal values, with the members of objects compared by name: the page's key order is its own.
bool same_value(const json::Value& left, const json::Value& right) {
  if (!left.is_object() || !right.is_object()) return left == right;
  if (left.size() != right.size()) return false;
  for (const auto& [key, value] : left.items()) {
    const auto found = right.find(key);
    if (found == right.end() || !same_value(value, *found)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto request = desktop::parse_request_line(line);
  if (!request) {
    require_answerable(request.error().id, request.error().message);
    return 0;
  }
  const auto decoded = desktop::decode_request(request->command, request->args);
  if (!decoded) {
    require_answerable(request->id, decoded.error());
    return 0;
  }
  require(same_value(request->args, arguments_of(*decoded)));
  return 0;
}
