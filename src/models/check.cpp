// The one request that proves a model works through the API its client will
// use: the Claude clients speak the Messages API, the Codex clients the
// Responses API. Each way it can go wrong has its own message, so that the
// user learns what to fix before anything is written.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

#include "models.hpp"
#include "models/connection.hpp"
#include "platform/http.hpp"
#include "platform/text.hpp"
#include "secrets.hpp"

namespace zenvra::models {
namespace {

constexpr std::size_t kMaxAnswerBytes = 2097152;
// Enough of a relay's explanation to act on, short enough for one alert.
constexpr std::size_t kMaxRelayTextBytes = 300;
constexpr std::size_t kMaxModelTextBytes = 200;

enum class Api { Messages, Responses };

Api api_of(Client client) { return is_codex_family(client) ? Api::Responses : Api::Messages; }

std::string api_name(Api api) { return api == Api::Messages ? "Messages" : "Responses"; }

std::string http_status(long status) { return "（HTTP " + std::to_string(status) + "）"; }

// The smallest request each API accepts: one word in, as little as the API
// allows out, so that a check costs the user next to nothing.
std::string request_body(Api api, const std::string& model) {
  json::Value body = json::Value::object();
  body["model"] = model;
  if (api == Api::Messages) {
    json::Value message = json::Value::object();
    message["role"] = "user";
    message["content"] = "ping";
    body["max_tokens"] = 1;
    body["messages"] = json::Value::array({message});
  } else {
    body["input"] = "ping";
    body["max_output_tokens"] = 16;
  }
  return json::dump_compact(body);
}

http::Request request_for(const CheckTarget& target, Api api, const FetchOptions& options) {
  http::Request request;
  request.time_limit = options.time_limit;
  request.max_body_bytes = kMaxAnswerBytes;
  if (api == Api::Messages) {
    request.url = target.base_url + "/v1/messages";
    request.headers = {{"Authorization", "Bearer " + target.api_key},
                       {"anthropic-version", "2023-06-01"},
                       {"content-type", "application/json"}};
  } else {
    request.url = target.base_url + "/v1/responses";
    request.headers = {{"Authorization", "Bearer " + target.api_key}, {"content-type", "application/json"}};
  }
  return request;
}

// What a relay's answer says about itself, read loosely: relays word their
// errors in the Anthropic style, the OpenAI style or their own.
struct Answer {
  std::optional<json::Value> document;
  std::string error_text;  // the relay's explanation, raw; empty when it gives none
  std::string error_code;  // "code", "type" and "param" of its error object, joined
};

const std::string* string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::string first_text(const json::Value& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const std::string* text = string_member(object, key)) return *text;
  }
  return {};
}

Answer read_answer(const std::string& body) {
  Answer answer;
  auto parsed = json::parse(body);
  if (!parsed) {
    // A plain-text explanation is shown; an HTML error page is not one.
    const std::string_view trimmed = text::trim_white_space(body);
    if (!trimmed.starts_with('<')) answer.error_text = std::string(trimmed);
    return answer;
  }
  answer.document = std::move(*parsed);
  const json::Value& document = *answer.document;
  if (!document.is_object()) return answer;
  const auto error = document.find("error");
  if (error != document.end() && error->is_object()) {
    answer.error_text = first_text(*error, {"message"});
    for (const char* key : {"code", "type", "param"}) {
      if (const std::string* part = string_member(*error, key)) answer.error_code += *part + " ";
    }
  } else if (error != document.end() && error->is_string()) {
    answer.error_text = error->get_ref<const std::string&>();
  } else {
    answer.error_text = first_text(document, {"message", "detail"});
  }
  return answer;
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.' || c == '/' || c == ':';
}

// The model's id standing on its own in the text, not inside a longer name.
bool names_model(std::string_view text, std::string_view model) {
  for (std::size_t at = text.find(model); at != std::string_view::npos; at = text.find(model, at + 1)) {
    const std::size_t end = at + model.size();
    const bool starts_alone = at == 0 || !is_name_char(text[at - 1]);
    const bool ends_alone = end == text.size() || !is_name_char(text[end]);
    if (starts_alone && ends_alone) return true;
  }
  return false;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  const auto found = std::ranges::search(text, word, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return !found.empty();
}

bool is_model_error(const Answer& answer, const std::string& model) {
  return contains_ignoring_case(answer.error_code, "model") || names_model(answer.error_text, model);
}

// The relay's explanation as one short line the user may see: the key and
// anything like it hidden, line breaks and control characters flattened, and
// characters that would reorder or hide the text around them written out.
std::string shown_relay_text(const std::string& raw, const std::string& api_key) {
  std::string line;
  const std::string lossy = text::lossy_utf8(raw);
  for (std::size_t at = 0; at < lossy.size();) {
    const text::DecodedCodePoint decoded = text::decode_utf8_at(lossy, at);
    const bool control = decoded.code_point <= 0x1F || (decoded.code_point >= 0x7F && decoded.code_point <= 0x9F);
    if (control) {
      line += ' ';
    } else {
      line.append(lossy, at, decoded.length);
    }
    at += decoded.length;
  }
  std::string hidden = text::show_hidden_format(secrets::hide_secrets(text::trim_white_space(line), api_key));
  if (hidden.size() <= kMaxRelayTextBytes) return hidden;
  std::size_t cut = kMaxRelayTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(hidden[cut]) & 0xC0) == 0x80) --cut;
  return hidden.substr(0, cut) + "…";
}

std::string with_relay_text(std::string message, const Answer& answer, const std::string& api_key) {
  const std::string shown = shown_relay_text(answer.error_text, api_key);
  if (!shown.empty()) message += "中转站回复：" + shown;
  return message;
}

std::string transport_message(http::Failure failure, const std::string& url) {
  if (auto message = connection_failure_message(failure, url)) return std::move(*message);
  return failure == http::Failure::BodyTooLarge ? "中转站的回复过大，无法确认连接是否可用。"
                                                : "读取中转站的回复失败，请重试。";
}

std::string model_refused(const CheckTarget& target, const Answer& answer) {
  return with_relay_text("中转站不接受模型 " + secrets::hide_secrets(target.model, target.api_key) + "，请换一个默认模型。",
                         answer, target.api_key);
}

std::string error_status_message(const CheckTarget& target, Api api, long status, const Answer& answer) {
  const std::string api_text = api_name(api) + " 接口";
  std::string message;
  if (status == 401) {
    message = "中转站拒绝了此密钥" + http_status(status) + "，请检查密钥是否完整、有效。";
  } else if (status == 429) {
    message = "请求过于频繁或额度受限" + http_status(status) + "，请稍后重试。";
  } else if (is_model_error(answer, target.model)) {
    return model_refused(target, answer);
  } else if (status == 403) {
    message = "此密钥无权调用 " + api_text + http_status(status) + "，请检查分组、有效期或账户状态。";
  } else if (status == 404 || status == 405) {
    message = "中转站没有提供 " + api_text + http_status(status) + "，客户端将无法通过它调用模型。";
  } else if (status >= 500 && status <= 599) {
    message = "中转站暂时出错" + http_status(status) + "，请稍后重试。";
  } else {
    message = "中转站未接受测试请求" + http_status(status) + "。";
  }
  return with_relay_text(std::move(message), answer, target.api_key);
}

bool has_api_shape(Api api, const json::Value& document) {
  if (!document.is_object()) return false;
  if (api == Api::Messages) {
    const std::string* type = string_member(document, "type");
    const auto content = document.find("content");
    return type != nullptr && *type == "message" && content != document.end() && content->is_array();
  }
  const std::string* object = string_member(document, "object");
  const std::string* status = string_member(document, "status");
  const auto output = document.find("output");
  return object != nullptr && *object == "response" && (status == nullptr || *status != "failed") &&
         output != document.end() && output->is_array();
}

std::optional<std::string> answered_model(const json::Value& document, const std::string& api_key) {
  const std::string* model = string_member(document, "model");
  if (model == nullptr || model->empty() || model->size() > kMaxModelTextBytes) return std::nullopt;
  const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (!text::is_valid_utf8(*model) || std::ranges::any_of(*model, is_control)) return std::nullopt;
  return text::show_hidden_format(secrets::hide_secrets(*model, api_key));
}

}  // namespace

Result<ModelCheck> check_model(const CheckTarget& target, const FetchOptions& options) {
  const Api api = api_of(target.client);
  const http::Request request = request_for(target, api, options);
  const std::string body = request_body(api, target.model);

  const auto started = std::chrono::steady_clock::now();
  const auto response = http::post(request, body);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!response) return fail(transport_message(response.error(), request.url));

  const Answer answer = read_answer(response->body);
  if (response->status < 200 || response->status > 299) {
    return fail(error_status_message(target, api, response->status, answer));
  }
  if (!answer.document || !has_api_shape(api, *answer.document)) {
    if (is_model_error(answer, target.model)) return fail(model_refused(target, answer));
    return fail(with_relay_text("中转站的回复不是 " + api_name(api) + " 接口的格式，客户端可能无法使用。", answer,
                                target.api_key));
  }
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ModelCheck{static_cast<std::int64_t>(latency), answered_model(*answer.document, target.api_key)};
}

}  // namespace zenvra::models
