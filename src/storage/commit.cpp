// The write lock and the import transaction.

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/text.hpp"
#include "storage.hpp"

namespace zenvra::storage {
namespace {

constexpr const char* kLockHeld = "另一个导入操作正在进行，请稍后重试。";
constexpr const char* kInterrupted = "上次导入被中断，请先点击恢复配置。";
constexpr std::string_view kRolledBack = " 已恢复导入前的文件。";
constexpr std::string_view kKeptBackup = " 备份已保留，请先点击恢复配置。";

Backup pending_manifest(Client key, const std::vector<FileChange>& changes, std::uint64_t now) {
  Backup manifest{1, key, now, {}};
  for (const FileChange& change : changes) {
    manifest.entries.push_back(
        Entry{change.kind, change.path, change.before, content_hash(change.content)});
  }
  return manifest;
}

// An entry already present keeps its "path" and "before" (the state before the
// earliest import the backup covers) and only takes the newest "after_hash".
Backup merged_backup(Backup backup, const Backup& pending) {
  for (const Entry& entry : pending.entries) {
    auto existing = std::find_if(backup.entries.begin(), backup.entries.end(),
                                 [&](const Entry& candidate) { return same_file(candidate, entry); });
    if (existing != backup.entries.end()) {
      existing->after_hash = entry.after_hash;
    } else {
      backup.entries.push_back(entry);
    }
  }
  return backup;
}

Result<Backup> existing_backup(const Paths& paths, Client key, std::uint64_t now) {
  const fs::path location = paths.manifest_path(key, Manifest::Backup);
  if (!posix::lstat_entry(location)) return Backup{1, key, now, {}};
  TRY_ASSIGN(LoadedManifest loaded, load_manifest(paths, key, location));
  if (!loaded.backup.created_at) loaded.backup.created_at = modification_seconds(location);
  return std::move(loaded.backup);
}

Status check_fresh(const FileChange& change, const fs::path& path, std::string_view changed_message) {
  TRY_ASSIGN(const Contents current, read_optional(path));
  if (!same_contents(current, change.before)) return fail(std::string(changed_message));
  return {};
}

// Why the write phase stopped, and whether any client file had been replaced by then: only then
// is there anything for the roll-back to undo.
struct WriteFailure {
  std::string message;
  bool files_replaced = false;
};

using WritePhase = std::expected<void, WriteFailure>;

WritePhase stopped(Status status, bool files_replaced) {
  return std::unexpected(WriteFailure{std::move(status.error()), files_replaced});
}

WritePhase write_phase(const Paths& paths, Client key, const std::vector<FileChange>& changes,
                       const std::string& backup_text) {
  bool replaced = false;
  for (const FileChange& change : changes) {
    const fs::path& path = change.path;
    if (auto fresh = check_fresh(change, path, "配置被其他程序修改，导入已停止。"); !fresh)
      return stopped(std::move(fresh), replaced);
    if (auto written = atomic_write(path, change.content); !written) return stopped(std::move(written), replaced);
    replaced = true;
  }
  for (const FileChange& change : changes) {
    auto written = read_optional(change.path);
    if (!written) return stopped(fail(std::move(written.error())), true);
    if (!same_contents(*written, change.content))
      return stopped(fail("写入后的配置校验失败，正在恢复原配置。"), true);
  }
  if (auto saved = atomic_write(paths.manifest_path(key, Manifest::Backup), backup_text); !saved)
    return stopped(std::move(saved), true);
  if (!remove_file(paths.manifest_path(key, Manifest::Pending)))
    return stopped(fail("配置已写入，但完成标记失败；请使用恢复配置检查。"), true);
  return {};
}

bool written_by_import(const Contents& current, const Entry& entry) {
  return current && content_hash(*current) == entry.after_hash;
}

}  // namespace

bool same_contents(const Contents& left, const Contents& right) { return left == right; }

bool changes_its_file(const FileChange& change) { return !(change.before && *change.before == change.content); }

std::uint64_t now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::uint64_t> modification_seconds(const fs::path& path) {
  const auto info = posix::stat_entry(path);
  if (!info || info->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info->st_mtim.tv_sec);
}

Result<WriteLock> Paths::lock() const {
  TRY(ensure_private_dir(app_dir));
  const fs::path lock_path = app_dir / "write.lock";
  // The open itself refuses a link, so that none can be slipped in between a check and the open;
  // the look afterwards only chooses the words.
  auto file = posix::open_lock_file(lock_path);
  if (!file) {
    TRY(reject_symlink(lock_path));
    return fail(failure_message(file.error(), lock_path, "无法创建配置锁。"));
  }
  if (!posix::try_lock_exclusive(*file)) return fail(kLockHeld);
  // A holder killed between creating a temporary file and renaming it leaves the file, with a
  // client's new content and key, behind; only the next holder knows that no one still writes it.
  remove_leftovers(*this);
  return WriteLock(std::move(*file));
}

namespace {

std::vector<FileChange> without_no_ops(const std::vector<FileChange>& requested) {
  std::vector<FileChange> changes;
  for (const FileChange& change : requested) {
    if (changes_its_file(change)) changes.push_back(change);
  }
  return changes;
}

// Nothing when another process holds the write lock. Otherwise the lock itself, held until the
// descriptor is dropped so that no writer starts meanwhile; an empty descriptor when there is no
// lock file to hold, which nobody can be holding either. A preview creates no file, so a missing
// lock file stays missing.
std::optional<posix::Fd> lock_unless_held(const Paths& paths) {
  auto file = posix::open_existing_lock_file(paths.app_dir / "write.lock");
  if (!file) return posix::Fd();
  if (!posix::try_lock_exclusive(*file)) return std::nullopt;
  return std::move(*file);
}

}  // namespace

Result<std::vector<FileChange>> effective_changes(const Paths& paths, Client client,
                                                  const std::vector<FileChange>& requested) {
  if (paths.pending(storage_client(client))) return fail(kInterrupted);
  return without_no_ops(requested);
}

Result<std::vector<FileChange>> previewed_changes(const Paths& paths, Client client,
                                                  const std::vector<FileChange>& requested) {
  const Client key = storage_client(client);
  if (!paths.pending(key)) return without_no_ops(requested);
  // The marker is also there while another process imports: only the lock tells a writer still
  // at work from one that ended before removing it.
  const auto lock = lock_unless_held(paths);
  if (!lock) return fail(kLockHeld);
  // Gone by now: an import ended while we looked, and what was read before may be from its middle.
  if (!paths.pending(key)) return fail(kLockHeld);
  return fail(kInterrupted);
}

Result<bool> commit(const Paths& paths, Client client, const std::vector<FileChange>& requested) {
  const Client key = storage_client(client);
  TRY_ASSIGN(const std::vector<FileChange> changes, effective_changes(paths, client, requested));
  if (changes.empty()) return false;

  for (const FileChange& change : changes) {
    TRY(check_fresh(change, change.path, "配置刚被其他程序修改，请关闭客户端后重试。"));
  }

  const std::uint64_t now = now_seconds();
  const Backup pending = pending_manifest(key, changes, now);
  TRY_ASSIGN(Backup earlier, existing_backup(paths, key, now));
  const Backup backup = merged_backup(std::move(earlier), pending);

  const auto pending_text = manifest_text(pending);
  if (!pending_text) return fail("无法生成配置备份。");
  const auto backup_text = manifest_text(backup);
  if (!backup_text) return fail("无法生成原配置备份。");
  if (pending_text->size() > kMaxFileBytes || backup_text->size() > kMaxFileBytes) {
    return fail("配置备份超过大小限制，未修改客户端配置。");
  }

  const fs::path marker = paths.manifest_path(key, Manifest::Pending);
  TRY(atomic_write(marker, *pending_text));

  auto written = write_phase(paths, key, changes, *backup_text);
  if (written) return true;
  const std::string& message = written.error().message;
  // With no client file replaced, the marker only names files still as they were: a roll-back
  // would compare them with it and, finding a folder gone or turned into a link, keep the marker
  // and block every later import for a change that never happened.
  if (!written.error().files_replaced && remove_file(marker)) return fail(message + std::string(kRolledBack));
  if (rollback_pending(paths, key, marker)) return fail(message + std::string(kRolledBack));
  return fail(message + std::string(kKeptBackup));
}

Status rollback_pending(const Paths& paths, Client client, const fs::path& marker) {
  TRY_ASSIGN(const LoadedManifest loaded, load_manifest(paths, client, marker));
  const std::vector<Entry>& entries = loaded.backup.entries;

  for (const Entry& entry : entries) {
    TRY_ASSIGN(const Contents current, read_optional(entry.path));
    if (!same_contents(current, entry.before) && !written_by_import(current, entry)) {
      return fail("导入后配置又被修改过，自动恢复已停止，以保留你的新改动。备份仍在 .zenvra-connect 目录。");
    }
  }

  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const fs::path& path = entry->path;
    TRY_ASSIGN(const Contents current, read_optional(path));
    if (same_contents(current, entry->before)) continue;
    if (!written_by_import(current, *entry)) return fail("恢复时检测到其他程序修改了配置，操作已停止。");
    TRY(put_back(path, entry->before, "无法恢复 " + text::path_text(path) + "。"));
  }

  if (!remove_file(marker)) return fail("原配置已恢复，但备份标记未清理。");
  return {};
}

}  // namespace zenvra::storage
