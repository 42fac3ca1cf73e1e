// The key rule and the reading of the relay's answer: model ids and their
// display names.

#include "models.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zenvra::models {
namespace {

constexpr const char* kKeyMessage = "请粘贴完整的 API 密钥，密钥中不能包含空格或换行。";
constexpr std::size_t kMaxKeyBytes = 4096;
constexpr std::size_t kMaxModelTextBytes = 200;
constexpr std::size_t kMaxExaminedModels = 5000;

// One decoded code point and the number of bytes it took; malformed UTF-8
// decodes as U+FFFD over one byte, which is neither whitespace nor control.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

template <class Predicate>
bool any_code_point(std::string_view text, Predicate predicate) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = decode_at(text, at);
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

std::string display_name(const json::Value& element, const std::string& id) {
  auto found = element.find("display_name");
  if (found == element.end()) found = element.find("name");
  if (found == element.end() || !found->is_string()) return id;
  const std::string& name = found->get_ref<const std::string&>();
  return acceptable_model_text(name) ? name : id;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = decode_at(text, at);
    if (!is_white_space(decoded.code_point)) {
      begin = std::min(begin, at);
      end = at + decoded.length;
    }
    at += decoded.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

Result<std::string> check_api_key(std::string_view text) {
  const std::string_view key = trim_white_space(text);
  if (key.empty() || key.size() > kMaxKeyBytes) return fail(kKeyMessage);
  if (any_code_point(key, is_white_space) || any_code_point(key, is_control)) return fail(kKeyMessage);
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
    const std::string_view id = trim_white_space(*raw);
    if (!acceptable_model_text(id) || seen.contains(id)) continue;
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
      if (raw != nullptr) first_element.emplace(trim_white_space(*raw), &element);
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
