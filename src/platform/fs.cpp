#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "platform/result.hpp"

namespace zenvra::posix {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

Outcome outcome_of(int result) {
  if (result != 0) return std::unexpected(last_error());
  return {};
}

std::expected<Fd, std::error_code> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
  int descriptor = -1;
  do {
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(last_error());
  return Fd(descriptor);
}

// The type is read from the opened descriptor: a check of the path before opening
// could be answered by one file and the open by another.
std::expected<Fd, std::error_code> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  auto file = open_fd(path, flags, mode);
  if (!file) return file;
  Metadata info{};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return file;
}

int link_flag(FinalLink link) { return link == FinalLink::Refuse ? O_NOFOLLOW : 0; }

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<Metadata, std::error_code> lstat_entry(const std::filesystem::path& path) {
  Metadata info{};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return info;
}

std::expected<Metadata, std::error_code> stat_entry(const std::filesystem::path& path) {
  Metadata info{};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return info;
}

bool is_regular_file(const std::filesystem::path& path) {
  const auto info = stat_entry(path);
  return info && S_ISREG(info->st_mode);
}

bool is_directory(const std::filesystem::path& path) {
  const auto info = stat_entry(path);
  return info && S_ISDIR(info->st_mode);
}

bool is_executable_file(const std::filesystem::path& path) {
  return posix::is_regular_file(path) && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                              FinalLink link) {
  auto file = open_regular(path, O_RDONLY | link_flag(link), 0);
  if (!file) return std::unexpected(file.error());
  return read_at_most(file->get(), limit);
}

std::expected<Fd, std::error_code> open_for_reading(const std::filesystem::path& path) {
  const auto info = stat_entry(path);
  if (!info || !S_ISFIFO(info->st_mode)) return open_fd(path, O_RDONLY, 0);
  // Opened without blocking, a named pipe whose writer has not come yet reads as empty; this
  // open waits for the writer. Whatever the path holds by then, the caller checks its type on
  // the descriptor.
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(last_error());
  return Fd(descriptor);
}

std::expected<Metadata, std::error_code> metadata_of(int descriptor) {
  Metadata info{};
  if (::fstat(descriptor, &info) != 0) return std::unexpected(last_error());
  return info;
}

std::expected<std::string, std::error_code> read_at_most(int descriptor, std::size_t limit) {
  std::string content;
  char buffer[65536];
  // One byte past the limit is enough to tell the caller the input is too large.
  while (content.size() <= limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    const ssize_t got = ::read(descriptor, buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A descriptor inherited in non-blocking mode: wait for input instead of giving up.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::expected<Fd, std::error_code> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  return open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

std::expected<Fd, std::error_code> open_lock_file(const std::filesystem::path& path) {
  return open_regular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

std::expected<Fd, std::error_code> open_existing_lock_file(const std::filesystem::path& path) {
  return open_regular(path, O_RDONLY | O_NOFOLLOW, 0);
}

Outcome try_lock_exclusive(const Fd& file) { return outcome_of(::flock(file.get(), LOCK_EX | LOCK_NB)); }

Outcome set_mode(const Fd& file, mode_t mode) { return outcome_of(::fchmod(file.get(), mode)); }

Outcome set_path_mode(const std::filesystem::path& path, mode_t mode) {
  return outcome_of(::chmod(path.c_str(), mode));
}

Outcome make_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(error);
  return {};
}

Outcome restrict_own_directory(const std::filesystem::path& path, mode_t allowed) {
  TRY_ASSIGN(const Fd directory, open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  Metadata info{};
  if (::fstat(directory.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  // Someone else's directory is not ours to change, even where we may.
  if (info.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  const mode_t excess = info.st_mode & 0777 & ~allowed;
  if (excess == 0) return {};
  return outcome_of(::fchmod(directory.get(), (info.st_mode & 07777) & ~excess));
}

Outcome write_all(const Fd& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Outcome full_sync(const Fd& file) {
#ifdef F_FULLFSYNC
  // fsync alone leaves the data in the drive's cache on macOS.
  if (::fcntl(file.get(), F_FULLFSYNC) == 0) return {};
#endif
  return outcome_of(::fsync(file.get()));
}

Outcome rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  return outcome_of(::rename(from.c_str(), to.c_str()));
}

Outcome unlink_entry(const std::filesystem::path& path) { return outcome_of(::unlink(path.c_str())); }

Outcome sync_directory(const std::filesystem::path& dir) {
  TRY_ASSIGN(const Fd directory, open_fd(dir, O_RDONLY | O_DIRECTORY, 0));
  return outcome_of(::fsync(directory.get()));
}

namespace {

// Owns the directory stream and with it the descriptor it was opened from.
struct DirectoryCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

// Type and owner are read from the entry itself relative to the opened directory, so that
// neither a link at the entry nor a directory renamed meanwhile can point the removal elsewhere.
bool removable(int directory, const char* name, const std::function<bool(std::string_view)>& matches) {
  if (!matches(name)) return false;
  Metadata info{};
  if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

std::expected<std::size_t, std::error_code> remove_own_files(const std::filesystem::path& dir,
                                                             const std::function<bool(std::string_view)>& matches) {
  TRY_ASSIGN(Fd directory, open_fd(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(directory.get()));
  if (!stream) return std::unexpected(last_error());
  const int descriptor = directory.release();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    if (!removable(descriptor, entry->d_name, matches)) continue;
    if (::unlinkat(descriptor, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace zenvra::posix
