#pragma once
// POSIX file primitives with errors as values: each call reports the raw error
// and leaves the wording to its caller.
//
//   Fd                             an open file descriptor, closed when dropped
//   Outcome                        nothing on success, the raw error on failure (the sense of Status)
//   lstat_entry(path)              metadata of the entry itself (no link following)
//   stat_entry(path)               metadata, following links
//   is_regular_file(path)          following links, a regular file; missing or unreadable is false
//   is_directory(path)             following links, a directory; missing or unreadable is false
//   is_executable_file(path)       following links, a regular file this process may execute
//   FinalLink                      whether an open follows a symbolic link at the path itself
//   read_regular_file(path, limit, link)
//                                  whole content of a regular file, reading at most limit + 1 bytes
//   open_for_reading(path)         any entry for reading, following links; a named pipe waits for
//                                  its writer, as a reader of a pipe expects; nothing else waits
//   metadata_of(fd)                metadata of an open descriptor
//   read_at_most(fd, limit)        what a descriptor gives up to its end, at most limit + 1 bytes;
//                                  the descriptor need not be owned (standard input)
//   create_exclusive(path, mode)   a new file; never opens an existing entry
//   open_lock_file(path)           a regular file for read/write, created with 0600 when missing,
//                                  not truncated, never through a link at the path itself
//   open_existing_lock_file(path)  that file for reading when it exists, never created; a lock
//                                  taken on it excludes the same as one taken for writing
//   try_lock_exclusive(fd)         advisory exclusive lock, without waiting
//   set_mode(fd, mode)             permission bits of an open file
//   set_path_mode(path, mode)      permission bits of a path
//   make_directories(path)         the directory and its missing ancestors (mode 0777 less umask)
//   restrict_own_directory(path, allowed)
//                                  clears the permission bits outside `allowed` on a directory that
//                                  the effective user owns, never through a link at the path itself
//   write_all(fd, bytes)           every byte, retrying short writes
//   full_sync(fd)                  to stable storage (F_FULLFSYNC where the system has it)
//   rename_entry(from, to)         atomic replace within one file system
//   unlink_entry(path)             removes a non-directory entry
//   sync_directory(dir)            makes renames and unlinks inside `dir` durable
//   remove_own_files(dir, matches) unlinks the regular files directly in `dir` that the effective
//                                  user owns and whose names `matches` accepts; never through a link
//                                  at `dir` or at an entry; the number removed
//
// Every open of an existing file but open_for_reading is non-blocking and checks the type on
// the opened descriptor: a named pipe, socket or device at a path never holds the caller up,
// and anything but a regular file is refused with std::errc::invalid_argument.
// open_for_reading leaves the type to its caller, who reads it with metadata_of.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zenvra::posix {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int descriptor) : descriptor_(descriptor) {}
  Fd(Fd&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  [[nodiscard]] int get() const { return descriptor_; }
  [[nodiscard]] bool valid() const { return descriptor_ >= 0; }
  // Hands the descriptor to a new owner, which closes it.
  [[nodiscard]] int release() { return std::exchange(descriptor_, -1); }
  // Closes it now, as when a pipe's end must be gone before its other end is read to the end.
  void reset() { *this = Fd(); }

 private:
  int descriptor_ = -1;
};

using Outcome = std::expected<void, std::error_code>;
using Metadata = struct ::stat;

[[nodiscard]] std::expected<Metadata, std::error_code> lstat_entry(const std::filesystem::path& path);
[[nodiscard]] std::expected<Metadata, std::error_code> stat_entry(const std::filesystem::path& path);
[[nodiscard]] bool is_regular_file(const std::filesystem::path& path);
[[nodiscard]] bool is_directory(const std::filesystem::path& path);
[[nodiscard]] bool is_executable_file(const std::filesystem::path& path);
enum class FinalLink { Follow, Refuse };

[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                            std::size_t limit, FinalLink link);
[[nodiscard]] std::expected<Fd, std::error_code> open_for_reading(const std::filesystem::path& path);
[[nodiscard]] std::expected<Metadata, std::error_code> metadata_of(int descriptor);
[[nodiscard]] std::expected<std::string, std::error_code> read_at_most(int descriptor, std::size_t limit);
[[nodiscard]] std::expected<Fd, std::error_code> create_exclusive(const std::filesystem::path& path, mode_t mode);
[[nodiscard]] std::expected<Fd, std::error_code> open_lock_file(const std::filesystem::path& path);
[[nodiscard]] std::expected<Fd, std::error_code> open_existing_lock_file(const std::filesystem::path& path);
[[nodiscard]] Outcome try_lock_exclusive(const Fd& file);
[[nodiscard]] Outcome set_mode(const Fd& file, mode_t mode);
[[nodiscard]] Outcome set_path_mode(const std::filesystem::path& path, mode_t mode);
[[nodiscard]] Outcome make_directories(const std::filesystem::path& path);
[[nodiscard]] Outcome restrict_own_directory(const std::filesystem::path& path, mode_t allowed);
[[nodiscard]] Outcome write_all(const Fd& file, std::string_view bytes);
[[nodiscard]] Outcome full_sync(const Fd& file);
[[nodiscard]] Outcome rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);
[[nodiscard]] Outcome unlink_entry(const std::filesystem::path& path);
[[nodiscard]] Outcome sync_directory(const std::filesystem::path& dir);
[[nodiscard]] std::expected<std::size_t, std::error_code> remove_own_files(
    const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& matches);

}  // namespace zenvra::posix
