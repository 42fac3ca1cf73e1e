#pragma once
// Text helpers of the black-box tests.
//
//   replace_all(text, from, to)   `text` with every `from` replaced by `to`
//   parse_json(text)              the JSON value of `text`; throws when it is not JSON

#include <cstddef>
#include <stdexcept>
#include <string>

#include "platform/json.hpp"

namespace zenvra::testing {

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

inline json::Value parse_json(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) throw std::runtime_error("not JSON: " + text);
  return *parsed;
}

}  // namespace zenvra::testing
