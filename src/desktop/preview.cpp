#include "desktop/preview.hpp"

#include "desktop/terminal.hpp"
#include "platform/text.hpp"
#include "platform/unified_diff.hpp"
#include "restore.hpp"

namespace zenvra::desktop {

json::Value FilePreview::to_json() const {
  json::Value value = json::Value::object();
  value["path"] = path;
  value["label"] = label;
  value["created"] = created;
  value["diff"] = diff;
  return value;
}

json::Value ImportPreview::to_json() const {
  json::Value value = json::Value::object();
  value["previewId"] = preview_id;
  json::Value listed = json::Value::array();
  for (const FilePreview& file : files) listed.push_back(file.to_json());
  value["files"] = std::move(listed);
  value["result"] = result.to_json();
  return value;
}

std::string masked_secrets(std::string_view text, std::string_view key) { return mask_in(std::string(text), key); }

std::vector<FilePreview> file_previews(const storage::Paths& paths, const adapter::ImportPlan& plan,
                                       std::string_view key) {
  std::vector<FilePreview> files;
  for (const storage::FileChange& change : plan.changes) {
    const std::string path = text::path_text(paths.target(change.kind));
    files.push_back(FilePreview{
        .path = path,
        .label = std::string(restore::file_label(change.kind)),
        .created = !change.before.has_value(),
        .diff = diff::unified_diff(masked_secrets(change.before.value_or(""), key),
                                   masked_secrets(change.content, key), change.before ? path : "/dev/null", path),
    });
  }
  return files;
}

}  // namespace zenvra::desktop
