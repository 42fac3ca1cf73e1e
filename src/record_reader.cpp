/*
 * Turns lookups in a strict JSON object into Results whose error is one fixed sentence plus the
 * name of the member concerned. An object is opened once with its path, and each getter then asks
 * it for one key. Strings, booleans and string arrays are type-checked by that object; nullable
 * values, numbers and clients are judged here from the raw member or its text.
 */
#include "record_reader.hpp"

#include <limits>

namespace zenvra::records {
namespace {

// Takes only the name from the refusal, so nothing else it may carry reaches the message.
std::string refusal_message(const json::Refusal& refusal) { return malformed_answer(refusal.name); }

}  // namespace

// The name "clients[2]" adds "（clients[2]）" to the sentence; an empty name, as for the top-level
// value, adds no brackets.
std::string malformed_answer(std::string_view name) {
  std::string message(kMalformedAnswerMessage);
  if (!name.empty()) message += "（" + std::string(name) + "）";
  return message;
}

Result<RecordReader> RecordReader::open(const json::Value& value, std::string path) {
  auto object = json::StrictObject::open_extensible(value, std::move(path));
  if (!object) return fail(refusal_message(object.error()));
  return RecordReader(std::move(*object));
}

// A member holding JSON null counts as found, which lets the optional getters tell null from a
// missing key. The result points at the value and is valid only while that JSON lives.
Result<const json::Value*> RecordReader::member(std::string_view key) const {
  const auto found = object_.member(key);
  if (!found) return fail(refusal_message(found.error()));
  return *found;
}

Result<std::string> RecordReader::text(std::string_view key) const {
  auto found = object_.text(key);
  if (!found) return fail(refusal_message(found.error()));
  return std::move(*found);
}

Result<std::optional<std::string>> RecordReader::optional_text(std::string_view key) const {
  TRY_ASSIGN(const json::Value* found, member(key));
  if (found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(malformed_answer(name(key)));
  return std::optional<std::string>(found->get_ref<const std::string&>());
}

Result<bool> RecordReader::flag(std::string_view key) const {
  const auto found = object_.flag(key);
  if (!found) return fail(refusal_message(found.error()));
  return *found;
}

Result<std::vector<std::string>> RecordReader::texts(std::string_view key) const {
  auto found = object_.texts(key);
  if (!found) return fail(refusal_message(found.error()));
  return std::move(*found);
}

Result<std::uint64_t> RecordReader::count(std::string_view key) const {
  TRY_ASSIGN(const json::Value* found, member(key));
  // Tested before the signed case because is_number_integer is true for unsigned numbers too. A
  // signed 5 is still accepted below, while -1 and 5.0 are refused.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return fail(malformed_answer(name(key)));
}

Result<std::optional<std::uint64_t>> RecordReader::optional_count(std::string_view key) const {
  TRY_ASSIGN(const json::Value* found, member(key));
  if (found->is_null()) return std::optional<std::uint64_t>();
  // Only null is settled here; count looks the key up again and applies its own type and range
  // checks.
  TRY_ASSIGN(const std::uint64_t value, count(key));
  return std::optional<std::uint64_t>(value);
}

Result<std::int64_t> RecordReader::integer(std::string_view key) const {
  TRY_ASSIGN(const json::Value* found, member(key));
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    // Without this bound the cast would wrap: 9223372036854775808 would come back as
    // -9223372036854775808.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(malformed_answer(name(key)));
    }
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return fail(malformed_answer(name(key)));
}

Result<Client> RecordReader::client(std::string_view key) const {
  TRY_ASSIGN(const std::string client_text, text(key));
  const auto client = parse_client(client_text);
  if (!client) return fail(malformed_answer(name(key)));
  return *client;
}

}  // namespace zenvra::records
