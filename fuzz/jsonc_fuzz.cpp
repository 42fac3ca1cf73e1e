// JSONC reading and editing of arbitrary bytes: no crash; the reader and the tree
// agree on what is valid; an edit keeps the rest of the text and reads back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patch/json_members.hpp"
#include "platform/jsonc.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = zenvra::jsonc::read(text);
  const auto tree = zenvra::jsonc::Tree::parse(text);
  require(value.has_value() == tree.has_value());
  if (!tree || !value->is_object()) return 0;
  require(tree->count_root_properties("env") == (value->contains("env") ? 1u : 0u) ||
          tree->count_root_properties("env") > 1);

  const zenvra::json::Value list = zenvra::json::Value::array({{{"name", "A"}, {"value", "1"}}});
  const zenvra::patch::json_edit::JsonPatch patch{.set = {{{"env"}, list}},
                                                  .syntax = zenvra::patch::json_edit::JsonSyntax::WithComments};
  const auto result = patch.apply("/fuzz/settings.json", text);
  require(result.has_value());
  std::string_view edited = *result;
  if (edited.starts_with(zenvra::text::kByteOrderMark)) edited.remove_prefix(zenvra::text::kByteOrderMark.size());
  auto expected = *value;
  expected["env"] = list;
  const auto reread = zenvra::jsonc::read(edited);
  require(reread.has_value());
  require(zenvra::json::dump_compact(*reread) == zenvra::json::dump_compact(expected));
  return 0;
}
