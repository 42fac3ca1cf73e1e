#pragma once
// A FileOps for the storage, restore and crash tests that records every call and lets a test
// fail a call, or change the disk before or after it.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "storage/file_ops.hpp"

namespace zenvra::testing {

namespace fs = std::filesystem;
using storage::FileOp;

struct Call {
  FileOp op;
  fs::path path;  // the file being read, replaced or removed; the directory for SyncDirectory
  int index;      // 1-based position among all calls
};

// A FileOps that records every call and lets a test interfere before or after it.
class ScriptedFileOps : public storage::FileOps {
 public:
  // A non-empty error makes the call fail without doing anything.
  std::function<std::error_code(const Call&)> before;
  // Runs after a call succeeded: a place for a foreign writer.
  std::function<void(const Call&)> after;
  // May change what a successful read hands back.
  std::function<std::string(const Call&, std::string)> alter_read;

  std::vector<Call> calls;

  [[nodiscard]] int count(FileOp op) const {
    int total = 0;
    for (const Call& call : calls) total += call.op == op ? 1 : 0;
    return total;
  }

  // Fails the nth call (1-based) of `op` on `path` (any path when empty) with EIO.
  void fail_nth(FileOp op, fs::path path = {}, int nth = 1) {
    auto seen = std::make_shared<int>(0);
    before = [=](const Call& call) -> std::error_code {
      if (call.op != op || (!path.empty() && call.path != path)) return {};
      return ++*seen == nth ? std::make_error_code(std::errc::io_error) : std::error_code{};
    };
  }

  std::expected<std::string, std::error_code> read(const fs::path& path, std::size_t limit) override {
    const Call call = record(FileOp::Read, path);
    if (auto error = refuse(call)) return std::unexpected(error);
    auto content = FileOps::read(path, limit);
    if (content && alter_read) content = alter_read(call, std::move(*content));
    if (content) done(call);
    return content;
  }
  std::expected<posix::Fd, std::error_code> create_temporary(const fs::path& temporary,
                                                             const fs::path& destination) override {
    const Call call = record(FileOp::CreateTemporary, destination);
    if (auto error = refuse(call)) return std::unexpected(error);
    auto file = FileOps::create_temporary(temporary, destination);
    if (file) done(call);
    return file;
  }
  posix::Outcome set_mode(const posix::Fd& file, const fs::path& destination) override {
    return run(record(FileOp::SetMode, destination), [&] { return FileOps::set_mode(file, destination); });
  }
  posix::Outcome write(const posix::Fd& file, const fs::path& destination, std::string_view bytes) override {
    return run(record(FileOp::Write, destination), [&] { return FileOps::write(file, destination, bytes); });
  }
  posix::Outcome sync(const posix::Fd& file, const fs::path& destination) override {
    return run(record(FileOp::Sync, destination), [&] { return FileOps::sync(file, destination); });
  }
  posix::Outcome rename(const fs::path& from, const fs::path& to) override {
    return run(record(FileOp::Rename, to), [&] { return FileOps::rename(from, to); });
  }
  posix::Outcome remove(const fs::path& path) override {
    return run(record(FileOp::Remove, path), [&] { return FileOps::remove(path); });
  }
  posix::Outcome sync_directory(const fs::path& dir) override {
    return run(record(FileOp::SyncDirectory, dir), [&] { return FileOps::sync_directory(dir); });
  }

 private:
  Call record(FileOp op, const fs::path& path) {
    calls.push_back(Call{op, path, static_cast<int>(calls.size()) + 1});
    return calls.back();
  }
  std::error_code refuse(const Call& call) const { return before ? before(call) : std::error_code{}; }
  void done(const Call& call) const {
    if (after) after(call);
  }
  template <class Action>
  posix::Outcome run(const Call& call, Action action) {
    if (auto error = refuse(call)) return std::unexpected(error);
    auto outcome = action();
    if (outcome) done(call);
    return outcome;
  }
};

}  // namespace zenvra::testing
