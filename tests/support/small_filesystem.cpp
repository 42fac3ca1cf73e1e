/*
 * Mounts small tmpfs instances so that tests can meet a full disk or a read-only mount, and finds
 * a way to run such tests without root. A SmallFilesystem owns its mounts from constructor to
 * destructor; filling and read-only switching act on that live mount. MountingTest::SetUp first
 * tries a real probe mount, then reruns the current test in a child under unshare, and otherwise
 * skips or fails. Both capability checks keep their answer for the life of the process.
 */
#include "support/small_filesystem.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/child.hpp"

namespace zenvra::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInNamespaceVariable = "ZENVRA_IN_MOUNT_NAMESPACE";
constexpr const char* kUnshare = "/usr/bin/unshare";

[[noreturn]] void fail_with_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void mount_tmpfs(const fs::path& at, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("zenvra-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    fail_with_errno("mount tmpfs at " + at.string());
  }
}

// Tried once per process: a root without the right to mount (a container's) cannot either.
bool may_mount_here() {
  static const bool allowed = [] {
    if (::geteuid() != 0) return false;
    try {
      SmallFilesystem probe(kPageBytes);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }();
  return allowed;
}

bool may_make_namespace() {
  static const bool allowed =
      fs::exists(kUnshare) &&
      run_to_end({kUnshare, "--user", "--map-root-user", "--mount", "/bin/true"}, {"PATH=/usr/bin:/bin"}).exit_status ==
          0;
  return allowed;
}

std::string current_test_name() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The entry is appended without replacing an earlier one of the same name, so the caller adds only
// a variable it has found unset.
std::vector<std::string> environment_with(const std::string& added) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  variables.push_back(added);
  return variables;
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace

SmallFilesystem::SmallFilesystem(std::size_t bytes) : root_(holder_.root() / "mnt"), filler_(root_ / "filler") {
  fs::create_directories(root_);
  mount_tmpfs(root_, bytes);
}

SmallFilesystem::~SmallFilesystem() {
  // Bind mounts lie inside the root mount, so they go first, newest to oldest. MNT_DETACH lets the
  // unmount succeed while files are still open. All this precedes the destruction of holder_,
  // which owns the directory underneath.
  for (auto bind = binds_.rbegin(); bind != binds_.rend(); ++bind) ::umount2(bind->c_str(), MNT_DETACH);
  ::umount2(root_.c_str(), MNT_DETACH);
}

std::size_t SmallFilesystem::free_pages() const {
  struct statvfs info {};
  if (::statvfs(root_.c_str(), &info) != 0) fail_with_errno("statvfs " + root_.string());
  return info.f_bavail * info.f_frsize / kPageBytes;
}

void SmallFilesystem::leave_free(std::size_t pages) {
  std::error_code error;
  // An existing filler counts as available because O_TRUNC below gives its pages back. With 10
  // pages free, a filler of 6 and 3 requested, available is 16 and the new filler takes 13.
  const std::size_t filler_pages = fs::exists(filler_) ? fs::file_size(filler_) / kPageBytes : 0;
  const std::size_t available = free_pages() + filler_pages;
  if (pages > available) throw std::runtime_error("the file system is too small to leave that much free");
  const Fd file(::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) fail_with_errno("open " + filler_.string());
  const std::size_t taken = available - pages;
  // posix_fallocate reserves real pages, where a sparse file would take none. It rejects a length
  // of zero, hence the guard, and returns its error instead of setting errno.
  if (taken > 0 && ::posix_fallocate(file.get(), 0, static_cast<off_t>(taken * kPageBytes)) != 0) {
    throw std::runtime_error("cannot allocate the filler");
  }
  if (free_pages() != pages) throw std::runtime_error("the filler left " + std::to_string(free_pages()) + " pages");
}

void SmallFilesystem::set_read_only(const fs::path& dir, bool read_only) {
  const unsigned long mode = read_only ? MS_RDONLY : 0;
  if (dir == root_) {
    // A remount replaces the flags, so nosuid and nodev are repeated to keep them.
    if (::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | mode, nullptr) != 0) {
      fail_with_errno("remount " + root_.string());
    }
    return;
  }
  // A folder gets a mount of its own, bound onto itself, whose flags are its alone.
  if (std::ranges::find(binds_, dir) == binds_.end()) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) fail_with_errno("bind " + dir.string());
    binds_.push_back(dir);
  }
  // The first bind call ignores the read-only flag, so it takes this second call, limited by
  // MS_BIND to this one mount.
  if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOSUID | MS_NODEV | mode, nullptr) != 0) {
    fail_with_errno("remount " + dir.string());
  }
}

void MountingTest::SetUp() {
  if (may_mount_here()) return;
  // The variable marks the child, so a child that still cannot mount does not start another.
  if (std::getenv(kInNamespaceVariable) == nullptr && may_make_namespace()) {
    // Resolved here because unshare would find itself behind that link.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const Finished child = run_to_end({kUnshare, "--user", "--map-root-user", "--mount", self,
                                       "--gtest_filter=" + current_test_name(), "--gtest_brief=1"},
                                      environment_with(std::string(kInNamespaceVariable) + "=1"));
    ran_in_child_ = true;
    EXPECT_EQ(child.exit_status, 0) << "in a user and mount namespace:\n" << child.out << child.err;
    return;
  }
  const std::string why =
      "this test mounts a file system of its own, and this process may neither mount "
      "(it is not root) nor make a user and mount namespace";
  if (under_ci()) FAIL() << why;
  GTEST_SKIP() << why;
}

}  // namespace zenvra::testing
