#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "storage.hpp"
#include "support/named_pipe.hpp"
#include "support/scripted_file_ops.hpp"
#include "support/temp_home.hpp"

namespace zenvra::storage {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::ScriptedFileOps;
using testing::TempHome;
using testing::temporary_files;
using testing::write_file;

class GuardedFiles : public ::testing::Test {
 protected:
  TempHome home;
  fs::path at(std::string_view relative) const { return home.root() / relative; }
  std::string shown(std::string_view relative) const { return at(relative).native(); }

  // Reading `relative` and writing it are both refused with `refusal`.
  void expect_read_and_write_refused(std::string_view relative, const std::string& refusal) const {
    const auto read = read_optional(at(relative));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), refusal);
    const auto written = atomic_write(at(relative), "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), refusal);
  }
};

TEST_F(GuardedFiles, AbsentAndEmptyAreDifferent) {
  const auto missing = read_optional(at("missing.json"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  write_file(at("empty.json"), "");
  const auto empty = read_optional(at("empty.json"));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->has_value());
  EXPECT_EQ(**empty, "");
}

TEST_F(GuardedFiles, MissingParentDirectoryReadsAsAbsent) {
  const auto missing = read_optional(at("no/such/dir/settings.json"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(GuardedFiles, SizeLimitIsInclusive) {
  write_file(at("limit.json"), std::string(kMaxFileBytes, 'a'));
  const auto at_limit = read_optional(at("limit.json"));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ((*at_limit)->size(), kMaxFileBytes);

  write_file(at("over.json"), std::string(kMaxFileBytes + 1, 'a'));
  const auto over = read_optional(at("over.json"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), shown("over.json") + " 超过配置文件大小限制。");
}

TEST_F(GuardedFiles, InvalidUtf8IsRefused) {
  for (const std::string bytes : {"{\"a\":\"\xC3\"}", "\xED\xA0\x80", "\xC0\xAF", "ok\xFF"}) {
    write_file(at("bad.json"), bytes);
    const auto read = read_optional(at("bad.json"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "无法读取 " + shown("bad.json") + "，请检查文件权限与 UTF-8 编码。");
  }
}

TEST_F(GuardedFiles, DirectoryAtTheFilePathIsUnreadable) {
  fs::create_directories(at("settings.json"));
  const auto read = read_optional(at("settings.json"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "无法读取 " + shown("settings.json") + "，请检查文件权限与 UTF-8 编码。");
}

TEST_F(GuardedFiles, NamedPipeAtTheFilePathIsUnreadableAtOnce) {
  testing::NamedPipe pipe(at(".claude/settings.json"));
  const auto read = pipe.run([&] { return read_optional(at(".claude/settings.json")); });
  ASSERT_TRUE(read.has_value()) << "the read waited for a writer";
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error(), "无法读取 " + shown(".claude/settings.json") + "，请检查文件权限与 UTF-8 编码。");
}

TEST_F(GuardedFiles, MessagesReplaceInvalidUtf8InPaths) {
  const fs::path odd = home.root() / "bad\xFFname.json";
  fs::create_directories(odd);
  const auto read = read_optional(odd);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            "无法读取 " + home.root().native() + "/bad\xEF\xBF\xBDname.json，请检查文件权限与 UTF-8 编码。");
}

TEST_F(GuardedFiles, SymlinkedFileIsRefusedForReadAndWriteAndLeftAlone) {
  write_file(at("real.json"), "real");
  fs::create_directories(at(".claude"));
  fs::create_symlink(at("real.json"), at(".claude/settings.json"));
  const std::string refusal = shown(".claude/settings.json") + " 是符号链接，首版不会修改它。";
  expect_read_and_write_refused(".claude/settings.json", refusal);
  EXPECT_TRUE(fs::is_symlink(at(".claude/settings.json")));
  EXPECT_EQ(fs::read_symlink(at(".claude/settings.json")), at("real.json"));
  EXPECT_EQ(read_file(at("real.json")), "real");
}

TEST_F(GuardedFiles, SymlinkedParentIsRefusedNamingTheDirectory) {
  write_file(at("dotfiles/claude/settings.json"), "{}");
  fs::create_directory_symlink(at("dotfiles/claude"), at(".claude"));
  const std::string refusal = shown(".claude") + " 是符号链接，首版不会修改它。";
  expect_read_and_write_refused(".claude/settings.json", refusal);
  EXPECT_EQ(read_file(at("dotfiles/claude/settings.json")), "{}");
  EXPECT_TRUE(temporary_files(at("dotfiles/claude")).empty());
}

TEST_F(GuardedFiles, LinkTwoLevelsUpIsNotLookedFor) {
  write_file(at("real-home/.claude/settings.json"), "{}");
  fs::create_directory_symlink(at("real-home"), at("linked-home"));
  const auto read = read_optional(at("linked-home/.claude/settings.json"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value(), "{}");
}

TEST_F(GuardedFiles, RejectSymlinkPassesForMissingEntries) {
  EXPECT_TRUE(reject_symlink(at("nothing-here")));
  fs::create_symlink(at("dangling-target"), at("dangling"));
  const auto refused = reject_symlink(at("dangling"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), shown("dangling") + " 是符号链接，首版不会修改它。");
}

TEST_F(GuardedFiles, WriteCreatesMissingDirectoryPrivate) {
  ASSERT_TRUE(atomic_write(at(".codex/config.toml"), "model = \"x\"\n"));
  EXPECT_EQ(mode_of(at(".codex")), 0700u);
  EXPECT_EQ(mode_of(at(".codex/config.toml")), 0600u);
  EXPECT_EQ(read_file(at(".codex/config.toml")), "model = \"x\"\n");
  EXPECT_TRUE(temporary_files(at(".codex")).empty());
}

TEST_F(GuardedFiles, WriteKeepsModeOfExistingDirectoryAndPrivatisesTheFile) {
  fs::create_directories(at(".codex"));
  fs::permissions(at(".codex"), static_cast<fs::perms>(0755));
  write_file(at(".codex/auth.json"), "old");
  fs::permissions(at(".codex/auth.json"), static_cast<fs::perms>(0644));
  ASSERT_TRUE(atomic_write(at(".codex/auth.json"), "new"));
  EXPECT_EQ(mode_of(at(".codex")), 0755u);
  EXPECT_EQ(mode_of(at(".codex/auth.json")), 0600u);
  EXPECT_EQ(read_file(at(".codex/auth.json")), "new");
}

TEST_F(GuardedFiles, WriteReplacesAHardLinkWithAFreshFile) {
  write_file(at("a/original.json"), "shared");
  fs::create_hard_link(at("a/original.json"), at("a/link.json"));
  ASSERT_TRUE(atomic_write(at("a/link.json"), "mine"));
  EXPECT_EQ(read_file(at("a/original.json")), "shared");
  EXPECT_EQ(read_file(at("a/link.json")), "mine");
}

TEST_F(GuardedFiles, FailingRenameLeavesNoTemporaryFile) {
  fs::create_directories(at("dir/settings.json/inner"));
  const auto written = atomic_write(at("dir/settings.json"), "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "无法替换 " + shown("dir/settings.json") + "，请关闭占用文件的程序后重试。");
  EXPECT_TRUE(temporary_files(at("dir")).empty());
  EXPECT_TRUE(fs::is_directory(at("dir/settings.json/inner")));
}

TEST_F(GuardedFiles, PathWithoutParentIsInvalid) {
  const auto written = atomic_write("settings.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "配置路径无效。");
}

TEST_F(GuardedFiles, ParentThatIsAFileCannotHoldTheTemporary) {
  write_file(at("plain"), "x");
  const auto written = atomic_write(at("plain/settings.json"), "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "无法创建临时配置文件。");
}

TEST_F(GuardedFiles, DirectoryThatCannotBeCreatedIsNamed) {
  write_file(at("plain"), "x");
  const auto created = ensure_private_dir(at("plain/sub"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "无法创建 " + shown("plain/sub") + "。");
}

TEST_F(GuardedFiles, EnsurePrivateDirRefusesSymlinkAndKeepsExistingModes) {
  fs::create_directories(at("real"));
  fs::create_directory_symlink(at("real"), at("link"));
  const auto refused = ensure_private_dir(at("link"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), shown("link") + " 是符号链接，首版不会修改它。");

  fs::permissions(at("real"), static_cast<fs::perms>(0750));
  ASSERT_TRUE(ensure_private_dir(at("real")));
  EXPECT_EQ(mode_of(at("real")), 0750u);

  ASSERT_TRUE(ensure_private_dir(at("x/y/z")));
  EXPECT_EQ(mode_of(at("x/y/z")), 0700u);
}

struct WriteFailure {
  const char* name;
  FileOp op;
  const char* message;  // "{path}" stands for the target
};

class AtomicWriteFailure : public GuardedFiles, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(AtomicWriteFailure, LeavesTargetAndDirectoryAsTheyWere) {
  write_file(at("c/settings.json"), "old");
  ScriptedFileOps ops;
  ops.fail_nth(GetParam().op);
  storage::ScopedFileOps installed(ops);
  const auto written = atomic_write(at("c/settings.json"), "new");
  ASSERT_FALSE(written);
  std::string expected = GetParam().message;
  if (const auto slot = expected.find("{path}"); slot != std::string::npos) {
    expected.replace(slot, 6, shown("c/settings.json"));
  }
  EXPECT_EQ(written.error(), expected);
  EXPECT_EQ(read_file(at("c/settings.json")), "old");
  EXPECT_TRUE(temporary_files(at("c")).empty());
}

INSTANTIATE_TEST_SUITE_P(EachStep, AtomicWriteFailure,
                         ::testing::Values(WriteFailure{"Create", FileOp::CreateTemporary, "无法创建临时配置文件。"},
                                           WriteFailure{"Mode", FileOp::SetMode, "无法保护配置文件权限。"},
                                           WriteFailure{"Write", FileOp::Write, "写入临时配置失败。"},
                                           WriteFailure{"Sync", FileOp::Sync, "写入临时配置失败。"},
                                           WriteFailure{"Rename", FileOp::Rename,
                                                        "无法替换 {path}，请关闭占用文件的程序后重试。"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A full disk or a read-only file system is named, with the file being written, whichever step
// the kernel refuses.
TEST_F(GuardedFiles, AFullDiskOrAReadOnlyFileSystemIsNamedAtEveryStep) {
  const std::string path = shown("c/settings.json");
  const std::pair<std::errc, std::string> causes[] = {
      {std::errc::no_space_on_device, "磁盘空间不足：" + path + "。请释放空间后重试。"},
      {std::errc::read_only_file_system, "文件系统是只读的：" + path + "。请将它重新挂载为可写后重试。"}};
  for (FileOp op : {FileOp::CreateTemporary, FileOp::SetMode, FileOp::Write, FileOp::Sync, FileOp::Rename}) {
    for (const auto& [cause, message] : causes) {
      write_file(at("c/settings.json"), "old");
      ScriptedFileOps ops;
      ops.before = [op, cause](const testing::Call& call) {
        return call.op == op ? std::make_error_code(cause) : std::error_code{};
      };
      storage::ScopedFileOps installed(ops);
      const auto written = atomic_write(at("c/settings.json"), "new");
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), message) << static_cast<int>(op);
      EXPECT_EQ(read_file(at("c/settings.json")), "old");
      EXPECT_TRUE(temporary_files(at("c")).empty());
    }
  }
}

// Only what atomic_write itself leaves when killed goes: a regular file of this user with a name
// of its pattern, in a folder the program writes.
TEST_F(GuardedFiles, TakingTheLockRemovesOnlyTheLeftoversOfKilledWrites) {
  const Paths paths = Paths::for_home(home.root());
  const fs::path claude = paths.claude_dir;
  write_file(claude / "settings.json", "{}");
  write_file(claude / "elsewhere.txt", "kept");
  const std::vector<fs::path> removed{claude / ".zenvra-tmpAb3xZ9", paths.app_dir / ".zenvra-tmp000000",
                                      paths.app_dir / "recovery" / ".zenvra-tmpQQQQQQ",
                                      paths.target(FileKind::ClaudeDesktopMeta).parent_path() / ".zenvra-tmpzzzzzz",
                                      paths.target(FileKind::ClaudeVscode).parent_path() / ".zenvra-tmpV5c0de",
                                      paths.codex_dir / ".zenvra-tmpc0d3x1"};
  for (const fs::path& file : removed) write_file(file, "sk-leftover");
  std::vector<fs::path> kept{claude / ".zenvra-tmpAb3xZ",  claude / ".zenvra-tmpAb3xZ9a", claude / ".zenvra-tmpAb-xZ9",
                             claude / ".TMPAb3xZ9", claude / "tmpAb3xZ9x",  home.root() / ".zenvra-tmpAb3xZ9",
                             claude / "sub" / ".zenvra-tmpAb3xZ9"};
  // Other programs' temporary files (".tmp" and six characters is a common library's default) are theirs.
  kept.push_back(claude / ".tmpAb3xZ9");
  kept.push_back(paths.codex_dir / ".tmpc0d3x1");
  for (const fs::path& file : kept) write_file(file, "kept");
  // A link with the pattern's name goes nowhere, and neither does what it points at.
  fs::create_symlink(claude / "elsewhere.txt", claude / ".zenvra-tmpLink00");
  kept.push_back(claude / ".zenvra-tmpLink00");
  fs::create_directory(claude / ".zenvra-tmpDir000");
  kept.push_back(claude / ".zenvra-tmpDir000");
  if (::geteuid() == 0) {
    write_file(claude / ".zenvra-tmpOther0", "someone else's");
    ASSERT_EQ(::chown((claude / ".zenvra-tmpOther0").c_str(), 4242, 4242), 0);
    kept.push_back(claude / ".zenvra-tmpOther0");
  }

  ASSERT_TRUE(paths.lock());
  for (const fs::path& file : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << file;
  EXPECT_EQ(read_file(claude / "elsewhere.txt"), "kept");
  EXPECT_EQ(read_file(claude / "settings.json"), "{}");
}

// A client folder that is itself a link is not looked into.
TEST_F(GuardedFiles, LeftoversBehindALinkedFolderAreNotTouched) {
  write_file(at("real/.tmpAb3xZ9"), "not ours to judge");
  const Paths paths = Paths::for_home(home.root());
  fs::create_directory_symlink(at("real"), paths.codex_dir);
  ASSERT_TRUE(paths.lock());
  EXPECT_TRUE(fs::exists(at("real/.tmpAb3xZ9")));
}

// A cause that closing programs cannot remove is named as what it is; only other failures keep
// the advice to close the program holding the file.
struct FailureCause {
  const char* name;
  FileOp op;
  std::errc error;
  const char* message;  // "{path}" stands for the target, "{dir}" for its directory
};

class AtomicWriteCause : public GuardedFiles, public ::testing::WithParamInterface<FailureCause> {};

TEST_P(AtomicWriteCause, IsNamedInTheMessage) {
  const FailureCause& c = GetParam();
  write_file(at("c/settings.json"), "old");
  ScriptedFileOps ops;
  ops.before = [&](const testing::Call& call) {
    return call.op == c.op ? std::make_error_code(c.error) : std::error_code{};
  };
  storage::ScopedFileOps installed(ops);
  const auto written = atomic_write(at("c/settings.json"), "new");
  ASSERT_FALSE(written);
  std::string expected = c.message;
  for (const auto& [slot, text] :
       {std::pair{std::string("{path}"), shown("c/settings.json")}, std::pair{std::string("{dir}"), shown("c")}}) {
    if (const auto at_slot = expected.find(slot); at_slot != std::string::npos)
      expected.replace(at_slot, slot.size(), text);
  }
  EXPECT_EQ(written.error(), expected);
  EXPECT_EQ(read_file(at("c/settings.json")), "old");
  EXPECT_TRUE(temporary_files(at("c")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AtomicWriteCause,
    ::testing::Values(FailureCause{"RenameNotPermitted", FileOp::Rename, std::errc::operation_not_permitted,
                                   "无法替换 {path}：文件或其目录被设为不可修改（chattr +i）或没有写入权限。"},
                      FailureCause{"RenameDenied", FileOp::Rename, std::errc::permission_denied,
                                   "无法替换 {path}：文件或其目录被设为不可修改（chattr +i）或没有写入权限。"},
                      FailureCause{"RenameReadOnly", FileOp::Rename, std::errc::read_only_file_system,
                                   "文件系统是只读的：{path}。请将它重新挂载为可写后重试。"},
                      FailureCause{"RenameBusy", FileOp::Rename, std::errc::device_or_resource_busy,
                                   "无法替换 {path}，请关闭占用文件的程序后重试。"},
                      FailureCause{"RenameTextBusy", FileOp::Rename, std::errc::text_file_busy,
                                   "无法替换 {path}，请关闭占用文件的程序后重试。"},
                      FailureCause{"CreateNotPermitted", FileOp::CreateTemporary, std::errc::operation_not_permitted,
                                   "无法在 {dir} 中创建临时配置文件：目录被设为不可修改（chattr +i）或没有写入权限。"},
                      FailureCause{"CreateReadOnly", FileOp::CreateTemporary, std::errc::read_only_file_system,
                                   "文件系统是只读的：{path}。请将它重新挂载为可写后重试。"},
                      FailureCause{"CreateOther", FileOp::CreateTemporary, std::errc::io_error,
                                   "无法创建临时配置文件。"}),
    [](const auto& info) { return std::string(info.param.name); });

// The immutable flag itself, where this file system and these privileges can set it.
TEST_F(GuardedFiles, AnImmutableFileIsReportedAsSuch) {
  write_file(at("i/settings.json"), "old");
  const std::string target = at("i/settings.json").string();
  if (std::system(("chattr +i '" + target + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available here (needs root and a file system that supports it)";
  }
  const auto written = atomic_write(at("i/settings.json"), "new");
  ASSERT_EQ(std::system(("chattr -i '" + target + "'").c_str()), 0);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "无法替换 " + shown("i/settings.json") + "：文件或其目录被设为不可修改（chattr +i）或没有写入权限。");
  EXPECT_EQ(read_file(at("i/settings.json")), "old");
  EXPECT_TRUE(temporary_files(at("i")).empty());
}

TEST_F(GuardedFiles, WriteSyncsTheDirectoryAfterTheRename) {
  ScriptedFileOps ops;
  storage::ScopedFileOps installed(ops);
  ASSERT_TRUE(atomic_write(at("c/settings.json"), "new"));
  std::vector<FileOp> order;
  for (const auto& call : ops.calls) order.push_back(call.op);
  EXPECT_EQ(order, (std::vector<FileOp>{FileOp::CreateTemporary, FileOp::SetMode, FileOp::Write, FileOp::Sync,
                                        FileOp::Rename, FileOp::SyncDirectory}));
  EXPECT_EQ(ops.calls.back().path, at("c"));
}

TEST_F(GuardedFiles, FailedDirectorySyncDoesNotUndoACompletedReplace) {
  ScriptedFileOps ops;
  ops.fail_nth(FileOp::SyncDirectory);
  storage::ScopedFileOps installed(ops);
  ASSERT_TRUE(atomic_write(at("c/settings.json"), "new"));
  EXPECT_EQ(read_file(at("c/settings.json")), "new");
}

TEST_F(GuardedFiles, FailedReadIsAnEncodingOrPermissionMessage) {
  write_file(at("settings.json"), "{}");
  ScriptedFileOps ops;
  ops.fail_nth(FileOp::Read);
  storage::ScopedFileOps installed(ops);
  const auto read = read_optional(at("settings.json"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "无法读取 " + shown("settings.json") + "，请检查文件权限与 UTF-8 编码。");
}

TEST(ContentHash, IsLowerCaseSha256) {
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zenvra::storage
