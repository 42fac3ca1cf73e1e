/*
 * Undoes an import by writing back the contents each managed file had before it. A preview loads
 * the manifest, snapshots the files it lists and hashes both into a review id; apply rebuilds that
 * preview under the write lock and goes on only if the caller's id still matches. It then writes a
 * safety copy, checks the files again, puts them back, verifies them and removes the manifest
 * last. Manifest entries and snapshots are parallel lists matched by index, so their order must
 * stay the same throughout. The to_json and from_json pairs must agree on every key, since a
 * missing one is refused.
 */
#include "restore.hpp"

#include <algorithm>
#include <chrono>

#include "platform/text.hpp"
#include "record_reader.hpp"

namespace zenvra::restore {
namespace {

using storage::Contents;
using storage::Entry;
using storage::fs::path;


// Tests presence, not value, so a stored 0 or "" stays itself and only an empty optional becomes
// null.
json::Value optional_json(const auto& value) { return value ? json::Value(*value) : json::Value(nullptr); }

// True when the file is neither as it was before the import nor as the import left it.
bool modified_since_import(const Contents& current, const Entry& entry) {
  // Comes first because a file already back in its earlier state has nothing to lose, although its
  // hash may differ from after_hash.
  if (storage::same_contents(current, entry.before)) return false;
  // A file that has since been deleted counts as modified. This must precede the hash, which
  // dereferences current.
  if (!current) return true;
  return storage::content_hash(*current) != entry.after_hash;
}

// Leaves available false, the file list empty and the review id unset. Without an error it means
// there is no backup; with one, that the preview failed.
RestorePoint unavailable(Client client, bool pending, std::optional<std::string> error) {
  RestorePoint point;
  point.client = client;
  point.pending = pending;
  point.error = std::move(error);
  return point;
}

std::uint64_t now_nanoseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives 0; casting -1 directly would give 18446744073709551615.
  return nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
}

// Takes the contents from the snapshots rather than from disk, so the copy holds exactly what the
// review id covers. A file that was absent is recorded with null contents.
std::optional<std::string> safety_copy_text(const RestorePreview& preview) {
  json::Value files = json::Value::array();
  for (std::size_t i = 0; i < preview.manifest.entries.size(); ++i) {
    const Entry& entry = preview.manifest.entries[i];
    json::Value file = json::Value::object();
    file["kind"] = std::string(storage::file_kind_name(entry.kind));
    file["path"] = entry.path.native();
    file["contents"] = optional_json(preview.snapshots[i]);
    files.push_back(std::move(file));
  }
  json::Value copy = json::Value::object();
  copy["version"] = 1;
  copy["client"] = std::string(client_name(preview.client));
  copy["createdAt"] = storage::now_seconds();
  copy["files"] = std::move(files);
  auto text = json::write_compact(copy);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<path> write_safety_copy(const storage::Paths& paths, const RestorePreview& preview) {
  const auto text = safety_copy_text(preview);
  if (!text) return fail("无法备份当前配置，未执行恢复。");
  // The limit applies to the whole JSON text, so several files that each fit can exceed it
  // together, with escaping and keys counted in.
  if (text->size() > storage::kMaxFileBytes) return fail("当前配置备份超过大小限制，未执行恢复。");
  // The clock reading gives each restore its own file, such as "codex-1700000000000000000.json".
  const path copy = paths.app_dir / "recovery" /
                    (std::string(client_name(preview.client)) + "-" + std::to_string(now_nanoseconds()) + ".json");
  TRY(storage::atomic_write(copy, *text));
  return copy;
}

// Checks every file before the first one is written, so a change found here stops the restore with
// all of them untouched.
Status unchanged_since_preview(const RestorePreview& preview) {
  for (std::size_t i = 0; i < preview.manifest.entries.size(); ++i) {
    TRY_ASSIGN(const Contents current, storage::read_optional(preview.manifest.entries[i].path));
    if (!storage::same_contents(current, preview.snapshots[i])) {
      return fail("当前配置又发生变化，请关闭对应客户端并刷新预览。");
    }
  }
  return {};
}

// Reverse order: the last file an import wrote is the first put back.
Status put_back_all(const RestorePreview& preview) {
  const auto& entries = preview.manifest.entries;
  // The test comes before the decrement, so three entries are visited as 2, 1, 0 and an empty
  // manifest skips the loop without the unsigned index wrapping.
  for (std::size_t i = entries.size(); i-- > 0;) {
    const Entry& entry = entries[i];
    TRY_ASSIGN(const Contents current, storage::read_optional(entry.path));
    // Read again right before each write, to catch a change made while the other files were being
    // put back. Stopping here leaves the entries after i already restored.
    if (!storage::same_contents(current, preview.snapshots[i]))
      return fail("恢复过程中检测到其他程序写入，操作已停止。");
    // A file that already has its earlier contents is not rewritten.
    if (storage::same_contents(preview.snapshots[i], entry.before)) continue;
    TRY(storage::put_back(entry.path, entry.before, "无法撤回新建的配置文件。"));
  }
  return {};
}

// Reads everything back only after all writes are done. A mismatch fails before the manifest is
// removed, so the restore can be tried again.
Status verify(const RestorePreview& preview) {
  for (const Entry& entry : preview.manifest.entries) {
    TRY_ASSIGN(const Contents current, storage::read_optional(entry.path));
    if (!storage::same_contents(current, entry.before)) return fail("恢复后的配置核对失败，请关闭客户端后重试。");
  }
  return {};
}

// Removes the manifest only if it is still the one the preview loaded.
Status retire_manifest(const RestorePreview& preview) {
  TRY_ASSIGN(const Contents current, storage::read_optional(preview.manifest_file));
  // Compares the full text, so a manifest replaced or deleted in the meantime is reported and left
  // alone.
  if (!current || *current != preview.manifest_text) return fail("恢复记录发生变化，请刷新状态。");
  if (!storage::remove_file(preview.manifest_file)) return fail("原配置已写回，但恢复记录未清理，请刷新后重试。");
  return {};
}

// The order matters: TRY stops at the first failure, and the manifest, from which the earlier
// contents are loaded, goes only once the files are confirmed.
Status put_back_and_retire(const RestorePreview& preview) {
  TRY(put_back_all(preview));
  TRY(verify(preview));
  return retire_manifest(preview);
}

}  // namespace

json::Value RestoreFile::to_json() const {
  json::Value object = json::Value::object();
  object["label"] = label;
  object["path"] = path;
  object["existedBefore"] = existed_before;
  object["modifiedSinceImport"] = modified_since_import;
  return object;
}

Result<RestoreFile> RestoreFile::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  RestoreFile file;
  TRY_ASSIGN(file.label, object.text("label"));
  TRY_ASSIGN(file.path, object.text("path"));
  TRY_ASSIGN(file.existed_before, object.flag("existedBefore"));
  TRY_ASSIGN(file.modified_since_import, object.flag("modifiedSinceImport"));
  return file;
}

// Writes every key even for an unavailable point, with null for unset values and [] for no files,
// because from_json refuses a missing member.
json::Value RestorePoint::to_json() const {
  json::Value object = json::Value::object();
  object["client"] = std::string(client_name(client));
  object["available"] = available;
  object["pending"] = pending;
  object["createdAt"] = optional_json(created_at);
  json::Value list = json::Value::array();
  for (const RestoreFile& file : files) list.push_back(file.to_json());
  object["files"] = std::move(list);
  object["reviewId"] = optional_json(review_id);
  object["error"] = optional_json(error);
  return object;
}

Result<RestorePoint> RestorePoint::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  RestorePoint point;
  TRY_ASSIGN(point.client, object.client("client"));
  TRY_ASSIGN(point.available, object.flag("available"));
  TRY_ASSIGN(point.pending, object.flag("pending"));
  TRY_ASSIGN(point.created_at, object.optional_count("createdAt"));
  // Each file is opened under its indexed name, so a bad label in the second file of the first
  // listed point is reported as "[0].files[1].label".
  TRY_ASSIGN(point.files, object.list("files", RestoreFile::from_json));
  TRY_ASSIGN(point.review_id, object.optional_text("reviewId"));
  TRY_ASSIGN(point.error, object.optional_text("error"));
  return point;
}

json::Value to_json(std::span<const RestorePoint> points) {
  json::Value list = json::Value::array();
  for (const RestorePoint& point : points) list.push_back(point.to_json());
  return list;
}

Result<std::vector<RestorePoint>> points_from_json(const json::Value& value) {
  // The empty path makes item names start at the index, as in "[0]".
  return records::read_list(value, "", RestorePoint::from_json);
}

json::Value RestoreResult::to_json() const {
  json::Value object = json::Value::object();
  object["client"] = std::string(client_name(client));
  object["restoredFiles"] = restored_files;
  object["safetyBackupPath"] = safety_backup_path;
  object["wasPending"] = was_pending;
  return object;
}

Result<RestoreResult> RestoreResult::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  RestoreResult result;
  TRY_ASSIGN(result.client, object.client("client"));
  TRY_ASSIGN(result.restored_files, object.count("restoredFiles"));
  TRY_ASSIGN(result.safety_backup_path, object.text("safetyBackupPath"));
  TRY_ASSIGN(result.was_pending, object.flag("wasPending"));
  return result;
}

// A client that shares another's files has no point of its own. The Claude family comes first,
// each family in the table's order.
std::vector<Client> listed_clients() {
  std::vector<Client> listed;
  for (const Family family : {Family::Claude, Family::Codex}) {
    for (const ClientRow* row : client_table()) {
      // A row that shares with itself owns its files. Walking the table once per family puts the
      // families in the outer loop's order.
      if (row->family == family && row->shares_with == row->client) listed.push_back(row->client);
    }
  }
  return listed;
}

std::string file_label(const storage::Paths& paths, storage::FileKind kind, const storage::fs::path& path) {
  const ClientFile& file = file_of(kind);
  // The path decides first: if it belongs to an editor's settings, that label wins; otherwise the
  // fixed label of the file kind is used.
  if (const auto settings = paths.editor_settings_at(file.editors, path)) return settings->label();
  return std::string(file.label);
}

// Hashes a compact array such as ["h0",["h1",null]], with the manifest's hash first and the files'
// in entry order. Null marks an absent file, so deleting a file and emptying it give different
// ids, and reordering the entries changes the id too.
Result<std::string> review_id(std::string_view manifest_text, const std::vector<Contents>& snapshots) {
  json::Value hashes = json::Value::array();
  for (const Contents& snapshot : snapshots) {
    hashes.push_back(snapshot ? json::Value(storage::content_hash(*snapshot)) : json::Value(nullptr));
  }
  json::Value review = json::Value::array();
  review.push_back(storage::content_hash(manifest_text));
  review.push_back(std::move(hashes));
  const auto text = json::write_compact(review);
  if (!text) return fail("无法生成恢复预览。");
  return storage::content_hash(*text);
}

Result<RestorePreview> preview(const storage::Paths& paths, Client requested) {
  RestorePreview result;
  // Everything below uses the mapped client, so a client that shares another's files gets that
  // client's manifest.
  result.client = storage_client(requested);
  result.pending = paths.pending(result.client);
  result.manifest_file =
      paths.manifest_path(result.client, result.pending ? storage::Manifest::Pending : storage::Manifest::Backup);
  TRY_ASSIGN(storage::LoadedManifest loaded, storage::load_manifest(paths, result.client, result.manifest_file));
  // The raw text is kept beside the parsed manifest because review_id hashes it and
  // retire_manifest compares it with the file on disk.
  result.manifest_text = std::move(loaded.text);
  result.manifest = std::move(loaded.backup);

  for (const Entry& entry : result.manifest.entries) {
    // One read serves both the modified flag and the snapshot, so the two can't disagree.
    TRY_ASSIGN(Contents current, storage::read_optional(entry.path));
    result.files.push_back(RestoreFile{file_label(paths, entry.kind, entry.path), text::path_text(entry.path),
                                       entry.before.has_value(), modified_since_import(current, entry)});
    // Moved only after the row above has used it; adding one snapshot per entry keeps the indexes
    // aligned.
    result.snapshots.push_back(std::move(current));
  }

  TRY_ASSIGN(result.review_id, review_id(result.manifest_text, result.snapshots));
  // Falls back to the manifest file's modification time when the manifest records no creation
  // time.
  result.created_at =
      result.manifest.created_at ? result.manifest.created_at : storage::modification_seconds(result.manifest_file);
  return result;
}

// A failed preview becomes that client's error text, so one unreadable backup does not hide the
// other clients' points.
std::vector<RestorePoint> restore_points(const storage::Paths& paths) {
  std::vector<RestorePoint> points;
  for (Client client : listed_clients()) {
    if (!paths.has_backup(client)) {
      points.push_back(unavailable(client, false, std::nullopt));
      continue;
    }
    auto shown = preview(paths, client);
    if (!shown) {
      // The pending state is asked for again because a failed preview returns no partial result.
      points.push_back(unavailable(client, paths.pending(client), shown.error()));
      continue;
    }
    RestorePoint point;
    point.client = shown->client;
    point.available = true;
    point.pending = shown->pending;
    point.created_at = shown->created_at;
    point.files = std::move(shown->files);
    point.review_id = std::move(shown->review_id);
    points.push_back(std::move(point));
  }
  return points;
}

Result<RestoreResult> apply(const storage::Paths& paths, Client client, std::string_view requested_review,
                            ModifiedFiles modified_files) {
  // Taken before the preview and held until return, so checking and writing happen under one lock.
  TRY_ASSIGN(const storage::WriteLock lock, paths.lock());
  TRY_ASSIGN(const RestorePreview current, preview(paths, client));
  // Compares with a preview built just now; any change to the manifest text or a listed file since
  // the caller's preview gives another id.
  if (requested_review != current.review_id) return fail("备份或当前配置已经变化，请刷新预览后再恢复。");
  const bool any_modified = std::ranges::any_of(current.files, &RestoreFile::modified_since_import);
  // Asked only after the ids match, so the refusal concerns the same state the caller was shown.
  if (any_modified && modified_files == ModifiedFiles::Refuse)
    return fail("导入后的配置有新改动。请确认备份当前配置后再恢复。");

  // Written even when no file was modified. If it fails, the restore ends before any client file
  // is touched.
  TRY_ASSIGN(const path safety_copy, write_safety_copy(paths, current));
  // Repeated because files may have changed while the safety copy was being written.
  TRY(unchanged_since_preview(current));
  const std::string safety_path = text::path_text(safety_copy);
  // From here a failure may leave some files restored and others not, so the message adds where
  // the previous contents are kept.
  if (auto done = put_back_and_retire(current); !done) {
    return fail(done.error() + " 恢复前的配置已保留在 " + safety_path + "。");
  }
  // Counts all manifest entries, including those put_back_all skipped: three entries with one
  // already in its earlier state still report 3.
  return RestoreResult{current.client, current.manifest.entries.size(), safety_path, current.pending};
}

}  // namespace zenvra::restore
