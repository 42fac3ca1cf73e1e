#pragma once
// Ordered JSON: objects keep document order, duplicate keys collapse to the
// first position with the last value, and the writers own the output styles.
//
//   Value                     the document type (objects keep insertion order)
//   parse(text)               strict RFC 8259 reading; NUL bytes and deep nesting refused
//   dump_compact(value)       one line, no spaces
//   dump_pretty(value, unit)  one member per line, `unit` per level, "\n" breaks, no final newline
//   kMaxDepth                 the nesting bound of parse

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace zenvra::json {

using Value = nlohmann::ordered_json;

inline constexpr std::size_t kMaxDepth = 512;

struct ParseError {
  std::size_t offset;       // byte offset where reading failed
  std::string description;  // short English description, for logs and tests
};

[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text);
[[nodiscard]] std::string dump_compact(const Value& value);
[[nodiscard]] std::string dump_pretty(const Value& value, std::string_view unit);

}  // namespace zenvra::json
