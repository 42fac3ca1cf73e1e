#pragma once
// Strict reading of JSON objects whose keys are fixed: every key must be one
// the reader names, and every member it asks for must be there with its type.
// A refusal says what was wrong and where, never the value it found there, so
// that the caller can word it for its readers without echoing a secret.
//
//   Refusal                        the reason, and the dotted name of the member ("input.apiKey")
//   Strict<T>                      a value, or the refusal
//   StrictObject::open(v, path, keys)  the object at `path`, refused when `v` is not an object
//                                  or names a key outside `keys`; the key list is checked as a
//                                  whole first, so a misspelt key is named as such rather than
//                                  reported as the missing key it was meant to be
//   StrictObject::open_extensible(v, path)
//                                  the same for a record that may grow: any key is allowed, and
//                                  only the members asked for are read
//   member / optional_member       a member that must be there / may be absent
//   text / flag / texts            a string / a boolean / an array of strings
//   name(key)                      the dotted name of a member

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace zenvra::json {

struct Refusal {
  enum class Reason { NotObject, UnknownKey, MissingKey, NotString, NotBoolean, NotStringArray };
  Reason reason;
  std::string name;  // the member's dotted name; for NotObject, the object's own ("" at the top)
};

template <typename T>
using Strict = std::expected<T, Refusal>;

class StrictObject {
 public:
  [[nodiscard]] static Strict<StrictObject> open(const Value& value, std::string path,
                                                 std::initializer_list<std::string_view> keys);
  [[nodiscard]] static Strict<StrictObject> open_extensible(const Value& value, std::string path);

  [[nodiscard]] Strict<const Value*> member(std::string_view key) const;
  [[nodiscard]] const Value* optional_member(std::string_view key) const;
  [[nodiscard]] Strict<std::string> text(std::string_view key) const;
  [[nodiscard]] Strict<bool> flag(std::string_view key) const;
  [[nodiscard]] Strict<std::vector<std::string>> texts(std::string_view key) const;
  [[nodiscard]] std::string name(std::string_view key) const;

 private:
  StrictObject(const Value& value, std::string path) : value_(&value), path_(std::move(path)) {}
  [[nodiscard]] Refusal refusal(Refusal::Reason reason, std::string_view key) const;

  const Value* value_;
  std::string path_;
};

}  // namespace zenvra::json
