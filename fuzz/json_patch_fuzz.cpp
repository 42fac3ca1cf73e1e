// Patching arbitrary bytes as a settings file: no crash, and whatever content comes
// out reads back, holds the assigned values, and is a fixed point of the same patch.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patch/json_members.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace {

using zenvra::patch::KeyPath;
using zenvra::patch::json_edit::JsonPatch;

const JsonPatch& patch() {
  static const JsonPatch kPatch{
      .prune = {{KeyPath(), [](std::string_view n) { return n == "apiKey" || n == "model" || n.starts_with("x"); }},
                {KeyPath{"env"}, [](std::string_view n) { return n.starts_with("ANTHROPIC_"); }}},
      .remove = {{"old"}, {"a", "b"}},
      .set = {{{"model"}, "relay-model"},
              {{"env", "ANTHROPIC_BASE_URL"}, "https://relay.example"},
              {{"deep", "er", "still"}, zenvra::json::Value::array({1, 2.5, "three"})}}};
  return kPatch;
}

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view live(reinterpret_cast<const char*>(data), size);
  const auto result = patch().apply("/fuzz/settings.json", live);
  if (!result) {
    require(!result.error().display().empty());
    return 0;
  }
  std::string_view text = *result;
  if (text.starts_with(zenvra::text::kByteOrderMark)) text.remove_prefix(zenvra::text::kByteOrderMark.size());
  const auto reread = zenvra::json::parse(text);
  require(reread.has_value());
  require((*reread)["model"] == "relay-model");
  require((*reread)["env"]["ANTHROPIC_BASE_URL"] == "https://relay.example");
  const auto again = patch().apply("/fuzz/settings.json", *result);
  require(again.has_value() && *again == *result);
  return 0;
}
