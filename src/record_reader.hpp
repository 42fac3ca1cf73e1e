#pragma once
// Reading back the records a command answers from the JSON their to_json wrote, for a front end
// that asks the program on another machine. Each record's from_json sits next to its to_json and
// reads through a RecordReader.
//
//   kMalformedAnswerMessage       the one refusal of an answer that is not what to_json writes
//   malformed_answer(name)        that refusal naming the member ("clients[2].targets[0].path");
//                                 never the value found there, which may be a path or a secret
//   RecordReader::open(v, path)   the object at `path` ("" at the top); keys nobody asks for are
//                                 ignored, so a later program may add keys to a record
//   text / flag / texts           a string / a boolean / an array of strings
//   optional_text                 a string, or null
//   count / optional_count        a whole number from 0 / the same, or null
//   integer                       a whole number that fits 64 bits with a sign
//   client(key)                   a client by its name
//   member(key)                   the member itself, for a record of its own
//   list(key, read), read_list(v, path, read)
//                                 an array, each item read by `read(item, its name)`
//   name(key)                     the dotted name of a member
//
// A missing or mistyped member is refused, as is a client that no name of this program's names.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client.hpp"
#include "platform/json.hpp"
#include "platform/json_strict.hpp"
#include "platform/result.hpp"

namespace zenvra::records {

inline constexpr std::string_view kMalformedAnswerMessage = "服务器上的 zenvra-connect 的回答无法识别。";

[[nodiscard]] std::string malformed_answer(std::string_view name);

// The record type a reader of items gives.
template <class Read>
using ReadRecord = typename std::invoke_result_t<Read, const json::Value&, std::string>::value_type;

template <class Read>
requires std::invocable<Read, const json::Value&, std::string>
[[nodiscard]] Result<std::vector<ReadRecord<Read>>> read_list(const json::Value& value, const std::string& path,
                                                              Read read) {
  if (!value.is_array()) return fail(malformed_answer(path));
  std::vector<ReadRecord<Read>> items;
  items.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    auto item = read(value[index], path + "[" + std::to_string(index) + "]");
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

class RecordReader {
 public:
  [[nodiscard]] static Result<RecordReader> open(const json::Value& value, std::string path);

  [[nodiscard]] Result<std::string> text(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
  [[nodiscard]] Result<bool> flag(std::string_view key) const;
  [[nodiscard]] Result<std::vector<std::string>> texts(std::string_view key) const;
  [[nodiscard]] Result<std::uint64_t> count(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  [[nodiscard]] Result<std::int64_t> integer(std::string_view key) const;
  [[nodiscard]] Result<Client> client(std::string_view key) const;
  [[nodiscard]] Result<const json::Value*> member(std::string_view key) const;
  [[nodiscard]] std::string name(std::string_view key) const { return object_.name(key); }

  template <class Read>
  [[nodiscard]] Result<std::vector<ReadRecord<Read>>> list(std::string_view key, Read read) const {
    TRY_ASSIGN(const json::Value* items, member(key));
    return read_list(*items, name(key), std::move(read));
  }

 private:
  explicit RecordReader(json::StrictObject object) : object_(std::move(object)) {}

  json::StrictObject object_;
};

}  // namespace zenvra::records
