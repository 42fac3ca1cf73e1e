#pragma once
// Where every file lives, and the guarded way to read and write them.
//
// Locations
//   FileKind, all_file_kinds()   the client files an import may change (client.hpp's rows
//                                describe them)
//   FileFormat, file_format(k)   the syntax a client file is written in: JSON, JSONC or TOML
//   kDesktopProfileId            our profile in the Claude desktop app, which names its file
//   Platform, kNativePlatform    macOS or Linux; the one this program is built for
//   Layout, layout_of(platform)  where a platform keeps desktop applications' data
//                                (kMacLayout, kLinuxLayout); kNativeLayout is this build's
//   Environment::read(layout)    the variables the locations depend on, read once
//   Paths::discover()            the real locations, from the environment read now; or a message
//   Paths::resolve(env, layout)  the same from given variables, for a given layout
//   Paths::for_home(home)        every location under `home`, no environment, isolated
//   Paths::for_home(home, l)     the same in layout `l`
//   Paths::root(root)            the folder a Root names for this user
//   Paths::target(kind)          the path of one client file; for a kind every editor keeps, the
//                                one written when no editor is found
//   EditorScope, EditorSettings  where an editor of the VS Code family keeps a settings file: its
//                                user settings, a settings profile's, or its remote server's
//                                machine settings; each named ("code", "code/<profile>",
//                                "vscode-server") and labelled
//   Paths::editor_user_dir(e, f) an editor's "User" folder, in its Flatpak's sandbox when `f`
//   Paths::editor_settings(...)  one such settings file of an editor
//   Paths::editor_settings_at(editors, path)
//                                which of those a path is, by its components; nothing for any other
//   is_profile_folder(name)      one folder name inside "User/profiles": nothing that steps out of it
//   kMaxEditorSettings           64: the most editor settings files one import writes
//   same_location(a, b)          the same bytes, or the same components: repeated and trailing
//                                separators and inner "." steps do not count; letter case does
//   Paths::manifest_path(c, m)   the backup manifest (Manifest::Backup) or the pending marker of an
//                                import still under way (Manifest::Pending)
//   Paths::has_backup(client)    a pending marker or a backup manifest is a regular file
//   Paths::pending(client)       the pending marker is a regular file
//   Paths::lock()                the machine-wide write lock ("write.lock"), held by a WriteLock;
//                                taking it removes the leftovers of a holder that was killed
//   kind_belongs_to(client, k)   whether kind k may appear in the client's manifests
//   main_file_kind(client)       the file an import result and a status card name as "configPath"
//   file_kind_name(kind)         "ClaudeSettings", ... ; parse_file_kind is the inverse
//
// Guarded file access (every client file and every file of our own goes through these)
//   kMaxFileBytes                8,388,608: the largest file read, manifest or safety copy written
//   Contents                     a file's text, or nothing when the file does not exist
//   reject_symlink(path)         refuses a symbolic link at `path` itself
//   read_optional(path)          absent / present(text) / message; links, size and UTF-8 checked;
//                                only a regular file is read, and a named pipe never blocks it
//   ensure_private_dir(dir)      creates a missing directory with mode 0700
//   restrict_private_dir(dir)    an existing directory of this user loses every permission of
//                                group and others; a link or anything else is left alone
//   atomic_write(path, bytes)    temporary file, 0600, full sync, rename, directory sync
//   is_temporary_name(name)      a name atomic_write gives its temporary files
//   remove_leftovers(paths)      removes the temporary files of killed writes from every folder
//                                the program writes: regular files of this user with such names
//   remove_file(path)            unlinks a client file or manifest, then syncs its directory
//   failure_message(error, path, generic)
//                                a full disk or a read-only file system named with the path and
//                                what to do; any other error in the caller's `generic` words
//   put_back(path, before, removal_failed)
//                                returns a file to its contents before an import: writes them back,
//                                or removes the file when it did not exist then; a failed removal is
//                                reported as `removal_failed`, worded by the caller
//
// Backup manifests
//   Entry, Backup                one managed file; one manifest (compact JSON, fixed key order)
//   same_file(a, b)              two entries name one file: the same kind at the same location
//   content_hash(bytes)          SHA-256 as 64 lower-case hexadecimal digits
//   manifest_text(backup)        the compact JSON text; nothing when a path is not UTF-8
//   load_manifest(paths, c, p)   raw text and validated Backup, or the refusal message
//
// Import transaction (the caller holds Paths::lock)
//   FileChange                   one planned write: kind, new content, content it was computed from
//   changes_its_file(change)     whether the change writes other bytes than the file held (a file
//                                that did not exist always counts)
//   effective_changes(p, c, l)   what commit would write (no-op changes dropped), or its refusal
//   previewed_changes(p, c, l)   the same for a caller without the lock, where a pending marker may
//                                be another process's import under way
//   commit(paths, client, list)  writes every change or none; true when anything was written
//   rollback_pending(paths, c, p) undoes an interrupted import from its pending marker
//
// Every file operation above runs through storage::FileOps (storage/file_ops.hpp), the
// seam that lets tests fail, count or interrupt any single one of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "client.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace zenvra::storage {

namespace fs = std::filesystem;

enum class Manifest { Backup, Pending };

using zenvra::FileFormat;
using zenvra::FileKind;

// The fixed id of our profile in the Claude desktop app's configuration library: the
// ClaudeDesktopProfile file is named after it, and the library's meta file applies it.
inline constexpr std::string_view kDesktopProfileId = "761c488f-5a98-4c98-bac9-8b667c5be40a";

inline constexpr std::size_t kMaxEditorSettings = 64;

enum class EditorScope { User, Profile, Server };

struct EditorSettings {
  const Editor* editor = nullptr;
  EditorScope scope = EditorScope::User;
  bool flatpak = false;  // User and Profile: inside the editor's Flatpak sandbox
  std::string profile;   // Profile: the profile's folder below "User/profiles"
  fs::path path;

  // How the command line and the page name it: "code", "code-flatpak", "code/<profile>",
  // "code-flatpak/<profile>", "vscode-server".
  [[nodiscard]] std::string name() const;
  // What it holds, as previews and restore points name it: "VS Code 原有用户设置", ...
  [[nodiscard]] std::string label() const;
};

[[nodiscard]] bool is_profile_folder(std::string_view name);
[[nodiscard]] bool same_location(const fs::path& left, const fs::path& right);

[[nodiscard]] std::vector<FileKind> all_file_kinds();
[[nodiscard]] FileFormat file_format(FileKind kind);
[[nodiscard]] std::string_view file_kind_name(FileKind kind);
[[nodiscard]] std::optional<FileKind> parse_file_kind(std::string_view name);
[[nodiscard]] bool kind_belongs_to(Client client, FileKind kind);
[[nodiscard]] FileKind main_file_kind(Client client);

// Holds the machine-wide write lock; dropping it closes the lock file, which releases the lock.
class WriteLock {
 public:
  explicit WriteLock(posix::Fd file) : file_(std::move(file)) {}

 private:
  posix::Fd file_;
};

// The desktop applications (the Claude app, VS Code) are built alike on every platform and keep
// their data in "<app data>/<App>"; only where that directory is differs.
struct Layout {
  std::string_view app_data;  // relative to the home
  // When this variable holds an absolute path, it is the app data directory instead; empty for none.
  std::string_view app_data_variable;
};

enum class Platform { MacOS, Linux };

#ifdef __APPLE__
inline constexpr Platform kNativePlatform = Platform::MacOS;
#else
inline constexpr Platform kNativePlatform = Platform::Linux;
#endif

inline constexpr Layout kMacLayout{"Library/Application Support", ""};
// The XDG Base Directory rules: a relative or empty XDG_CONFIG_HOME is ignored.
inline constexpr Layout kLinuxLayout{".config", "XDG_CONFIG_HOME"};

[[nodiscard]] constexpr const Layout& layout_of(Platform platform) {
  return platform == Platform::MacOS ? kMacLayout : kLinuxLayout;
}

inline constexpr Layout kNativeLayout = layout_of(kNativePlatform);

// Raw values, absent when unset: nothing is trimmed, expanded or checked here.
struct Environment {
  std::optional<std::string> home;  // HOME, or the account's home when HOME is unset or empty
  std::optional<std::string> claude_config_dir;
  std::optional<std::string> codex_home;
  std::optional<std::string> app_data;  // the layout's app_data_variable

  [[nodiscard]] static Environment read(const Layout& layout);
};

struct Paths {
  fs::path home;
  fs::path claude_dir;
  fs::path codex_dir;
  fs::path app_data;  // the platform's folder for desktop applications' data
  fs::path app_dir;
  bool isolated = false;

  [[nodiscard]] static Result<Paths> discover();
  [[nodiscard]] static Result<Paths> resolve(const Environment& environment, const Layout& layout);
  [[nodiscard]] static Paths for_home(const fs::path& home);
  [[nodiscard]] static Paths for_home(const fs::path& home, const Layout& layout);

  [[nodiscard]] fs::path root(Root root) const;
  [[nodiscard]] fs::path target(FileKind kind) const;
  [[nodiscard]] fs::path editor_user_dir(const Editor& editor, bool flatpak) const;
  [[nodiscard]] EditorSettings editor_settings(const Editor& editor, EditorScope scope, bool flatpak,
                                               std::string_view profile) const;
  [[nodiscard]] std::optional<EditorSettings> editor_settings_at(std::span<const Editor> editors,
                                                                 const fs::path& path) const;
  [[nodiscard]] fs::path manifest_path(Client client, Manifest manifest) const;
  [[nodiscard]] bool has_backup(Client client) const;
  [[nodiscard]] bool pending(Client client) const;
  [[nodiscard]] Result<WriteLock> lock() const;
};

// ---- Guarded file access ----

inline constexpr std::size_t kMaxFileBytes = 8'388'608;

using Contents = std::optional<std::string>;

[[nodiscard]] Status reject_symlink(const fs::path& path);
[[nodiscard]] Result<Contents> read_optional(const fs::path& path);
[[nodiscard]] Status ensure_private_dir(const fs::path& dir);
// Returns the raw error: the caller decides whether a directory left as it was matters.
[[nodiscard]] posix::Outcome restrict_private_dir(const fs::path& dir);
[[nodiscard]] Status atomic_write(const fs::path& path, std::string_view bytes);
[[nodiscard]] bool is_temporary_name(std::string_view name);
// Only for a holder of the write lock: any other writer's temporary file may still be in use.
void remove_leftovers(const Paths& paths);
// Returns the raw error so that each caller can word its own message.
[[nodiscard]] posix::Outcome remove_file(const fs::path& path);
[[nodiscard]] std::string failure_message(const std::error_code& error, const fs::path& path,
                                          std::string_view generic);
[[nodiscard]] Status put_back(const fs::path& path, const Contents& before, std::string_view removal_failed);

// ---- Backup manifests ----

struct Entry {
  FileKind kind = FileKind::ClaudeSettings;
  fs::path path;
  Contents before;
  std::string after_hash;

  [[nodiscard]] json::Value to_json() const;
};

struct Backup {
  std::uint8_t version = 1;
  Client client = Client::Claude;
  std::optional<std::uint64_t> created_at;
  std::vector<Entry> entries;

  [[nodiscard]] json::Value to_json() const;
};

struct LoadedManifest {
  std::string text;  // exactly as read
  Backup backup;
};

[[nodiscard]] bool same_file(const Entry& left, const Entry& right);
[[nodiscard]] std::string content_hash(std::string_view bytes);
[[nodiscard]] std::optional<std::string> manifest_text(const Backup& backup);
// `client` is the manifest key's client (storage_client already applied).
[[nodiscard]] Result<LoadedManifest> load_manifest(const Paths& paths, Client client, const fs::path& path);

// ---- Import transaction ----

struct FileChange {
  FileKind kind = FileKind::ClaudeSettings;
  fs::path path;  // Paths::target(kind), or the editor settings file it is one of
  std::string content;
  Contents before;
};

[[nodiscard]] bool changes_its_file(const FileChange& change);

// What commit would write: refused while an interrupted import is pending, and without
// the changes that leave a file as it is. Reads nothing but the marker's presence.
[[nodiscard]] Result<std::vector<FileChange>> effective_changes(const Paths& paths, Client client,
                                                                const std::vector<FileChange>& requested);
// Judged without the lock: a pending marker while another holder has the lock, or one that went
// while we looked, is an import under way and refused with the lock's message; only a marker
// that stays while nobody holds the lock is an interrupted import. Creates no file.
[[nodiscard]] Result<std::vector<FileChange>> previewed_changes(const Paths& paths, Client client,
                                                                const std::vector<FileChange>& requested);
// The caller holds Paths::lock() for the whole call.
[[nodiscard]] Result<bool> commit(const Paths& paths, Client client, const std::vector<FileChange>& changes);
[[nodiscard]] Status rollback_pending(const Paths& paths, Client client, const fs::path& marker);

// Both absent, or both present and byte-equal.
[[nodiscard]] bool same_contents(const Contents& left, const Contents& right);
// Whole seconds since the Unix epoch, 0 when the clock reads earlier.
[[nodiscard]] std::uint64_t now_seconds();
// A file's modification time in whole seconds; nothing when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> modification_seconds(const fs::path& path);

}  // namespace zenvra::storage
