/*
 * Turns an import plan into the preview shown before the import is confirmed, and carries that
 * preview to JSON and back. file_previews walks the planned changes in their order and builds one
 * entry with a masked diff for each; ImportPreview holds such a list beside the import result.
 * Writing and reading name the same keys, so a key renamed in a to_json has to be renamed in the
 * matching from_json as well.
 */
#include "desktop/preview.hpp"

#include "platform/text.hpp"
#include "platform/unified_diff.hpp"
#include "record_reader.hpp"
#include "restore.hpp"
#include "secrets.hpp"

namespace zenvra::desktop {

json::Value FilePreview::to_json() const {
  json::Value value = json::Value::object();
  value["path"] = path;
  value["label"] = label;
  value["created"] = created;
  value["diff"] = diff;
  return value;
}

// The list starts as an explicit array, so a preview without files is written as [] and not as
// null.
json::Value ImportPreview::to_json() const {
  json::Value value = json::Value::object();
  value["previewId"] = preview_id;
  json::Value listed = json::Value::array();
  for (const FilePreview& file : files) listed.push_back(file.to_json());
  value["files"] = std::move(listed);
  value["result"] = result.to_json();
  return value;
}

Result<FilePreview> FilePreview::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  FilePreview file;
  TRY_ASSIGN(file.path, object.text("path"));
  TRY_ASSIGN(file.label, object.text("label"));
  TRY_ASSIGN(file.created, object.flag("created"));
  TRY_ASSIGN(file.diff, object.text("diff"));
  return file;
}

// The first member that cannot be read ends the decoding with its error, so no half-filled preview
// comes back.
Result<ImportPreview> ImportPreview::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  ImportPreview preview;
  TRY_ASSIGN(preview.preview_id, object.text("previewId"));
  TRY_ASSIGN(preview.files, object.list("files", FilePreview::from_json));
  TRY_ASSIGN(const json::Value* result, object.member("result"));
  TRY_ASSIGN(preview.result, adapter::ImportResult::from_json(*result, object.name("result")));
  return preview;
}

// A change without `before` is a new file: `created` is true and its diff runs from empty text
// named /dev/null. A file that exists but is empty has `before` set to "", so it is not marked
// created and the diff names its path on both sides.
std::vector<FilePreview> file_previews(const storage::Paths& paths, const adapter::ImportPlan& plan,
                                       std::string_view key) {
  std::vector<FilePreview> files;
  for (const storage::FileChange& change : plan.changes) {
    const std::string path = text::path_text(change.path);
    const storage::FileFormat format = storage::file_format(change.kind);
    files.push_back(FilePreview{
        .path = path,
        .label = restore::file_label(paths, change.kind, change.path),
        .created = !change.before.has_value(),
        // Both sides masked: the lines an import removes may hold old tokens as much as the new
        // lines hold the key.
        .diff = diff::unified_diff(secrets::mask_file(change.before.value_or(""), format, key),
                                   secrets::mask_file(change.content, format, key), change.before ? path : "/dev/null",
                                   path),
    });
  }
  return files;
}

}  // namespace zenvra::desktop
