// The file layer's opens: nothing that is not a regular file is read or locked,
// a named pipe never holds the caller up, and a link at the path is refused
// by the open itself where the caller asks for that.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/fs.hpp"
#include "support/named_pipe.hpp"
#include "support/temp_home.hpp"

namespace zenvra::posix {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::NamedPipe;
using testing::TempHome;
using testing::write_file;

// make_error_code puts this in the generic category, and two error codes are equal only when both
// category and value match, so the same number in another category would fail the comparisons
// below.
const std::error_code kNotRegular = std::make_error_code(std::errc::invalid_argument);

// A listening Unix socket bound at `path`, closed when the test is done.
class BoundSocket {
 public:
  // Only bind is needed to leave a socket entry at the path. Closing the descriptor does not
  // remove that entry.
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the name stays terminated.
    // The path has to fit in sun_path, because strncpy copies no more than that.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind " + path.native());
    }
  }

 private:
  Fd fd_;
};

TEST(FileLayer, ReadingANamedPipeAnswersAtOnceThatItIsNoRegularFile) {
  const TempHome dir;
  for (const FinalLink link : {FinalLink::Follow, FinalLink::Refuse}) {
    NamedPipe pipe(dir.root() / "settings.json");
    // There are two layers of result: the outer one is empty when the call did not come back by
    // itself, and the inner one is the read's own answer. A plain blocking open of a pipe for
    // reading would wait here for a writer.
    const auto read = pipe.run([&] { return read_regular_file(dir.root() / "settings.json", 100, link); });
    ASSERT_TRUE(read.has_value()) << "the read waited for a writer";
    ASSERT_FALSE(read->has_value());
    EXPECT_EQ(read->error(), kNotRegular);
    // The path must be free again before the next round makes its own pipe there.
    fs::remove(dir.root() / "settings.json");
  }
}

TEST(FileLayer, ReadingRefusesEveryKindOfFileButARegularOne) {
  const TempHome dir;
  fs::create_directories(dir.root() / "directory");
  const BoundSocket socket(dir.root() / "socket");
  for (const char* name : {"directory", "socket"}) {
    const auto read = read_regular_file(dir.root() / name, 100, FinalLink::Follow);
    ASSERT_FALSE(read.has_value()) << name;
  }
  // The exact code is checked for the directory alone. A directory can be opened for reading and
  // then turned down by its type, while opening a socket already fails in the system call, with an
  // error of its own.
  EXPECT_EQ(read_regular_file(dir.root() / "directory", 100, FinalLink::Follow).error(), kNotRegular);

  write_file(dir.root() / "regular", "text");
  // value_or turns a failure into the text "refused", so one comparison covers both success and
  // content.
  EXPECT_EQ(read_regular_file(dir.root() / "regular", 100, FinalLink::Follow).value_or("refused"), "text");
  // One byte past the limit tells the caller the file is too large, without reading it all.
  EXPECT_EQ(read_regular_file(dir.root() / "regular", 2, FinalLink::Follow).value_or("refused"), "tex");
}

TEST(FileLayer, ALinkAtThePathIsFollowedOnlyWhenTheCallerSaysSo) {
  const TempHome dir;
  write_file(dir.root() / "real.json", "real");
  fs::create_symlink(dir.root() / "real.json", dir.root() / "link.json");
  EXPECT_EQ(read_regular_file(dir.root() / "link.json", 100, FinalLink::Follow).value_or("refused"), "real");
  const auto refused = read_regular_file(dir.root() / "link.json", 100, FinalLink::Refuse);
  ASSERT_FALSE(refused.has_value());
  // Comparing with std::errc goes through an error condition, so ELOOP from the system category
  // matches as well.
  EXPECT_EQ(refused.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(FileLayer, TheLockFileIsARegularFileReachedWithoutALink) {
  const TempHome dir;
  const fs::path lock = dir.root() / "write.lock";
  const auto created = open_lock_file(lock);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  // Owner read and write only, although the caller passes no mode.
  EXPECT_EQ(mode_of(lock), 0600u);
  EXPECT_TRUE(try_lock_exclusive(*created).has_value());
  fs::remove(lock);

  // A link is not followed, so the file it names is neither created nor locked.
  fs::create_symlink(dir.root() / "elsewhere.lock", lock);
  const auto through_link = open_lock_file(lock);
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error(), std::errc::too_many_symbolic_link_levels);
  // symlink_status does not follow links, so an entry of whatever kind at that name would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.root() / "elsewhere.lock")));
  fs::remove(lock);

  NamedPipe pipe(lock);
  const auto at_pipe = pipe.run([&] { return open_lock_file(lock); });
  ASSERT_TRUE(at_pipe.has_value()) << "the open waited for a writer";
  ASSERT_FALSE(at_pipe->has_value());
  EXPECT_EQ(at_pipe->error(), kNotRegular);
}

TEST(FileLayer, RestrictingADirectoryOnlyEverTakesPermissionsAway) {
  const TempHome dir;
  struct Case {
    mode_t before;
    mode_t after;
  };
  // The expected mode is the old one masked with 0700: 0755 & 0700 gives 0700, while 0500 & 0700
  // stays 0500, so the owner's missing write permission is not added.
  for (const Case c : {Case{0755, 0700}, Case{0777, 0700}, Case{0711, 0700}, Case{0700, 0700}, Case{0500, 0500}}) {
    const fs::path own = dir.root() / "own";
    fs::create_directory(own);
    // The mode given at creation is cut by the umask, so chmod sets the exact starting value.
    ASSERT_EQ(::chmod(own.c_str(), c.before), 0);
    EXPECT_TRUE(restrict_own_directory(own, 0700).has_value());
    EXPECT_EQ(mode_of(own), c.after) << std::oct << c.before;
    fs::remove(own);
  }
}

TEST(FileLayer, RestrictingLeavesLinksAndOtherEntriesAlone) {
  const TempHome dir;
  const fs::path target = dir.root() / "target";
  fs::create_directory(target);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  fs::create_directory_symlink(target, dir.root() / "link");
  EXPECT_FALSE(restrict_own_directory(dir.root() / "link", 0700).has_value());
  // The target keeps 0755, which shows that the refusal came before a change could pass through
  // the link.
  EXPECT_EQ(mode_of(target), 0755u);

  write_file(dir.root() / "file", "");
  ASSERT_EQ(::chmod((dir.root() / "file").c_str(), 0644), 0);
  EXPECT_FALSE(restrict_own_directory(dir.root() / "file", 0700).has_value());
  EXPECT_EQ(mode_of(dir.root() / "file"), 0644u);
  EXPECT_FALSE(restrict_own_directory(dir.root() / "missing", 0700).has_value());

  // Only a process that may change anyone's directory can show that it does not.
  if (::geteuid() == 0) {
    const fs::path foreign = dir.root() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chmod(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // Root's chmod would succeed here, so the refusal has to rest on who owns the directory.
    EXPECT_FALSE(restrict_own_directory(foreign, 0700).has_value());
    EXPECT_EQ(mode_of(foreign), 0755u);
  }
}

}  // namespace
}  // namespace zenvra::posix
