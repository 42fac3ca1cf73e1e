#pragma once
// Undoing an import: what a restore would put back, and the restore itself.
//
//   RestoreFile                    one file of a restore point, as the page shows it
//   RestorePoint                   one client's restore offer (or why there is none)
//   to_json(points)                the restore points as one list, in their order
//   points_from_json(value)        the inverse, each point read by RestorePoint::from_json
//   RestorePreview                 the manifest in use, each file's current content, the review id
//   RestoreResult                  what a finished restore reports
//   ModifiedFiles                  whether a restore refuses files edited since the import or
//                                  overwrites them too
//   listed_clients()               the clients with a restore point of their own, in the points' order
//   file_label(paths, kind, path)  the page's label of a managed file; an editor settings file's
//                                  names its editor and profile or server
//   review_id(text, snapshots)     fingerprint of a manifest text and the files' current contents
//   preview(paths, client)         the pending marker if there is one, else the backup manifest
//   restore_points(paths)          four points: claude-desktop, claude, claude-vscode, codex; never fails
//   apply(paths, client, id, m)    puts back every file's "before", after a safety copy in "recovery";
//                                  refuses a stale review id, and edited files unless `m` overwrites them
//
// "codex-desktop" is always handled as "codex", whose manifests it shares.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::restore {

struct RestoreFile {
  std::string label;
  std::string path;
  bool existed_before = false;
  bool modified_since_import = false;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<RestoreFile> from_json(const json::Value& value, std::string path = {});
};

struct RestorePoint {
  Client client = Client::Claude;
  bool available = false;
  bool pending = false;
  std::optional<std::uint64_t> created_at;
  std::vector<RestoreFile> files;
  std::optional<std::string> review_id;
  std::optional<std::string> error;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<RestorePoint> from_json(const json::Value& value, std::string path = {});
};

[[nodiscard]] json::Value to_json(std::span<const RestorePoint> points);
[[nodiscard]] Result<std::vector<RestorePoint>> points_from_json(const json::Value& value);

struct RestorePreview {
  Client client = Client::Claude;
  bool pending = false;
  storage::fs::path manifest_file;
  std::string manifest_text;
  storage::Backup manifest;
  std::optional<std::uint64_t> created_at;
  std::vector<RestoreFile> files;
  std::vector<storage::Contents> snapshots;  // one per manifest entry, in entry order
  std::string review_id;
};

struct RestoreResult {
  Client client = Client::Claude;
  std::uint64_t restored_files = 0;
  std::string safety_backup_path;
  bool was_pending = false;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<RestoreResult> from_json(const json::Value& value, std::string path = {});
};

enum class ModifiedFiles { Refuse, Overwrite };

[[nodiscard]] std::string file_label(const storage::Paths& paths, storage::FileKind kind,
                                     const storage::fs::path& path);
[[nodiscard]] Result<std::string> review_id(std::string_view manifest_text,
                                            const std::vector<storage::Contents>& snapshots);
[[nodiscard]] Result<RestorePreview> preview(const storage::Paths& paths, Client client);
[[nodiscard]] std::vector<Client> listed_clients();
[[nodiscard]] std::vector<RestorePoint> restore_points(const storage::Paths& paths);
[[nodiscard]] Result<RestoreResult> apply(const storage::Paths& paths, Client client, std::string_view review_id,
                                          ModifiedFiles modified_files);

}  // namespace zenvra::restore
