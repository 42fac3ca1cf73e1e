#include "storage/file_ops.hpp"

#include <atomic>

namespace zenvra::storage {
namespace {

FileOps& system_file_ops() {
  static FileOps system;
  return system;
}

std::atomic<FileOps*>& installed() {
  static std::atomic<FileOps*> ops{nullptr};
  return ops;
}

}  // namespace

std::expected<std::string, std::error_code> FileOps::read(const std::filesystem::path& path, std::size_t limit) {
  return posix::read_regular_file(path, limit, posix::FinalLink::Refuse);
}

std::expected<posix::Fd, std::error_code> FileOps::create_temporary(const std::filesystem::path& temporary,
                                                                    const std::filesystem::path&) {
  return posix::create_exclusive(temporary, 0600);
}

posix::Outcome FileOps::set_mode(const posix::Fd& file, const std::filesystem::path&) {
  return posix::set_mode(file, 0600);
}

posix::Outcome FileOps::write(const posix::Fd& file, const std::filesystem::path&, std::string_view bytes) {
  return posix::write_all(file, bytes);
}

posix::Outcome FileOps::sync(const posix::Fd& file, const std::filesystem::path&) { return posix::full_sync(file); }

posix::Outcome FileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return posix::rename_entry(from, to);
}

posix::Outcome FileOps::remove(const std::filesystem::path& path) { return posix::unlink_entry(path); }

posix::Outcome FileOps::sync_directory(const std::filesystem::path& dir) { return posix::sync_directory(dir); }

FileOps& file_ops() {
  FileOps* ops = installed().load();
  return ops != nullptr ? *ops : system_file_ops();
}

ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(installed().exchange(&ops)) {}

ScopedFileOps::~ScopedFileOps() { installed().store(previous_); }

}  // namespace zenvra::storage
