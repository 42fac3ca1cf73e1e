// The key rule and the reading of the relay's answer: model ids and their
// display names.

#include "models.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/text.hpp"

namespace zenvra::models {
namespace {

constexpr const char* kKeyMessage = "请粘贴完整的 API 密钥，密钥中不能包含空格或换行。";
constexpr const char* kKeyTooLongMessage = "API 密钥过长：密钥最多 4096 字节，请检查是否多复制了其他内容。";
constexpr const char* kKeyNotUtf8Message = "API 密钥含有不是 UTF-8 的字节，请检查密钥的来源（例如密钥文件的编码）。";
constexpr std::size_t kMaxKeyBytes = 4096;
constexpr std::size_t kMaxModelTextBytes = 200;
constexpr std::size_t kMaxExaminedModels = 5000;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

template <class Predicate>
bool any_code_point(std::string_view text, Predicate predicate) {
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedCodePoint decoded = text::decode_utf8_at(text, at);
    if (predicate(decoded.code_point)) return true;
    at += decoded.length;
  }
  return false;
}

bool has_control(std::string_view text) { return any_code_point(text, is_control); }

// The model array a listing offers: "data" when present, "models" only when
// "data" is absent; nothing when the chosen value is not an array.
const json::Value* model_array(const json::Value& listing) {
  if (!listing.is_object()) return nullptr;
  auto chosen = listing.find("data");
  if (chosen == listing.end()) chosen = listing.find("models");
  if (chosen == listing.end() || !chosen->is_array()) return nullptr;
  return &*chosen;
}

// The raw identifier of an element: "id", or "slug" only when "id" is absent.
const std::string* raw_id(const json::Value& element) {
  if (!element.is_object()) return nullptr;
  auto found = element.find("id");
  if (found == element.end()) found = element.find("slug");
  if (found == element.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool acceptable_model_text(std::string_view text) {
  return !text.empty() && text.size() <= kMaxModelTextBytes && !has_control(text);
}

// An id goes into the clients' files and is what the user picks by: one that holds a character
// that reorders or hides the text around it cannot be shown for what it is.
bool acceptable_model_id(std::string_view id) { return acceptable_model_text(id) && !text::has_hidden_format(id); }

// A name is only shown, so such characters are written out instead.
std::string display_name(const json::Value& element, const std::string& id) {
  auto found = element.find("display_name");
  if (found == element.end()) found = element.find("name");
  if (found == element.end() || !found->is_string()) return id;
  const std::string& name = found->get_ref<const std::string&>();
  return acceptable_model_text(name) ? text::show_hidden_format(name) : id;
}

}  // namespace

Result<std::string> check_api_key(std::string_view text) {
  const std::string_view key = text::trim_white_space(text);
  if (key.empty()) return fail(kKeyMessage);
  // Each refusal names its own cause: a key read from a file can be too long or in another
  // encoding without holding a single space.
  if (key.size() > kMaxKeyBytes) return fail(kKeyTooLongMessage);
  if (!text::is_valid_utf8(key)) return fail(kKeyNotUtf8Message);
  if (any_code_point(key, text::is_white_space) || any_code_point(key, is_control)) return fail(kKeyMessage);
  return std::string(key);
}

Result<std::vector<std::string>> catalog_models(const json::Value& listing) {
  std::vector<std::string> ids;
  const json::Value* array = model_array(listing);
  if (array == nullptr) return ids;
  std::unordered_set<std::string_view> seen;
  std::size_t examined = 0;
  for (const json::Value& element : *array) {
    if (examined++ == kMaxExaminedModels) break;
    const std::string* raw = raw_id(element);
    if (raw == nullptr) continue;
    const std::string_view id = text::trim_white_space(*raw);
    if (!acceptable_model_id(id) || seen.contains(id)) continue;
    // The view points into the listing, which outlives the set; the strings
    // in `ids` move when the vector grows.
    seen.insert(id);
    ids.emplace_back(id);
  }
  return ids;
}

std::vector<ModelChoice> name_for(const json::Value& listing, const std::vector<std::string>& ids) {
  // One pass over the whole array remembers the first element of every
  // trimmed id, so each lookup below is constant time.
  std::unordered_map<std::string_view, const json::Value*> first_element;
  if (const json::Value* array = model_array(listing)) {
    for (const json::Value& element : *array) {
      const std::string* raw = raw_id(element);
      if (raw != nullptr) first_element.emplace(text::trim_white_space(*raw), &element);
    }
  }
  std::vector<ModelChoice> choices;
  choices.reserve(ids.size());
  for (const std::string& id : ids) {
    const auto found = first_element.find(id);
    choices.push_back(ModelChoice{id, found == first_element.end() ? id : display_name(*found->second, id)});
  }
  return choices;
}

}  // namespace zenvra::models
