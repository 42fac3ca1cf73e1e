#pragma once
// The one door through which the storage and restore code touches file contents
// and directory entries. The default implementation is plain POSIX; tests install
// their own to fail, count or interrupt any single operation.
//
//   FileOp            the operations, for tests that tell them apart
//   FileOps           the operations; each virtual defaults to the real system call
//   file_ops()        the implementation in force (the real one unless a test installed another)
//   ScopedFileOps     installs an implementation for its lifetime (tests only)
//
// `destination` is always the file a write will finally replace, so that a test can
// aim at "the pending marker" or "settings.json" although temporary names are random.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs.hpp"

namespace zenvra::storage {

enum class FileOp { Read, CreateTemporary, SetMode, Write, Sync, Rename, Remove, SyncDirectory };

class FileOps {
 public:
  FileOps() = default;
  FileOps(const FileOps&) = delete;
  FileOps& operator=(const FileOps&) = delete;
  virtual ~FileOps() = default;

  // A regular file only, opened without blocking and never through a link at `path`.
  virtual std::expected<std::string, std::error_code> read(const std::filesystem::path& path, std::size_t limit);
  virtual std::expected<posix::Fd, std::error_code> create_temporary(const std::filesystem::path& temporary,
                                                                     const std::filesystem::path& destination);
  // Sets the permission bits 0600.
  virtual posix::Outcome set_mode(const posix::Fd& file, const std::filesystem::path& destination);
  virtual posix::Outcome write(const posix::Fd& file, const std::filesystem::path& destination, std::string_view bytes);
  virtual posix::Outcome sync(const posix::Fd& file, const std::filesystem::path& destination);
  virtual posix::Outcome rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual posix::Outcome remove(const std::filesystem::path& path);
  virtual posix::Outcome sync_directory(const std::filesystem::path& dir);
};

[[nodiscard]] FileOps& file_ops();

class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps& ops);
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;
  ~ScopedFileOps();

 private:
  FileOps* previous_;
};

}  // namespace zenvra::storage
