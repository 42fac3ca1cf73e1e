/*
 * Checks the shape of a JSON object while it is read and reports a mismatch as a Refusal. The two
 * open functions are the way in; text, flag and texts then fetch through member, which asks
 * optional_member, and they pass its refusal on unchanged. A StrictObject keeps just a pointer to
 * the Value, so the document must outlive it and the pointers that member hands out.
 */
#include "platform/json_strict.hpp"

#include <algorithm>

namespace zenvra::json {

Strict<StrictObject> StrictObject::open(const Value& value, std::string path,
                                        std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::unexpected(Refusal{Refusal::Reason::NotObject, std::move(path)});
  StrictObject object(value, std::move(path));
  // Stops at the first key outside `keys`. A listed key that is absent goes unnoticed here and
  // shows up when a reader asks for it.
  for (const auto& [key, member] : value.items()) {
    if (std::ranges::find(keys, std::string_view(key)) == keys.end()) {
      return std::unexpected(object.refusal(Refusal::Reason::UnknownKey, key));
    }
  }
  return object;
}

Strict<StrictObject> StrictObject::open_extensible(const Value& value, std::string path) {
  if (!value.is_object()) return std::unexpected(Refusal{Refusal::Reason::NotObject, std::move(path)});
  return StrictObject(value, std::move(path));
}

Strict<const Value*> StrictObject::member(std::string_view key) const {
  const Value* found = optional_member(key);
  if (found == nullptr) return std::unexpected(refusal(Refusal::Reason::MissingKey, key));
  return found;
}

// A member holding JSON null counts as present: the pointer is non-null, and text then refuses it
// as NotString, not as MissingKey.
const Value* StrictObject::optional_member(std::string_view key) const {
  const auto found = value_->find(std::string(key));
  return found == value_->end() ? nullptr : &*found;
}

Strict<std::string> StrictObject::text(std::string_view key) const {
  const auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(refusal(Refusal::Reason::NotString, key));
  return (*found)->get_ref<const std::string&>();
}

Strict<bool> StrictObject::flag(std::string_view key) const {
  const auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_boolean()) return std::unexpected(refusal(Refusal::Reason::NotBoolean, key));
  return (*found)->get<bool>();
}

Strict<std::vector<std::string>> StrictObject::texts(std::string_view key) const {
  const auto found = member(key);
  if (!found) return std::unexpected(found.error());
  const Value& list = **found;
  const auto is_text = [](const Value& item) { return item.is_string(); };
  // all_of holds for an empty array, so [] yields an empty vector.
  if (!list.is_array() || !std::ranges::all_of(list, is_text)) {
    return std::unexpected(refusal(Refusal::Reason::NotStringArray, key));
  }
  std::vector<std::string> values;
  values.reserve(list.size());
  for (const Value& item : list) values.push_back(item.get_ref<const std::string&>());
  return values;
}

std::string StrictObject::name(std::string_view key) const {
  // An empty path marks the top level, where the key stands alone without a dot.
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

Refusal StrictObject::refusal(Refusal::Reason reason, std::string_view key) const { return {reason, name(key)}; }

}  // namespace zenvra::json
