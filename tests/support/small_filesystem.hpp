#pragma once
// A file system of a test's own, for the faults only a kernel gives: a full disk, a read-only mount.
//
//   SmallFilesystem disk(bytes)     a tmpfs of that size mounted at a fresh directory; unmounted, with
//                                   every bind mount made in it, and removed when dropped
//   disk.root()                     where it is mounted
//   disk.free_pages()               the 4096-byte pages a file may still take (tmpfs counts whole pages)
//   disk.leave_free(pages)          a filler file at the root takes all but that many pages
//   disk.set_read_only(dir, on)     `dir` (the root or a folder in it) read-only, or writable again
//
//   MountingTest                    a fixture for tests that mount: as root they run as they are; else,
//                                   where an unprivileged user and mount namespace may be made, each test
//                                   runs again in a child inside one (`unshare --user --map-root-user
//                                   --mount`) and the parent only reports the child's outcome; where
//                                   neither works the test is skipped, except under CI=true, where that
//                                   is a failure. A test body starts with `if (ran_in_child()) return;`.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "support/temp_home.hpp"

namespace zenvra::testing {

inline constexpr std::size_t kPageBytes = 4096;

class SmallFilesystem {
 public:
  explicit SmallFilesystem(std::size_t bytes);
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  ~SmallFilesystem();

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::size_t free_pages() const;
  void leave_free(std::size_t pages);
  void set_read_only(const std::filesystem::path& dir, bool read_only);

 private:
  TempHome holder_;
  std::filesystem::path root_;
  std::filesystem::path filler_;
  std::vector<std::filesystem::path> binds_;
};

class MountingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  [[nodiscard]] bool ran_in_child() const { return ran_in_child_; }

 private:
  bool ran_in_child_ = false;
};

}  // namespace zenvra::testing
