// Guarded reads and atomic writes of client files and of the program's own files.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/text.hpp"
#include "storage.hpp"
#include "storage/file_ops.hpp"

namespace zenvra::storage {
namespace {

std::string shown(const fs::path& path) { return text::path_text(path); }

// Our own prefix: a plain ".tmp" and six characters is also what other programs (the clients among
// them) name their temporary files, and the clean-up at the lock must never take one of theirs.
constexpr std::string_view kTemporaryPrefix = ".zenvra-tmp";
constexpr std::size_t kTemporarySuffixLength = 6;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".zenvra-tmp" and six letters or digits; collisions are handled by exclusive creation.
std::string temporary_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) name.push_back(kAlphabet[pick(generator)]);
  return name;
}

#ifdef __APPLE__
constexpr std::string_view kLockedFlag = "chflags uchg";
#else
constexpr std::string_view kLockedFlag = "chattr +i";
#endif

// What stops a write that no closing of programs will help: the system's immutable flag or the
// permissions (a full disk and a read-only file system are failure_message's). Nothing for any
// other error.
std::optional<std::string> lasting_cause(const std::error_code& error, std::string_view what) {
  if (error == std::errc::operation_not_permitted || error == std::errc::permission_denied) {
    return std::string(what) + "被设为不可修改（" + std::string(kLockedFlag) + "）或没有写入权限";
  }
  return std::nullopt;
}

struct Temporary {
  posix::Fd file;
  fs::path path;
};

constexpr int kTemporaryAttempts = 64;

Result<Temporary> create_temporary(const fs::path& dir, const fs::path& destination) {
  std::error_code error;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    fs::path candidate = dir / temporary_name();
    auto file = file_ops().create_temporary(candidate, destination);
    if (file) return Temporary{std::move(*file), std::move(candidate)};
    error = file.error();
    if (error == std::errc::file_exists) continue;
    if (const auto cause = lasting_cause(error, "目录")) {
      return fail("无法在 " + shown(dir) + " 中创建临时配置文件：" + *cause + "。");
    }
    break;
  }
  return fail(failure_message(error, destination, "无法创建临时配置文件。"));
}

// Writes, syncs and renames the temporary file; the caller removes it on failure.
Status replace_with(const Temporary& temporary, const fs::path& path, std::string_view bytes) {
  if (auto set = file_ops().set_mode(temporary.file, path); !set)
    return fail(failure_message(set.error(), path, "无法保护配置文件权限。"));
  auto written = file_ops().write(temporary.file, path, bytes);
  if (written) written = file_ops().sync(temporary.file, path);
  if (!written) return fail(failure_message(written.error(), path, "写入临时配置失败。"));
  if (auto renamed = file_ops().rename(temporary.path, path); !renamed) {
    if (const auto cause = lasting_cause(renamed.error(), "文件或其目录"))
      return fail("无法替换 " + shown(path) + "：" + *cause + "。");
    return fail(failure_message(renamed.error(), path, "无法替换 " + shown(path) + "，请关闭占用文件的程序后重试。"));
  }
  return {};
}

// Without this a power loss may keep some of several renames and lose others,
// leaving client files changed while the marker that could undo them is gone.
// The file is already in place, so a failure here changes nothing we could report.
void sync_parent(const fs::path& path) { (void)file_ops().sync_directory(path.parent_path()); }

}  // namespace

std::string failure_message(const std::error_code& error, const fs::path& path, std::string_view generic) {
  if (error == std::errc::no_space_on_device || error == std::error_condition(EDQUOT, std::generic_category())) {
    return "磁盘空间不足：" + shown(path) + "。请释放空间后重试。";
  }
  if (error == std::errc::read_only_file_system) {
    return "文件系统是只读的：" + shown(path) + "。请将它重新挂载为可写后重试。";
  }
  return std::string(generic);
}

bool is_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporarySuffixLength || !name.starts_with(kTemporaryPrefix))
    return false;
  name.remove_prefix(kTemporaryPrefix.size());
  return name.find_first_not_of(kAlphabet) == std::string_view::npos;
}

// Every folder an editor settings file can be written to: each editor's "User" folders, the
// profiles' folders found in them, and its server's machine settings folder.
std::vector<fs::path> editor_settings_directories(const Paths& paths, std::span<const Editor> editors) {
  std::vector<fs::path> directories;
  for (const Editor& editor : editors) {
    for (const bool flatpak : {false, true}) {
      if (flatpak && editor.flatpak_id.empty()) continue;
      const fs::path user = paths.editor_user_dir(editor, flatpak);
      directories.push_back(user);
      std::error_code error;
      fs::directory_iterator profiles(user / "profiles", error);
      for (; !error && profiles != fs::directory_iterator(); profiles.increment(error)) {
        directories.push_back(profiles->path());
      }
    }
    if (!editor.server.empty()) {
      directories.push_back(paths.editor_settings(editor, EditorScope::Server, false, {}).path.parent_path());
    }
  }
  return directories;
}

std::vector<fs::path> written_directories(const Paths& paths) {
  std::vector<fs::path> directories{paths.app_dir, paths.app_dir / "recovery"};
  const auto add = [&](const fs::path& directory) {
    if (std::ranges::find(directories, directory) == directories.end()) directories.push_back(directory);
  };
  for (const ClientFile* file : client_files()) {
    add(paths.target(file->kind).parent_path());
    for (const fs::path& directory : editor_settings_directories(paths, file->editors)) add(directory);
  }
  return directories;
}

void remove_leftovers(const Paths& paths) {
  for (const fs::path& directory : written_directories(paths)) {
    // A folder that is missing, linked or unreadable holds nothing we could have left there.
    (void)posix::remove_own_files(directory, is_temporary_name);
  }
}

Status reject_symlink(const fs::path& path) {
  const auto info = posix::lstat_entry(path);
  if (info && S_ISLNK(info->st_mode)) return fail(shown(path) + " 是符号链接，首版不会修改它。");
  return {};
}

Result<Contents> read_optional(const fs::path& path) {
  TRY(reject_symlink(path));
  if (path.has_parent_path()) TRY(reject_symlink(path.parent_path()));
  const auto info = posix::stat_entry(path);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return Contents{};
    return fail("无法读取 " + shown(path) + "。");
  }
  const std::string too_large = shown(path) + " 超过配置文件大小限制。";
  if (static_cast<std::uintmax_t>(info->st_size) > kMaxFileBytes) return fail(too_large);
  auto content = file_ops().read(path, kMaxFileBytes);
  if (content && content->size() > kMaxFileBytes) return fail(too_large);
  if (!content || !text::is_valid_utf8(*content)) {
    return fail("无法读取 " + shown(path) + "，请检查文件权限与 UTF-8 编码。");
  }
  return Contents{std::move(*content)};
}

Status ensure_private_dir(const fs::path& dir) {
  TRY(reject_symlink(dir));
  if (posix::lstat_entry(dir)) return {};
  if (auto made = posix::make_directories(dir); !made)
    return fail(failure_message(made.error(), dir, "无法创建 " + shown(dir) + "。"));
  if (!posix::set_path_mode(dir, 0700)) return fail("无法设置目录权限。");
  return {};
}

posix::Outcome restrict_private_dir(const fs::path& dir) { return posix::restrict_own_directory(dir, 0700); }

Status atomic_write(const fs::path& path, std::string_view bytes) {
  TRY(reject_symlink(path));
  if (!path.has_parent_path()) return fail("配置路径无效。");
  const fs::path parent = path.parent_path();
  TRY(ensure_private_dir(parent));
  TRY_ASSIGN(const Temporary temporary, create_temporary(parent, path));
  if (auto replaced = replace_with(temporary, path, bytes); !replaced) {
    (void)posix::unlink_entry(temporary.path);
    return replaced;
  }
  sync_parent(path);
  return {};
}

posix::Outcome remove_file(const fs::path& path) {
  if (auto removed = file_ops().remove(path); !removed) return removed;
  sync_parent(path);
  return {};
}

Status put_back(const fs::path& path, const Contents& before, std::string_view removal_failed) {
  if (before) return atomic_write(path, *before);
  if (auto removed = remove_file(path); !removed) return fail(failure_message(removed.error(), path, removal_failed));
  return {};
}

}  // namespace zenvra::storage
