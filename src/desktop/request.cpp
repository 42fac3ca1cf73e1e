/*
 * Translates between a command name with JSON arguments and a typed Request, in both directions.
 * decode_request picks a decoder by name, and the decoder reads the arguments through a
 * StrictObject opened with the keys that command takes; encode_request visits the variant and lets
 * the matching encoded overload write the same name and keys. The functions share no state.
 * refuse_repeated_keys works on the raw request text and is not called by decode_request, so a
 * caller has to run it separately.
 */
#include "desktop/request.hpp"

#include <span>

#include "platform/json_keys.hpp"
#include "platform/json_strict.hpp"

namespace zenvra::desktop {
namespace {

using json::StrictObject;
using models::argument_refusal;

// The caller passes the finished request in, and it is returned only once `args` has opened as an
// object with an empty key list. This lets one function serve the commands that take nothing.
Result<Request> decode_no_arguments(const json::Value& args, Request request) {
  const auto object = StrictObject::open(args, "", {});
  if (!object) return fail(argument_refusal(object.error()));
  return request;
}

// Failures of the outer object are worded by argument_refusal, while an error from
// DiscoveryInput::from_json is passed on unchanged. The "input" given to from_json is the place of
// the nested value within the arguments.
Result<Request> decode_discover_models(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"input"});
  if (!object) return fail(argument_refusal(object.error()));
  const auto input = object->member("input");
  if (!input) return fail(argument_refusal(input.error()));
  TRY_ASSIGN(models::DiscoveryInput decoded, models::DiscoveryInput::from_json(**input, "input"));
  return DiscoverModelsRequest{std::move(decoded)};
}

// Shared by import_config and preview_import, so a selection is read by the same rules whether it
// is previewed first or imported directly.
Result<models::SelectionInput> decode_selection(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"input"});
  if (!object) return fail(argument_refusal(object.error()));
  const auto input = object->member("input");
  if (!input) return fail(argument_refusal(input.error()));
  return models::SelectionInput::from_json(**input, "input");
}

Result<Request> decode_import_config(const json::Value& args) {
  TRY_ASSIGN(models::SelectionInput decoded, decode_selection(args));
  return ImportConfigRequest{std::move(decoded)};
}

Result<Request> decode_preview_import(const json::Value& args) {
  TRY_ASSIGN(models::SelectionInput decoded, decode_selection(args));
  return PreviewImportRequest{std::move(decoded)};
}

Result<Request> decode_commit_import(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"previewId"});
  if (!object) return fail(argument_refusal(object.error()));
  auto preview_id = object->text("previewId");
  if (!preview_id) return fail(argument_refusal(preview_id.error()));
  return CommitImportRequest{std::move(*preview_id)};
}

Result<Request> decode_check_address(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"baseUrl"});
  if (!object) return fail(argument_refusal(object.error()));
  auto base_url = object->text("baseUrl");
  if (!base_url) return fail(argument_refusal(base_url.error()));
  return CheckAddressRequest{std::move(*base_url)};
}

// Members are read in the order client, reviewId, overwriteModified, and the first failure is the
// one reported. An overwriteModified that cannot be read refuses the request instead of falling
// back to ModifiedFiles::Refuse, so the caller has to state the choice.
Result<Request> decode_restore_config(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"client", "reviewId", "overwriteModified"});
  if (!object) return fail(argument_refusal(object.error()));
  TRY_ASSIGN(const Client client, models::client_argument(*object, "client"));
  auto review_id = object->text("reviewId");
  if (!review_id) return fail(argument_refusal(review_id.error()));
  auto overwrite = object->flag("overwriteModified");
  if (!overwrite) return fail(argument_refusal(overwrite.error()));
  return RestoreConfigRequest{client, std::move(*review_id),
                              *overwrite ? restore::ModifiedFiles::Overwrite : restore::ModifiedFiles::Refuse};
}

// Joins the steps with dots and puts none in front: "input", "model" becomes "input.model", and an
// empty path gives an empty text.
std::string dotted(std::span<const std::string> path) {
  std::string text;
  for (const std::string& step : path) text += (text.empty() ? "" : ".") + step;
  return text;
}

Result<Request> decode_check_model(const json::Value& args) {
  const auto object = StrictObject::open(args, "", {"discoveryId", "model"});
  if (!object) return fail(argument_refusal(object.error()));
  auto discovery_id = object->text("discoveryId");
  if (!discovery_id) return fail(argument_refusal(discovery_id.error()));
  auto model = object->text("model");
  if (!model) return fail(argument_refusal(model.error()));
  return CheckModelRequest{std::move(*discovery_id), std::move(*model)};
}

// Builds the outer object {"input": ...} that decode_discover_models and decode_selection unwrap.
json::Value with_input(json::Value input) {
  json::Value args = json::Value::object();
  args["input"] = std::move(input);
  return args;
}

json::Value with_text(std::string_view key, const std::string& value) {
  json::Value args = json::Value::object();
  args[std::string(key)] = value;
  return args;
}

// Each the arguments its decode_ counterpart above reads, under the command name it is read by.
EncodedRequest encoded(const HelloRequest&) { return {"hello", json::Value::object()}; }
EncodedRequest encoded(const AppStatusRequest&) { return {"app_status", json::Value::object()}; }
EncodedRequest encoded(const ClientTableRequest&) { return {"client_table", json::Value::object()}; }
EncodedRequest encoded(const RestorePointsRequest&) { return {"restore_points", json::Value::object()}; }
EncodedRequest encoded(const CheckAddressRequest& request) {
  return {"check_address", with_text("baseUrl", request.base_url)};
}
EncodedRequest encoded(const DiscoverModelsRequest& request) {
  return {"discover_models", with_input(request.input.to_json())};
}
EncodedRequest encoded(const ImportConfigRequest& request) {
  return {"import_config", with_input(request.input.to_json())};
}
EncodedRequest encoded(const PreviewImportRequest& request) {
  return {"preview_import", with_input(request.input.to_json())};
}
EncodedRequest encoded(const CommitImportRequest& request) {
  return {"commit_import", with_text("previewId", request.preview_id)};
}
// The two-valued modified_files travels as a boolean, true for Overwrite and false for anything
// else, the reverse of the choice decode_restore_config makes.
EncodedRequest encoded(const RestoreConfigRequest& request) {
  json::Value args = json::Value::object();
  args["client"] = std::string(client_name(request.client));
  args["reviewId"] = request.review_id;
  args["overwriteModified"] = request.modified_files == restore::ModifiedFiles::Overwrite;
  return {"restore_config", std::move(args)};
}
EncodedRequest encoded(const CheckModelRequest& request) {
  json::Value args = json::Value::object();
  args["discoveryId"] = request.discovery_id;
  args["model"] = request.model;
  return {"check_model", std::move(args)};
}

}  // namespace

// Names are compared exactly, including case. A new command needs its name here and in an encoded
// overload, spelled alike, or what encode_request writes is answered as unknown. For an unknown
// name the arguments are not looked at.
Result<Request> decode_request(std::string_view command, const json::Value& args) {
  if (command == "hello") return decode_no_arguments(args, HelloRequest{});
  if (command == "app_status") return decode_no_arguments(args, AppStatusRequest{});
  if (command == "client_table") return decode_no_arguments(args, ClientTableRequest{});
  if (command == "check_address") return decode_check_address(args);
  if (command == "discover_models") return decode_discover_models(args);
  if (command == "import_config") return decode_import_config(args);
  if (command == "restore_points") return decode_no_arguments(args, RestorePointsRequest{});
  if (command == "restore_config") return decode_restore_config(args);
  if (command == "check_model") return decode_check_model(args);
  if (command == "preview_import") return decode_preview_import(args);
  if (command == "commit_import") return decode_commit_import(args);
  return fail("未知的命令：" + std::string(command) + "。");
}

// The visitor resolves an overload for each alternative at compile time, so a type added to
// Request without a matching encoded function stops the build instead of failing at run time.
EncodedRequest encode_request(const Request& request) {
  return std::visit([](const auto& alternative) { return encoded(alternative); }, request);
}

// Takes the text and not a parsed value, because a parsed object keeps one value per key and the
// repetition can no longer be seen. Success means no repeated key was found. The path args, input,
// model is reported as the argument "input.model", with the leading "args" dropped.
Status refuse_repeated_keys(std::string_view request_text) {
  const auto repeated = json::repeated_key(request_text);
  if (!repeated) return {};
  // The span only views the steps held by `repeated`, which lives until the function returns.
  const std::span<const std::string> path(*repeated);
  // Inside the arguments it reads like the unknown key: the same path, the same form.
  if (path.size() > 1 && path.front() == "args") return fail("重复的参数：" + dotted(path.subspan(1)) + "。");
  // Repeated fields outside the arguments end up here with their full path, and so does "args"
  // itself when it is given twice: its path has a single step, and dropping that would leave
  // nothing to name.
  return fail("请求中有重复的字段：" + dotted(path) + "。");
}

}  // namespace zenvra::desktop
