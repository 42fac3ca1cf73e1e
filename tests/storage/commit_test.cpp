#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/json.hpp"
#include "restore.hpp"
#include "storage.hpp"
#include "support/child.hpp"
#include "support/named_pipe.hpp"
#include "support/scripted_file_ops.hpp"
#include "support/temp_home.hpp"

namespace zenvra::storage {
namespace {

using testing::Call;
using testing::mode_of;
using testing::read_file;
using testing::ScriptedFileOps;
using testing::set_file;
using testing::TempHome;
using testing::temporary_files;
using testing::write_file;

constexpr const char* kRolledBack = " 已恢复导入前的文件。";
constexpr const char* kKept = " 备份已保留，请先点击恢复配置。";

class Commit : public ::testing::Test {
 protected:
  TempHome home;
  Paths paths = Paths::for_home(home.root());

  fs::path target(FileKind kind) const { return paths.target(kind); }

  // What an adapter hands over: the new text and what it read when it computed it.
  FileChange change(FileKind kind, std::string content) const {
    auto before = read_optional(target(kind));
    EXPECT_TRUE(before);
    return FileChange{kind, target(kind), std::move(content), before ? *before : Contents{}};
  }

  Result<bool> import(Client client, const std::vector<FileChange>& changes) const {
    auto lock = paths.lock();
    if (!lock) return fail(lock.error());
    return commit(paths, client, changes);
  }

  Contents marker(Client client) const { return read_file(paths.manifest_path(client, storage::Manifest::Pending)); }
  Contents backup(Client client) const { return read_file(paths.manifest_path(client, storage::Manifest::Backup)); }

  json::Value backup_json(Client client) const {
    const auto text = backup(client);
    EXPECT_TRUE(text);
    return json::parse(text.value_or("null")).value();
  }
};

TEST_F(Commit, NothingToWriteTouchesNothing) {
  write_file(target(FileKind::ClaudeSettings), "{}");
  const auto changed = import(Client::Claude, {change(FileKind::ClaudeSettings, "{}")});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_FALSE(*changed);
  EXPECT_FALSE(marker(Client::Claude));
  EXPECT_FALSE(backup(Client::Claude));
}

TEST_F(Commit, PendingMarkerRefusesEvenAnImportThatChangesNothing) {
  write_file(target(FileKind::CodexConfig), "x");
  write_file(paths.manifest_path(Client::Codex, storage::Manifest::Pending), "anything");
  const auto changed = import(Client::CodexDesktop, {change(FileKind::CodexConfig, "x")});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "上次导入被中断，请先点击恢复配置。");
  EXPECT_EQ(marker(Client::Codex), "anything");
}

TEST_F(Commit, FirstImportWritesFilesAndABackupEqualToThePendingManifest) {
  write_file(target(FileKind::ClaudeVscode), "// mine\n{}");
  fs::permissions(target(FileKind::ClaudeVscode), static_cast<fs::perms>(0644));
  const std::vector<FileChange> changes = {change(FileKind::ClaudeSettings, "{\"env\":{}}"),
                                           change(FileKind::ClaudeVscode, "// mine\n{\"a\":1}")};
  ScriptedFileOps ops;
  std::string pending_seen;
  ops.after = [&](const Call& call) {
    if (call.op == FileOp::Rename &&
        call.path == paths.manifest_path(Client::ClaudeVscode, storage::Manifest::Pending)) {
      pending_seen = read_file(call.path).value_or("");
    }
  };
  const auto before_seconds = now_seconds();
  {
    storage::ScopedFileOps installed(ops);
    const auto changed = import(Client::ClaudeVscode, changes);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(*changed);
  }
  EXPECT_EQ(read_file(target(FileKind::ClaudeSettings)), "{\"env\":{}}");
  EXPECT_EQ(read_file(target(FileKind::ClaudeVscode)), "// mine\n{\"a\":1}");
  EXPECT_EQ(mode_of(target(FileKind::ClaudeSettings)), 0600u);
  EXPECT_EQ(mode_of(target(FileKind::ClaudeVscode)), 0600u);
  EXPECT_FALSE(marker(Client::ClaudeVscode));
  EXPECT_EQ(backup(Client::ClaudeVscode), pending_seen);

  const json::Value written = backup_json(Client::ClaudeVscode);
  EXPECT_EQ(written["version"], 1);
  EXPECT_EQ(written["client"], "claude-vscode");
  EXPECT_GE(written["createdAt"].get<std::uint64_t>(), before_seconds);
  ASSERT_EQ(written["entries"].size(), 2u);
  EXPECT_EQ(written["entries"][0]["kind"], "ClaudeSettings");
  EXPECT_EQ(written["entries"][0]["path"], target(FileKind::ClaudeSettings).native());
  EXPECT_TRUE(written["entries"][0]["before"].is_null());
  EXPECT_EQ(written["entries"][0]["after_hash"], content_hash("{\"env\":{}}"));
  EXPECT_EQ(written["entries"][1]["before"], "// mine\n{}");
}

TEST_F(Commit, StepsHappenInTransactionOrder) {
  const std::vector<FileChange> changes = {change(FileKind::CodexCatalog, "c"), change(FileKind::CodexAuth, "a"),
                                           change(FileKind::CodexConfig, "t")};
  ScriptedFileOps ops;
  {
    storage::ScopedFileOps installed(ops);
    ASSERT_TRUE(import(Client::Codex, changes));
  }
  std::vector<std::pair<FileOp, fs::path>> replaced;
  for (const Call& call : ops.calls) {
    if (call.op == FileOp::Rename || call.op == FileOp::Remove) replaced.emplace_back(call.op, call.path);
  }
  const std::vector<std::pair<FileOp, fs::path>> expected = {
      {FileOp::Rename, paths.manifest_path(Client::Codex, storage::Manifest::Pending)},
      {FileOp::Rename, target(FileKind::CodexCatalog)},
      {FileOp::Rename, target(FileKind::CodexAuth)},
      {FileOp::Rename, target(FileKind::CodexConfig)},
      {FileOp::Rename, paths.manifest_path(Client::Codex, storage::Manifest::Backup)},
      {FileOp::Remove, paths.manifest_path(Client::Codex, storage::Manifest::Pending)}};
  EXPECT_EQ(replaced, expected);
  // Each replacement and the marker's removal are made durable before the next step.
  int directory_syncs = ops.count(FileOp::SyncDirectory);
  EXPECT_EQ(directory_syncs, 6);
}

TEST_F(Commit, SecondImportMergesIntoTheBackup) {
  write_file(target(FileKind::ClaudeSettings), "original");
  write_file(target(FileKind::ClaudeVscode), "vscode original");
  ASSERT_TRUE(import(Client::ClaudeVscode, {change(FileKind::ClaudeSettings, "first")}));
  const auto created = backup_json(Client::ClaudeVscode)["createdAt"];

  write_file(target(FileKind::ClaudeVscode), "vscode edited");
  ASSERT_TRUE(import(Client::ClaudeVscode,
                     {change(FileKind::ClaudeSettings, "second"), change(FileKind::ClaudeVscode, "vscode second")}));
  const json::Value merged = backup_json(Client::ClaudeVscode);
  EXPECT_EQ(merged["createdAt"], created);
  ASSERT_EQ(merged["entries"].size(), 2u);
  EXPECT_EQ(merged["entries"][0]["kind"], "ClaudeSettings");
  EXPECT_EQ(merged["entries"][0]["before"], "original");
  EXPECT_EQ(merged["entries"][0]["after_hash"], content_hash("second"));
  EXPECT_EQ(merged["entries"][1]["kind"], "ClaudeVscode");
  EXPECT_EQ(merged["entries"][1]["before"], "vscode edited");
  EXPECT_EQ(merged["entries"][1]["after_hash"], content_hash("vscode second"));
}

TEST_F(Commit, MergedBackupWithoutRecordedTimeTakesTheFileTime) {
  const Backup old{
      1,
      Client::Claude,
      std::nullopt,
      {Entry{FileKind::ClaudeSettings, target(FileKind::ClaudeSettings), std::nullopt, content_hash("x")}}};
  write_file(paths.manifest_path(Client::Claude, storage::Manifest::Backup), *manifest_text(old));
  fs::last_write_time(paths.manifest_path(Client::Claude, storage::Manifest::Backup),
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1234567}}));
  write_file(target(FileKind::ClaudeSettings), "x");
  ASSERT_TRUE(import(Client::Claude, {change(FileKind::ClaudeSettings, "y")}));
  EXPECT_EQ(backup_json(Client::Claude)["createdAt"], 1234567);
}

TEST_F(Commit, CodexDesktopUsesTheCodexManifests) {
  ScriptedFileOps ops;
  {
    storage::ScopedFileOps installed(ops);
    ASSERT_TRUE(import(Client::CodexDesktop, {change(FileKind::CodexConfig, "model = 1\n")}));
  }
  const auto renamed_to = [&](const fs::path& path) {
    return std::ranges::any_of(ops.calls, [&](const Call& c) { return c.op == FileOp::Rename && c.path == path; });
  };
  EXPECT_TRUE(renamed_to(paths.app_dir / "codex.pending.json"));
  EXPECT_TRUE(renamed_to(paths.app_dir / "codex.backup.json"));
  EXPECT_FALSE(fs::exists(paths.app_dir / "codex-desktop.backup.json"));
  EXPECT_EQ(backup_json(Client::Codex)["client"], "codex");
}

TEST_F(Commit, FileChangedSinceTheAdapterReadItWritesNothing) {
  write_file(target(FileKind::ClaudeSettings), "read by adapter");
  const std::vector<FileChange> changes = {change(FileKind::ClaudeSettings, "new")};
  for (const Contents& meanwhile : {Contents{}, Contents{"edited"}}) {
    set_file(target(FileKind::ClaudeSettings), meanwhile);
    const auto changed = import(Client::Claude, changes);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "配置刚被其他程序修改，请关闭客户端后重试。");
    EXPECT_EQ(read_file(target(FileKind::ClaudeSettings)), meanwhile);
    EXPECT_FALSE(marker(Client::Claude));
    EXPECT_FALSE(backup(Client::Claude));
  }
}

TEST_F(Commit, FileCreatedSinceTheAdapterSawItAbsentWritesNothing) {
  const std::vector<FileChange> changes = {change(FileKind::ClaudeSettings, "new")};
  write_file(target(FileKind::ClaudeSettings), "");
  const auto changed = import(Client::Claude, changes);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "配置刚被其他程序修改，请关闭客户端后重试。");
}

TEST_F(Commit, RefusedBackupManifestWritesNothing) {
  write_file(paths.manifest_path(Client::Claude, storage::Manifest::Backup), "{broken");
  const auto changed = import(Client::Claude, {change(FileKind::ClaudeSettings, "new")});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "备份文件损坏，未修改任何配置。");
  EXPECT_FALSE(read_file(target(FileKind::ClaudeSettings)));
  EXPECT_FALSE(marker(Client::Claude));
  EXPECT_EQ(backup(Client::Claude), "{broken");
}

TEST_F(Commit, BackupLocationHoldingADirectoryIsRefused) {
  fs::create_directories(paths.manifest_path(Client::Claude, storage::Manifest::Backup));
  const auto changed = import(Client::Claude, {change(FileKind::ClaudeSettings, "new")});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "无法读取 " + paths.manifest_path(Client::Claude, storage::Manifest::Backup).native() +
                                 "，请检查文件权限与 UTF-8 编码。");
  EXPECT_FALSE(read_file(target(FileKind::ClaudeSettings)));
}

TEST(CommitPaths, ManifestThatCannotBeWrittenAsTextWritesNothing) {
  TempHome dir;
  const Paths paths = Paths::for_home(dir.root() / "h\xFFome");
  const auto changed = commit(paths, Client::Claude, {FileChange{FileKind::ClaudeSettings, paths.target(FileKind::ClaudeSettings), "new", std::nullopt}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "无法生成配置备份。");
  EXPECT_FALSE(fs::exists(dir.root() / "h\xFFome"));
}

TEST_F(Commit, ManifestOverTheSizeLimitWritesNothing) {
  const std::string large(kMaxFileBytes - 10, 'a');
  write_file(target(FileKind::ClaudeSettings), large);
  const auto changed = import(Client::Claude, {change(FileKind::ClaudeSettings, "small")});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "配置备份超过大小限制，未修改客户端配置。");
  EXPECT_EQ(read_file(target(FileKind::ClaudeSettings)), large);
  EXPECT_FALSE(marker(Client::Claude));
}

// ---- Failures inside the transaction, one file operation at a time ----

enum class Files { Before, Mixed };
enum class BackupState { Unchanged, Merged };

struct FailurePoint {
  const char* name;
  // Arranges the failure; `t` names the three Codex targets, `m` the marker, `b` the backup.
  std::function<void(ScriptedFileOps&, const std::array<fs::path, 3>& t, const fs::path& m, const fs::path& b)> arrange;
  std::string message;  // "{0}".."{2}" stand for the targets, "{M}" for the marker
  Files files;
  bool marker_left;
  BackupState backup;
};

class CommitFailure : public Commit, public ::testing::WithParamInterface<FailurePoint> {};

TEST_P(CommitFailure, EndsWithTheMessageAndTheStateOfTheTable) {
  const FailurePoint& point = GetParam();
  // An earlier import leaves a backup manifest that must come through unchanged.
  write_file(target(FileKind::CodexConfig), "config 0");
  write_file(target(FileKind::CodexAuth), "auth 0");
  ASSERT_TRUE(import(Client::Codex, {change(FileKind::CodexConfig, "config 1")}));
  const Contents earlier_backup = backup(Client::Codex);

  const std::array<fs::path, 3> targets = {target(FileKind::CodexCatalog), target(FileKind::CodexAuth),
                                           target(FileKind::CodexConfig)};
  const std::array<Contents, 3> before = {std::nullopt, "auth 0", "config 1"};
  const std::array<Contents, 3> after = {"catalog 2", "auth 2", "config 2"};
  const std::vector<FileChange> changes = {change(FileKind::CodexCatalog, *after[0]),
                                           change(FileKind::CodexAuth, *after[1]),
                                           change(FileKind::CodexConfig, *after[2])};

  ScriptedFileOps ops;
  point.arrange(ops, targets, paths.manifest_path(Client::Codex, storage::Manifest::Pending),
                paths.manifest_path(Client::Codex, storage::Manifest::Backup));
  Result<bool> changed;
  {
    storage::ScopedFileOps installed(ops);
    changed = import(Client::Codex, changes);
  }
  ASSERT_FALSE(changed);
  std::string expected = point.message;
  for (int i = 0; i < 3; ++i) {
    const std::string slot = "{" + std::to_string(i) + "}";
    if (auto at = expected.find(slot); at != std::string::npos) expected.replace(at, 3, targets[i].native());
  }
  if (auto at = expected.find("{M}"); at != std::string::npos) {
    expected.replace(at, 3, paths.manifest_path(Client::Codex, storage::Manifest::Pending).native());
  }
  EXPECT_EQ(changed.error(), expected);
  for (int i = 0; i < 3; ++i) {
    const Contents now = read_file(targets[i]);
    if (point.files == Files::Before) {
      EXPECT_EQ(now, before[i]) << targets[i];
    } else {
      EXPECT_TRUE(now == before[i] || now == after[i]) << targets[i];
    }
  }
  EXPECT_EQ(marker(Client::Codex).has_value(), point.marker_left);
  if (point.backup == BackupState::Unchanged) {
    EXPECT_EQ(backup(Client::Codex), earlier_backup);
  } else {
    const json::Value merged = backup_json(Client::Codex);
    ASSERT_EQ(merged["entries"].size(), 3u);
    EXPECT_EQ(merged["entries"][0]["before"], "config 0");
    EXPECT_EQ(merged["entries"][0]["after_hash"], content_hash("config 2"));
  }
  EXPECT_TRUE(temporary_files(paths.codex_dir).empty());
  EXPECT_TRUE(temporary_files(paths.app_dir).empty());
}

// Fails the nth matching call; the first call is number 1.
auto failing(FileOp op, int target_index, int nth = 1) {
  return [=](ScriptedFileOps& ops, const std::array<fs::path, 3>& t, const fs::path&, const fs::path&) {
    ops.fail_nth(op, t[target_index], nth);
  };
}
auto failing_marker(FileOp op, int nth = 1) {
  return [=](ScriptedFileOps& ops, const std::array<fs::path, 3>&, const fs::path& m, const fs::path&) {
    ops.fail_nth(op, m, nth);
  };
}

const FailurePoint kFailurePoints[] = {
    {"FreshnessReadFails", failing(FileOp::Read, 1), "无法读取 {1}，请检查文件权限与 UTF-8 编码。", Files::Before,
     false, BackupState::Unchanged},
    {"MarkerCannotBeWritten", failing_marker(FileOp::Write), "写入临时配置失败。", Files::Before, false,
     BackupState::Unchanged},
    {"MarkerCannotBeRenamed", failing_marker(FileOp::Rename), "无法替换 {M}，请关闭占用文件的程序后重试。",
     Files::Before, false, BackupState::Unchanged},
    // The second read of a file is its check just before its own write.
    {"RecheckReadFails", failing(FileOp::Read, 1, 2),
     std::string("无法读取 {1}，请检查文件权限与 UTF-8 编码。") + kRolledBack, Files::Before, false,
     BackupState::Unchanged},
    {"FirstFileCannotBeCreated", failing(FileOp::CreateTemporary, 0),
     std::string("无法创建临时配置文件。") + kRolledBack, Files::Before, false, BackupState::Unchanged},
    {"SecondFileCannotBeProtected", failing(FileOp::SetMode, 1), std::string("无法保护配置文件权限。") + kRolledBack,
     Files::Before, false, BackupState::Unchanged},
    {"SecondFileSyncFails", failing(FileOp::Sync, 1), std::string("写入临时配置失败。") + kRolledBack, Files::Before,
     false, BackupState::Unchanged},
    {"LastFileCannotBeRenamed", failing(FileOp::Rename, 2),
     std::string("无法替换 {2}，请关闭占用文件的程序后重试。") + kRolledBack, Files::Before, false,
     BackupState::Unchanged},
    {"ReadBackFails", failing(FileOp::Read, 2, 3),
     std::string("无法读取 {2}，请检查文件权限与 UTF-8 编码。") + kRolledBack, Files::Before, false,
     BackupState::Unchanged},
    {"ReadBackDiffers",
     [](ScriptedFileOps& ops, const std::array<fs::path, 3>& t, const fs::path&, const fs::path&) {
       auto reads = std::make_shared<int>(0);
       ops.alter_read = [=](const Call& call, std::string text) {
         return call.path == t[1] && ++*reads == 3 ? text + "?" : text;
       };
     },
     std::string("写入后的配置校验失败，正在恢复原配置。") + kRolledBack, Files::Before, false, BackupState::Unchanged},
    {"BackupCannotBeWritten",
     [](ScriptedFileOps& ops, const std::array<fs::path, 3>&, const fs::path&, const fs::path& b) {
       ops.fail_nth(FileOp::Write, b);
     },
     std::string("写入临时配置失败。") + kRolledBack, Files::Before, false, BackupState::Unchanged},
    {"MarkerCannotBeRemoved", failing_marker(FileOp::Remove),
     std::string("配置已写入，但完成标记失败；请使用恢复配置检查。") + kRolledBack, Files::Before, false,
     BackupState::Merged},
    {"MarkerCannotBeRemovedEvenByTheRollBack",
     [](ScriptedFileOps& ops, const std::array<fs::path, 3>&, const fs::path& m, const fs::path&) {
       ops.before = [=](const Call& call) {
         return call.op == FileOp::Remove && call.path == m ? std::make_error_code(std::errc::io_error)
                                                            : std::error_code{};
       };
     },
     std::string("配置已写入，但完成标记失败；请使用恢复配置检查。") + kKept, Files::Before, true, BackupState::Merged},
    {"RollBackCannotRewriteAFile",
     [](ScriptedFileOps& ops, const std::array<fs::path, 3>& t, const fs::path&, const fs::path&) {
       auto renames = std::make_shared<int>(0);
       // Rename 1 writes auth (catalog is new), 2 fails on config, 3 would be auth's roll-back.
       ops.before = [=](const Call& call) {
         if (call.op != FileOp::Rename || (call.path != t[1] && call.path != t[2])) return std::error_code{};
         ++*renames;
         return *renames >= 2 ? std::make_error_code(std::errc::io_error) : std::error_code{};
       };
     },
     std::string("无法替换 {2}，请关闭占用文件的程序后重试。") + kKept, Files::Mixed, true, BackupState::Unchanged},
    {"RollBackCannotDeleteACreatedFile",
     [](ScriptedFileOps& ops, const std::array<fs::path, 3>& t, const fs::path&, const fs::path&) {
       auto reads = std::make_shared<int>(0);
       ops.alter_read = [=](const Call& call, std::string text) {
         return call.path == t[2] && ++*reads == 3 ? text + "?" : text;
       };
       ops.before = [=](const Call& call) {
         return call.op == FileOp::Remove && call.path == t[0] ? std::make_error_code(std::errc::io_error)
                                                               : std::error_code{};
       };
     },
     std::string("写入后的配置校验失败，正在恢复原配置。") + kKept, Files::Mixed, true, BackupState::Unchanged},
};

INSTANTIATE_TEST_SUITE_P(EachStep, CommitFailure, ::testing::ValuesIn(kFailurePoints),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commit, RollBackRestoresInReverseOrderWithPrivateModes) {
  write_file(target(FileKind::CodexAuth), "auth 0");
  fs::permissions(target(FileKind::CodexAuth), static_cast<fs::perms>(0644));
  write_file(target(FileKind::CodexConfig), "config 0");
  const std::vector<FileChange> changes = {change(FileKind::CodexCatalog, "catalog"),
                                           change(FileKind::CodexAuth, "auth"),
                                           change(FileKind::CodexConfig, "config")};
  ScriptedFileOps ops;
  ops.fail_nth(FileOp::Write, paths.manifest_path(Client::Codex, storage::Manifest::Backup));
  {
    storage::ScopedFileOps installed(ops);
    const auto changed = import(Client::Codex, changes);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), std::string("写入临时配置失败。") + kRolledBack);
  }
  std::vector<fs::path> undone;
  bool failed = false;
  for (const Call& call : ops.calls) {
    if (call.op == FileOp::Write && call.path == paths.manifest_path(Client::Codex, storage::Manifest::Backup))
      failed = true;
    if (failed && (call.op == FileOp::Rename || call.op == FileOp::Remove)) undone.push_back(call.path);
  }
  EXPECT_EQ(undone, (std::vector<fs::path>{target(FileKind::CodexConfig), target(FileKind::CodexAuth),
                                           target(FileKind::CodexCatalog),
                                           paths.manifest_path(Client::Codex, storage::Manifest::Pending)}));
  EXPECT_FALSE(read_file(target(FileKind::CodexCatalog)));
  EXPECT_EQ(read_file(target(FileKind::CodexAuth)), "auth 0");
  EXPECT_EQ(mode_of(target(FileKind::CodexAuth)), 0600u);
  EXPECT_EQ(read_file(target(FileKind::CodexConfig)), "config 0");
  EXPECT_FALSE(marker(Client::Codex));
  EXPECT_FALSE(backup(Client::Codex));
}

// A client writes its own file while the import is writing.
TEST_F(Commit, ForeignWriteBeforeAFileIsReplacedStopsAndKeepsTheWrite) {
  write_file(target(FileKind::ClaudeSettings), "settings 0");
  write_file(target(FileKind::ClaudeVscode), "vscode 0");
  const std::vector<FileChange> changes = {change(FileKind::ClaudeSettings, "settings 1"),
                                           change(FileKind::ClaudeVscode, "vscode 1")};
  ScriptedFileOps ops;
  ops.after = [&](const Call& call) {
    if (call.op == FileOp::Rename && call.path == target(FileKind::ClaudeSettings)) {
      write_file(target(FileKind::ClaudeVscode), "vscode edited by the client");
    }
  };
  storage::ScopedFileOps installed(ops);
  const auto changed = import(Client::ClaudeVscode, changes);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), std::string("配置被其他程序修改，导入已停止。") + kKept);
  EXPECT_EQ(read_file(target(FileKind::ClaudeVscode)), "vscode edited by the client");
  EXPECT_EQ(read_file(target(FileKind::ClaudeSettings)), "settings 1");
  EXPECT_TRUE(marker(Client::ClaudeVscode));
  EXPECT_FALSE(backup(Client::ClaudeVscode));
}

TEST_F(Commit, ForeignWriteToAnAlreadyWrittenFileFailsVerificationAndIsKept) {
  write_file(target(FileKind::ClaudeSettings), "settings 0");
  const std::vector<FileChange> changes = {change(FileKind::ClaudeSettings, "settings 1"),
                                           change(FileKind::ClaudeVscode, "vscode 1")};
  ScriptedFileOps ops;
  ops.after = [&](const Call& call) {
    if (call.op == FileOp::Rename && call.path == target(FileKind::ClaudeVscode)) {
      write_file(target(FileKind::ClaudeSettings), "settings edited by the client");
    }
  };
  storage::ScopedFileOps installed(ops);
  const auto changed = import(Client::ClaudeVscode, changes);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), std::string("写入后的配置校验失败，正在恢复原配置。") + kKept);
  EXPECT_EQ(read_file(target(FileKind::ClaudeSettings)), "settings edited by the client");
  EXPECT_EQ(read_file(target(FileKind::ClaudeVscode)), "vscode 1");
  EXPECT_TRUE(marker(Client::ClaudeVscode));
}

// ---- rollback_pending on its own ----

class RollBack : public Commit {
 protected:
  void SetUp() override {
    write_file(target(FileKind::CodexAuth), "auth 0");
    const Backup pending{
        1,
        Client::Codex,
        1,
        {Entry{FileKind::CodexCatalog, target(FileKind::CodexCatalog), std::nullopt, content_hash("catalog 1")},
         Entry{FileKind::CodexAuth, target(FileKind::CodexAuth), "auth 0", content_hash("auth 1")}}};
    write_file(paths.manifest_path(Client::Codex, storage::Manifest::Pending), *manifest_text(pending));
    write_file(target(FileKind::CodexCatalog), "catalog 1");
    write_file(target(FileKind::CodexAuth), "auth 1");
  }
  Status roll_back() const {
    return rollback_pending(paths, Client::Codex, paths.manifest_path(Client::Codex, storage::Manifest::Pending));
  }
};

TEST_F(RollBack, UndoesWrittenFilesAndRemovesTheMarker) {
  ASSERT_TRUE(roll_back());
  EXPECT_FALSE(read_file(target(FileKind::CodexCatalog)));
  EXPECT_EQ(read_file(target(FileKind::CodexAuth)), "auth 0");
  EXPECT_FALSE(marker(Client::Codex));
}

TEST_F(RollBack, AcceptsFilesAlreadyInTheirBeforeState) {
  write_file(target(FileKind::CodexAuth), "auth 0");
  fs::remove(target(FileKind::CodexCatalog));
  ASSERT_TRUE(roll_back());
  EXPECT_EQ(read_file(target(FileKind::CodexAuth)), "auth 0");
  EXPECT_FALSE(marker(Client::Codex));
}

TEST_F(RollBack, EditedFileStopsBeforeAnythingChanges) {
  for (const Contents& edited : {Contents{"catalog edited"}, Contents{}}) {
    set_file(target(FileKind::CodexAuth), edited);
    const auto rolled = roll_back();
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error(),
              "导入后配置又被修改过，自动恢复已停止，以保留你的新改动。备份仍在 .zenvra-connect 目录。");
    EXPECT_EQ(read_file(target(FileKind::CodexCatalog)), "catalog 1");
    EXPECT_EQ(read_file(target(FileKind::CodexAuth)), edited);
    EXPECT_TRUE(marker(Client::Codex));
  }
}

TEST_F(RollBack, EditDuringTheUndoStops) {
  ScriptedFileOps ops;
  ops.after = [&](const Call& call) {
    if (call.op == FileOp::Rename && call.path == target(FileKind::CodexAuth)) {
      write_file(target(FileKind::CodexCatalog), "catalog edited");
    }
  };
  storage::ScopedFileOps installed(ops);
  const auto rolled = roll_back();
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error(), "恢复时检测到其他程序修改了配置，操作已停止。");
  EXPECT_EQ(read_file(target(FileKind::CodexCatalog)), "catalog edited");
  EXPECT_TRUE(marker(Client::Codex));
}

TEST_F(RollBack, CreatedFileThatCannotBeDeletedIsNamed) {
  ScriptedFileOps ops;
  ops.fail_nth(FileOp::Remove, target(FileKind::CodexCatalog));
  storage::ScopedFileOps installed(ops);
  const auto rolled = roll_back();
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error(), "无法恢复 " + target(FileKind::CodexCatalog).native() + "。");
  EXPECT_TRUE(marker(Client::Codex));
}

TEST_F(RollBack, MarkerThatCannotBeRemoved) {
  ScriptedFileOps ops;
  ops.fail_nth(FileOp::Remove, paths.manifest_path(Client::Codex, storage::Manifest::Pending));
  storage::ScopedFileOps installed(ops);
  const auto rolled = roll_back();
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error(), "原配置已恢复，但备份标记未清理。");
  EXPECT_EQ(read_file(target(FileKind::CodexAuth)), "auth 0");
}

TEST_F(RollBack, DamagedMarkerIsReportedAndKept) {
  write_file(paths.manifest_path(Client::Codex, storage::Manifest::Pending), "[]");
  const auto rolled = roll_back();
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error(), "备份文件损坏，未修改任何配置。");
  EXPECT_EQ(read_file(target(FileKind::CodexAuth)), "auth 1");
}

// ---- The write lock ----

TEST_F(Commit, LockIsExclusiveAndItsFileStays) {
  {
    auto held = paths.lock();
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(mode_of(paths.app_dir), 0700u);
    EXPECT_EQ(mode_of(paths.app_dir / "write.lock"), 0600u);
    const auto second = paths.lock();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "另一个导入操作正在进行，请稍后重试。");
  }
  EXPECT_TRUE(fs::is_regular_file(paths.app_dir / "write.lock"));
  EXPECT_TRUE(paths.lock());
}

TEST_F(Commit, LockRefusesASymlinkedLockFileAndLeavesItsTargetAlone) {
  fs::create_directories(paths.app_dir);
  write_file(home.root() / "other", "");
  for (const char* target : {"other", "dangling"}) {
    fs::create_symlink(home.root() / target, paths.app_dir / "write.lock");
    const auto held = paths.lock();
    ASSERT_FALSE(held) << target;
    EXPECT_EQ(held.error(), (paths.app_dir / "write.lock").native() + " 是符号链接，首版不会修改它。");
    EXPECT_TRUE(fs::is_symlink(paths.app_dir / "write.lock"));
    fs::remove(paths.app_dir / "write.lock");
  }
  EXPECT_EQ(read_file(home.root() / "other"), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.root() / "dangling")));
}

TEST_F(Commit, LockFileThatIsNoRegularFileIsRefused) {
  fs::create_directories(paths.app_dir / "write.lock");
  const auto held = paths.lock();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "无法创建配置锁。");
  fs::remove(paths.app_dir / "write.lock");

  testing::NamedPipe pipe(paths.app_dir / "write.lock");
  const auto at_pipe = pipe.run([&] { return paths.lock(); });
  ASSERT_TRUE(at_pipe.has_value()) << "the lock waited for a writer";
  ASSERT_FALSE(*at_pipe);
  EXPECT_EQ(at_pipe->error(), "无法创建配置锁。");
}

TEST_F(Commit, APreviewTellsAnImportUnderWayFromAnInterruptedOne) {
  write_file(target(FileKind::ClaudeSettings), "{}");
  const std::vector<FileChange> changes = {change(FileKind::ClaudeSettings, "{\"env\":{}}")};
  const fs::path marker_path = paths.manifest_path(Client::Claude, storage::Manifest::Pending);

  // No marker: the changes, whoever holds the lock.
  {
    auto held = paths.lock();
    ASSERT_TRUE(held) << held.error();
    const auto previewed = previewed_changes(paths, Client::Claude, changes);
    ASSERT_TRUE(previewed) << previewed.error();
    EXPECT_EQ(previewed->size(), 1u);
  }

  write_file(marker_path, "being written");
  {
    auto held = paths.lock();
    ASSERT_TRUE(held) << held.error();
    const auto during = previewed_changes(paths, Client::Claude, changes);
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error(), "另一个导入操作正在进行，请稍后重试。");
  }
  const auto after = previewed_changes(paths, Client::Claude, changes);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "上次导入被中断，请先点击恢复配置。");
  // The look did not keep the lock.
  EXPECT_TRUE(paths.lock());
  EXPECT_EQ(marker(Client::Claude), "being written");
}

TEST_F(Commit, APreviewOfAMarkerWithoutALockFileCreatesNoLockFile) {
  write_file(paths.manifest_path(Client::Codex, storage::Manifest::Pending), "left over");
  const auto previewed = previewed_changes(paths, Client::CodexDesktop, {FileChange{FileKind::CodexConfig, paths.target(FileKind::CodexConfig), "x", {}}});
  ASSERT_FALSE(previewed);
  EXPECT_EQ(previewed.error(), "上次导入被中断，请先点击恢复配置。");
  EXPECT_FALSE(fs::exists(fs::symlink_status(paths.app_dir / "write.lock")));
}

// The second program instance: run as a child of the test below.
TEST(WriteLockChild, ImportAndRestoreWhileAnotherProcessHoldsTheLock) {
  const char* home = testing::environment_value("ZENVRA_LOCK_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of WriteLock.SecondProcessIsRefusedAtOnce";
  const Paths paths = Paths::for_home(home);
  const auto imported = [&]() -> Result<bool> {
    auto lock = paths.lock();
    if (!lock) return fail(lock.error());
    return commit(paths, Client::Claude, {FileChange{FileKind::ClaudeSettings, paths.target(FileKind::ClaudeSettings), "from the child", std::nullopt}});
  }();
  const auto restored = restore::apply(paths, Client::Claude, "any", restore::ModifiedFiles::Overwrite);
  write_file(fs::path(home) / "child-import.txt", imported ? "ok" : imported.error());
  write_file(fs::path(home) / "child-restore.txt", restored ? "ok" : restored.error());
}

TEST(WriteLock, SecondProcessIsRefusedAtOnce) {
  TempHome home;
  const Paths paths = Paths::for_home(home.root());
  {
    auto held = paths.lock();
    ASSERT_TRUE(held);
    const auto child = testing::run_this_binary("WriteLockChild.*", {{"ZENVRA_LOCK_CHILD_HOME", home.root().native()}});
    ASSERT_FALSE(child.killed);
    ASSERT_EQ(child.status, 0);
  }
  EXPECT_EQ(read_file(home.root() / "child-import.txt"), "另一个导入操作正在进行，请稍后重试。");
  EXPECT_EQ(read_file(home.root() / "child-restore.txt"), "另一个导入操作正在进行，请稍后重试。");
  EXPECT_FALSE(read_file(paths.target(FileKind::ClaudeSettings)));
  EXPECT_TRUE(fs::is_regular_file(paths.app_dir / "write.lock"));

  // Once the first holder is gone the same child gets through.
  const auto child = testing::run_this_binary("WriteLockChild.*", {{"ZENVRA_LOCK_CHILD_HOME", home.root().native()}});
  ASSERT_EQ(child.status, 0);
  EXPECT_EQ(read_file(home.root() / "child-import.txt"), "ok");
  EXPECT_EQ(read_file(paths.target(FileKind::ClaudeSettings)), "from the child");
  EXPECT_TRUE(fs::is_regular_file(paths.app_dir / "write.lock"));
}

}  // namespace
}  // namespace zenvra::storage
