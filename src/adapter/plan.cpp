// The steps every rule set takes the same way.

#include "adapter/plan.hpp"

#include "platform/text.hpp"

namespace zenvra::adapter {

Result<storage::FileChange> plan_change(const storage::Paths& paths, storage::FileKind kind, const FileEdit& edit) {
  return plan_change_at(kind, paths.target(kind), edit);
}

Result<storage::FileChange> plan_change_at(storage::FileKind kind, const std::filesystem::path& path,
                                           const FileEdit& edit) {
  auto live = storage::read_optional(path);
  if (!live) return fail(std::move(live.error()));
  auto edited = edit(path, *live);
  if (!edited) return fail(std::move(edited.error()));
  auto content = patched_text(std::move(*edited));
  if (!content) return fail(std::move(content.error()));
  return storage::FileChange{kind, path, std::move(*content), std::move(*live)};
}

Result<std::string> patched_text(std::string bytes) {
  if (!text::is_valid_utf8(bytes)) return fail(std::string(kEncodingError));
  return bytes;
}

json::Value string_array(const std::vector<std::string>& items) {
  json::Value array = json::Value::array();
  for (const std::string& item : items) array.push_back(item);
  return array;
}

}  // namespace zenvra::adapter
