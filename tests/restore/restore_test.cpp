#include "restore.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json.hpp"
#include "storage.hpp"
#include "support/scripted_file_ops.hpp"
#include "support/temp_home.hpp"

namespace zenvra::restore {
namespace {

using storage::Backup;
using storage::content_hash;
using storage::Contents;
using storage::Entry;
using storage::FileChange;
using storage::FileKind;
using storage::FileOp;
using storage::Paths;
using testing::Call;
using testing::mode_of;
using testing::read_file;
using testing::ScriptedFileOps;
using testing::set_file;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kSafetySuffix = " 恢复前的配置已保留在 ";

class Restore : public ::testing::Test {
 protected:
  TempHome home;
  Paths paths = Paths::for_home(home.root());

  fs::path target(FileKind kind) const { return paths.target(kind); }

  void import(Client client, const std::vector<std::pair<FileKind, std::string>>& contents) const {
    std::vector<FileChange> changes;
    for (const auto& [kind, content] : contents) {
      auto before = storage::read_optional(target(kind));
      ASSERT_TRUE(before);
      changes.push_back(FileChange{kind, target(kind), content, *before});
    }
    auto lock = paths.lock();
    ASSERT_TRUE(lock);
    const auto changed = storage::commit(paths, client, changes);
    ASSERT_TRUE(changed) << changed.error();
  }

  // Settings did not exist before the import; the VS Code settings did.
  void import_vscode() const {
    write_file(target(FileKind::ClaudeVscode), "vscode 0");
    import(Client::ClaudeVscode, {{FileKind::ClaudeSettings, "settings 1"}, { FileKind::ClaudeVscode, "vscode 1" }});
  }

  RestorePoint point_of(Client client) const {
    for (const RestorePoint& point : restore_points(paths)) {
      if (point.client == client) return point;
    }
    ADD_FAILURE() << "no point for " << client_name(client);
    return {};
  }

  std::string current_review(Client client) const {
    const auto shown = preview(paths, client);
    EXPECT_TRUE(shown) << shown.error();
    return shown ? shown->review_id : "";
  }

  std::vector<fs::path> safety_copies() const {
    std::vector<fs::path> copies;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(paths.app_dir / "recovery", error)) copies.push_back(entry.path());
    return copies;
  }
};

TEST_F(Restore, ClientsWithoutManifestsAreListedInFixedOrder) {
  const auto points = restore_points(paths);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(
      json::dump_compact(to_json(points)),
      R"([{"client":"claude-desktop","available":false,"pending":false,"createdAt":null,"files":[],"reviewId":null,"error":null},)"
      R"({"client":"claude","available":false,"pending":false,"createdAt":null,"files":[],"reviewId":null,"error":null},)"
      R"({"client":"claude-vscode","available":false,"pending":false,"createdAt":null,"files":[],"reviewId":null,"error":null},)"
      R"({"client":"codex","available":false,"pending":false,"createdAt":null,"files":[],"reviewId":null,"error":null}])");
}

TEST_F(Restore, PointAfterAnImportDescribesEachFile) {
  import_vscode();
  const RestorePoint point = point_of(Client::ClaudeVscode);
  const auto manifest =
      json::parse(*read_file(paths.manifest_path(Client::ClaudeVscode, storage::Manifest::Backup))).value();
  ASSERT_TRUE(point.review_id);
  const std::string expected =
      R"({"client":"claude-vscode","available":true,"pending":false,"createdAt":)" + manifest["createdAt"].dump() +
      R"(,"files":[{"label":"Claude Code 的 API、模型及原有设置","path":")" +
      target(FileKind::ClaudeSettings).native() +
      R"(","existedBefore":false,"modifiedSinceImport":false},{"label":"VS Code 原有用户设置","path":")" +
      target(FileKind::ClaudeVscode).native() + R"(","existedBefore":true,"modifiedSinceImport":false}],"reviewId":")" +
      *point.review_id + R"(","error":null})";
  EXPECT_EQ(json::dump_compact(point.to_json()), expected);
}

TEST_F(Restore, ReviewIdHashesTheManifestTextAndEachFile) {
  import_vscode();
  fs::remove(target(FileKind::ClaudeSettings));
  const std::string manifest = *read_file(paths.manifest_path(Client::ClaudeVscode, storage::Manifest::Backup));
  const std::string review_text = "[\"" + content_hash(manifest) + "\",[null,\"" + content_hash("vscode 1") + "\"]]";
  EXPECT_EQ(current_review(Client::ClaudeVscode), content_hash(review_text));
  EXPECT_EQ(review_id(manifest, {std::nullopt, "vscode 1"}), content_hash(review_text));
}

TEST_F(Restore, ReviewIdFollowsEveryChangeAndOnlyChanges) {
  import_vscode();
  const std::string first = current_review(Client::ClaudeVscode);
  EXPECT_EQ(current_review(Client::ClaudeVscode), first);
  write_file(target(FileKind::ClaudeVscode), "vscode 2");
  const std::string edited = current_review(Client::ClaudeVscode);
  EXPECT_NE(edited, first);
  write_file(target(FileKind::ClaudeVscode), "vscode 1");
  EXPECT_EQ(current_review(Client::ClaudeVscode), first);
  const fs::path manifest = paths.manifest_path(Client::ClaudeVscode, storage::Manifest::Backup);
  write_file(manifest, *read_file(manifest) + " ");
  EXPECT_NE(current_review(Client::ClaudeVscode), first);
}

struct ModifiedCase {
  const char* name;
  Contents settings;  // ClaudeSettings did not exist before; the import wrote "settings 1"
  Contents vscode;    // ClaudeVscode held "vscode 0"; the import wrote "vscode 1"
  bool settings_modified;
  bool vscode_modified;
};

class RestoreModified : public Restore, public ::testing::WithParamInterface<ModifiedCase> {};

TEST_P(RestoreModified, FlagsFilesThatAreNeitherBeforeNorAfter) {
  import_vscode();
  set_file(target(FileKind::ClaudeSettings), GetParam().settings);
  set_file(target(FileKind::ClaudeVscode), GetParam().vscode);
  const RestorePoint point = point_of(Client::ClaudeVscode);
  ASSERT_TRUE(point.available) << point.error.value_or("");
  EXPECT_EQ(point.files[0].modified_since_import, GetParam().settings_modified);
  EXPECT_EQ(point.files[1].modified_since_import, GetParam().vscode_modified);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreModified,
                         ::testing::Values(ModifiedCase{"AsImported", "settings 1", "vscode 1", false, false},
                                           ModifiedCase{"Edited", "settings 2", "vscode 2", true, true},
                                           ModifiedCase{"EditUndoneByHand", "settings 1", "vscode 0", false, false},
                                           ModifiedCase{"DeletedByTheUser", std::nullopt, std::nullopt, false, true},
                                           ModifiedCase{"EmptiedByTheUser", "", "", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Restore, ManifestWithoutTimeShowsTheFileTime) {
  const Backup backup{
      1,
      Client::Claude,
      std::nullopt,
      {Entry{FileKind::ClaudeSettings, target(FileKind::ClaudeSettings), std::nullopt, content_hash("x")}}};
  const fs::path manifest = paths.manifest_path(Client::Claude, storage::Manifest::Backup);
  write_file(manifest, *storage::manifest_text(backup));
  fs::last_write_time(manifest,
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{99}}));
  EXPECT_EQ(point_of(Client::Claude).created_at, 99u);
}

TEST_F(Restore, PendingMarkerIsOfferedBeforeTheBackup) {
  write_file(target(FileKind::CodexConfig), "config 0");
  import(Client::Codex, {{ FileKind::CodexConfig, "config 1" }});
  const Backup interrupted{
      1,
      Client::Codex,
      5,
      {Entry{FileKind::CodexAuth, target(FileKind::CodexAuth), std::nullopt, content_hash("auth")}}};
  write_file(paths.manifest_path(Client::Codex, storage::Manifest::Pending), *storage::manifest_text(interrupted));
  const RestorePoint point = point_of(Client::Codex);
  EXPECT_TRUE(point.pending);
  EXPECT_EQ(point.created_at, 5u);
  ASSERT_EQ(point.files.size(), 1u);
  EXPECT_EQ(point.files[0].label, "Codex 原有登录或 API 凭据");
}

TEST_F(Restore, CodexDesktopImportIsOfferedUnderCodex) {
  import(Client::CodexDesktop, {{ FileKind::CodexConfig, "config 1" }});
  const RestorePoint point = point_of(Client::Codex);
  EXPECT_TRUE(point.available);
  EXPECT_EQ(point.to_json()["client"], "codex");
}

TEST_F(Restore, BrokenPendingMarkerIsReportedWithoutHarmingOthers) {
  import(Client::Claude, {{ FileKind::ClaudeSettings, "settings 1" }});
  write_file(paths.manifest_path(Client::ClaudeDesktop, storage::Manifest::Pending), "not json");
  fs::create_directories(target(FileKind::ClaudeVscode).parent_path());
  const Backup vscode{1,
                      Client::ClaudeVscode,
                      1,
                      {Entry{FileKind::ClaudeVscode, target(FileKind::ClaudeVscode), std::nullopt, content_hash("v")}}};
  write_file(paths.manifest_path(Client::ClaudeVscode, storage::Manifest::Backup), *storage::manifest_text(vscode));
  fs::create_directories(home.root() / "elsewhere");
  fs::create_symlink(home.root() / "elsewhere/settings.json", target(FileKind::ClaudeVscode));

  const auto points = restore_points(paths);
  EXPECT_EQ(
      json::dump_compact(points[0].to_json()),
      R"({"client":"claude-desktop","available":false,"pending":true,"createdAt":null,"files":[],"reviewId":null,"error":"备份文件损坏，未修改任何配置。"})");
  EXPECT_TRUE(points[1].available);
  EXPECT_FALSE(points[2].available);
  EXPECT_FALSE(points[2].pending);
  EXPECT_EQ(points[2].error, target(FileKind::ClaudeVscode).native() + " 是符号链接，首版不会修改它。");
  EXPECT_FALSE(points[3].available);
  EXPECT_FALSE(points[3].error);
}

// ---- apply ----

TEST_F(Restore, StaleReviewIdWritesNothingNotEvenASafetyCopy) {
  import_vscode();
  const std::string seen = current_review(Client::ClaudeVscode);
  write_file(target(FileKind::ClaudeVscode), "vscode 1 ");
  write_file(target(FileKind::ClaudeVscode), "vscode 1");
  write_file(target(FileKind::ClaudeSettings), "settings edited");
  const auto restored = apply(paths, Client::ClaudeVscode, seen, ModifiedFiles::Overwrite);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "备份或当前配置已经变化，请刷新预览后再恢复。");
  EXPECT_FALSE(fs::exists(paths.app_dir / "recovery"));
  EXPECT_EQ(read_file(target(FileKind::ClaudeSettings)), "settings edited");
  EXPECT_TRUE(paths.has_backup(Client::ClaudeVscode));
}

TEST_F(Restore, EditedFilesNeedConsentAndLandInTheSafetyCopy) {
  import_vscode();
  write_file(target(FileKind::ClaudeVscode), "vscode edited");
  const std::string review = current_review(Client::ClaudeVscode);
  const auto refused = apply(paths, Client::ClaudeVscode, review, ModifiedFiles::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "导入后的配置有新改动。请确认备份当前配置后再恢复。");
  EXPECT_TRUE(safety_copies().empty());

  const auto before_seconds = storage::now_seconds();
  const auto restored = apply(paths, Client::ClaudeVscode, review, ModifiedFiles::Overwrite);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_file(target(FileKind::ClaudeVscode)), "vscode 0");
  EXPECT_EQ(mode_of(target(FileKind::ClaudeVscode)), 0600u);
  EXPECT_FALSE(read_file(target(FileKind::ClaudeSettings)));  // created by the import: deleted again
  EXPECT_FALSE(paths.has_backup(Client::ClaudeVscode));

  const auto copies = safety_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(restored->safety_backup_path, copies[0].native());
  const std::string name = copies[0].filename().native();
  EXPECT_TRUE(name.starts_with("claude-vscode-") && name.ends_with(".json")) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789", 14), name.size() - 5) << name;
  EXPECT_EQ(mode_of(paths.app_dir / "recovery"), 0700u);
  EXPECT_EQ(mode_of(copies[0]), 0600u);

  const std::string copy = *read_file(copies[0]);
  const auto parsed = json::parse(copy).value();
  const auto created = parsed["createdAt"].get<std::uint64_t>();
  EXPECT_GE(created, before_seconds);
  EXPECT_EQ(copy, R"({"version":1,"client":"claude-vscode","createdAt":)" + std::to_string(created) +
                      R"(,"files":[{"kind":"ClaudeSettings","path":")" + target(FileKind::ClaudeSettings).native() +
                      R"(","contents":"settings 1"},{"kind":"ClaudeVscode","path":")" +
                      target(FileKind::ClaudeVscode).native() + R"(","contents":"vscode edited"}]})");
  EXPECT_EQ(json::dump_compact(restored->to_json()),
            R"({"client":"claude-vscode","restoredFiles":2,"safetyBackupPath":")" + copies[0].native() +
                R"(","wasPending":false})");
}

TEST_F(Restore, FileDeletedByTheUserIsRecreated) {
  import_vscode();
  fs::remove(target(FileKind::ClaudeVscode));
  const auto restored =
      apply(paths, Client::ClaudeVscode, current_review(Client::ClaudeVscode), ModifiedFiles::Overwrite);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_file(target(FileKind::ClaudeVscode)), "vscode 0");
  EXPECT_TRUE(read_file(safety_copies().at(0))->find(R"("contents":null)") != std::string::npos);
}

TEST_F(Restore, FilesAlreadyBackWriteOnlyTheSafetyCopy) {
  import_vscode();
  fs::remove(target(FileKind::ClaudeSettings));
  write_file(target(FileKind::ClaudeVscode), "vscode 0");
  ScriptedFileOps ops;
  Result<RestoreResult> restored;
  {
    storage::ScopedFileOps installed(ops);
    restored = apply(paths, Client::ClaudeVscode, current_review(Client::ClaudeVscode), ModifiedFiles::Refuse);
  }
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->restored_files, 2u);
  EXPECT_EQ(ops.count(FileOp::Rename), 1);  // the safety copy
  EXPECT_EQ(ops.count(FileOp::Remove), 1);  // the manifest
  EXPECT_EQ(read_file(target(FileKind::ClaudeVscode)), "vscode 0");
  EXPECT_FALSE(paths.has_backup(Client::ClaudeVscode));
}

TEST_F(Restore, CodexDesktopRestoresTheSharedManifest) {
  write_file(target(FileKind::CodexAuth), "{}");
  import(Client::CodexDesktop, {{ FileKind::CodexAuth, "{\"k\":1}" }});
  const auto restored = apply(paths, Client::CodexDesktop, current_review(Client::CodexDesktop), ModifiedFiles::Refuse);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->to_json()["client"], "codex");
  EXPECT_TRUE(safety_copies().at(0).filename().native().starts_with("codex-"));
  EXPECT_EQ(read_file(target(FileKind::CodexAuth)), "{}");
}

TEST_F(Restore, PendingFirstThenTheBackup) {
  write_file(target(FileKind::ClaudeSettings), "settings 0");
  import(Client::Claude, {{ FileKind::ClaudeSettings, "settings 1" }});
  // An interrupted second import: marker written, file replaced, then the process died.
  const Backup interrupted{
      1,
      Client::Claude,
      9,
      {Entry{FileKind::ClaudeSettings, target(FileKind::ClaudeSettings), "settings 1", content_hash("settings 2")}}};
  write_file(paths.manifest_path(Client::Claude, storage::Manifest::Pending), *storage::manifest_text(interrupted));
  write_file(target(FileKind::ClaudeSettings), "settings 2");

  const auto first = apply(paths, Client::Claude, current_review(Client::Claude), ModifiedFiles::Refuse);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->was_pending);
  EXPECT_EQ(read_file(target(FileKind::ClaudeSettings)), "settings 1");
  EXPECT_FALSE(paths.pending(Client::Claude));
  EXPECT_TRUE(paths.has_backup(Client::Claude));

  const auto second = apply(paths, Client::Claude, current_review(Client::Claude), ModifiedFiles::Refuse);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->was_pending);
  EXPECT_EQ(read_file(target(FileKind::ClaudeSettings)), "settings 0");
  EXPECT_FALSE(paths.has_backup(Client::Claude));
  EXPECT_EQ(point_of(Client::Claude).available, false);
}

TEST_F(Restore, LockHeldElsewhereRefusesAtOnce) {
  import_vscode();
  const std::string review = current_review(Client::ClaudeVscode);
  auto held = paths.lock();
  ASSERT_TRUE(held);
  const auto restored = apply(paths, Client::ClaudeVscode, review, ModifiedFiles::Overwrite);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "另一个导入操作正在进行，请稍后重试。");
}

TEST_F(Restore, NothingToRestore) {
  const auto restored = apply(paths, Client::Claude, "", ModifiedFiles::Overwrite);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "没有可恢复的配置备份。");
  EXPECT_FALSE(fs::exists(paths.app_dir / "recovery"));
}

TEST_F(Restore, SafetyCopyOverTheLimitRestoresNothing) {
  write_file(target(FileKind::ClaudeVscode), "vscode 0");
  import(Client::ClaudeVscode, {{FileKind::ClaudeSettings, "small"}, { FileKind::ClaudeVscode, "small" }});
  write_file(target(FileKind::ClaudeVscode), std::string(5'000'000, 'V'));
  write_file(target(FileKind::ClaudeSettings), std::string(5'000'000, 'S'));
  const auto restored =
      apply(paths, Client::ClaudeVscode, current_review(Client::ClaudeVscode), ModifiedFiles::Overwrite);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "当前配置备份超过大小限制，未执行恢复。");
  EXPECT_TRUE(safety_copies().empty());
  EXPECT_EQ(read_file(target(FileKind::ClaudeVscode)), std::string(5'000'000, 'V'));
}

// ---- Failures during the restore, one file operation at a time ----

// The files a failure can be aimed at.
struct Targets {
  fs::path manifest;
  fs::path settings;  // created by the import
  fs::path vscode;    // held "vscode 0" before the import
};
enum class Aim { Manifest, Settings, Vscode, SafetyCopy };

bool aims_at(Aim aim, const fs::path& path, const Targets& targets) {
  switch (aim) {
    case Aim::Manifest: return path == targets.manifest;
    case Aim::Settings: return path == targets.settings;
    case Aim::Vscode: return path == targets.vscode;
    case Aim::SafetyCopy: return path.parent_path().filename() == "recovery";
  }
  return false;
}

using Arrange = std::function<void(ScriptedFileOps&, const Targets&)>;

struct RestoreFailure {
  const char* name;
  Arrange arrange;
  const char* message;  // "{v}" stands for the VS Code settings path
  bool late;            // the safety suffix is appended
  bool safety_copy;     // a safety copy exists afterwards
  bool manifest_kept;   // the manifest is byte-identical afterwards
  Contents settings_after;
  Contents vscode_after;
};

// Fails the nth call of `op` aimed at `aim`.
Arrange fail_on(FileOp op, Aim aim, int nth = 1) {
  return [=](ScriptedFileOps& ops, const Targets& targets) {
    auto seen = std::make_shared<int>(0);
    ops.before = [=](const Call& call) {
      const bool hit = call.op == op && aims_at(aim, call.path, targets) && ++*seen == nth;
      return hit ? std::make_error_code(std::errc::io_error) : std::error_code{};
    };
  };
}

// Another program sets `file` to `contents` right after the first call of `op` aimed at `aim`.
Arrange foreign_write_after(FileOp op, Aim aim, Aim file, Contents contents) {
  return [=](ScriptedFileOps& ops, const Targets& targets) {
    auto done = std::make_shared<bool>(false);
    ops.after = [=](const Call& call) {
      if (*done || call.op != op || !aims_at(aim, call.path, targets)) return;
      *done = true;
      const fs::path written = file == Aim::Manifest   ? targets.manifest
                               : file == Aim::Settings ? targets.settings
                                                       : targets.vscode;
      set_file(written, contents);
    };
  };
}

// Makes the nth successful read of the VS Code settings hand back other text.
Arrange misread_vscode(int nth) {
  return [=](ScriptedFileOps& ops, const Targets& targets) {
    auto reads = std::make_shared<int>(0);
    ops.alter_read = [=](const Call& call, std::string text) {
      return call.path == targets.vscode && ++*reads == nth ? text + "!" : text;
    };
  };
}

class RestoreFailurePoint : public Restore, public ::testing::WithParamInterface<RestoreFailure> {};

TEST_P(RestoreFailurePoint, StopsWithTheMessageAndTheStateOfTheTable) {
  const RestoreFailure& point = GetParam();
  import_vscode();
  const Targets targets{paths.manifest_path(Client::ClaudeVscode, storage::Manifest::Backup),
                        target(FileKind::ClaudeSettings), target(FileKind::ClaudeVscode)};
  const Contents manifest_before = read_file(targets.manifest);
  const std::string review = current_review(Client::ClaudeVscode);
  ScriptedFileOps ops;
  point.arrange(ops, targets);
  Result<RestoreResult> restored;
  {
    storage::ScopedFileOps installed(ops);
    restored = apply(paths, Client::ClaudeVscode, review, ModifiedFiles::Overwrite);
  }
  ASSERT_FALSE(restored);
  std::string expected = point.message;
  if (auto at = expected.find("{v}"); at != std::string::npos) expected.replace(at, 3, targets.vscode.native());
  const auto copies = safety_copies();
  ASSERT_EQ(copies.size(), point.safety_copy ? 1u : 0u);
  if (point.late) expected += kSafetySuffix + copies[0].native() + "。";
  EXPECT_EQ(restored.error(), expected);
  EXPECT_EQ(read_file(targets.settings), point.settings_after);
  EXPECT_EQ(read_file(targets.vscode), point.vscode_after);
  if (point.manifest_kept) {
    EXPECT_EQ(read_file(targets.manifest), manifest_before);
  }
  EXPECT_TRUE(testing::temporary_files(paths.app_dir / "recovery").empty());
  EXPECT_TRUE(testing::temporary_files(targets.vscode.parent_path()).empty());
}

const RestoreFailure kRestoreFailures[] = {
    {"DamagedManifest",
     [](ScriptedFileOps& ops, const Targets& targets) {
       ops.alter_read = [=](const Call& call, std::string text) {
         return call.path == targets.manifest ? text + "x" : text;
       };
     },
     "备份文件损坏，未修改任何配置。", false, false, true, "settings 1", "vscode 1"},
    {"SafetyCopyCannotBeWritten", fail_on(FileOp::Write, Aim::SafetyCopy), "写入临时配置失败。", false, false, true,
     "settings 1", "vscode 1"},
    {"ChangedAfterTheSafetyCopy",
     foreign_write_after(FileOp::Rename, Aim::SafetyCopy, Aim::Settings, "settings edited"),
     "当前配置又发生变化，请关闭对应客户端并刷新预览。", false, true, true, "settings edited", "vscode 1"},
    // Reads of the VS Code file: 1 preview, 2 re-check, 3 put-back, 4 verification.
    {"RecheckReadFails", fail_on(FileOp::Read, Aim::Vscode, 2), "无法读取 {v}，请检查文件权限与 UTF-8 编码。", false,
     true, true, "settings 1", "vscode 1"},
    {"PutBackReadFails", fail_on(FileOp::Read, Aim::Vscode, 3), "无法读取 {v}，请检查文件权限与 UTF-8 编码。", true,
     true, true, "settings 1", "vscode 1"},
    {"WrittenDuringThePutBack", foreign_write_after(FileOp::Rename, Aim::Vscode, Aim::Settings, "settings edited"),
     "恢复过程中检测到其他程序写入，操作已停止。", true, true, true, "settings edited", "vscode 0"},
    {"PutBackWriteFails", fail_on(FileOp::Rename, Aim::Vscode), "无法替换 {v}，请关闭占用文件的程序后重试。", true,
     true, true, "settings 1", "vscode 1"},
    {"CreatedFileCannotBeDeleted", fail_on(FileOp::Remove, Aim::Settings), "无法撤回新建的配置文件。", true, true, true,
     "settings 1", "vscode 0"},
    {"VerificationFails", misread_vscode(4), "恢复后的配置核对失败，请关闭客户端后重试。", true, true, true,
     std::nullopt, "vscode 0"},
    {"ManifestChangedMeanwhile", foreign_write_after(FileOp::Remove, Aim::Settings, Aim::Manifest, "{}"),
     "恢复记录发生变化，请刷新状态。", true, true, false, std::nullopt, "vscode 0"},
    {"ManifestVanishedMeanwhile", foreign_write_after(FileOp::Remove, Aim::Settings, Aim::Manifest, std::nullopt),
     "恢复记录发生变化，请刷新状态。", true, true, false, std::nullopt, "vscode 0"},
    {"ManifestCannotBeDeleted", fail_on(FileOp::Remove, Aim::Manifest),
     "原配置已写回，但恢复记录未清理，请刷新后重试。", true, true, true, std::nullopt, "vscode 0"},
};

INSTANTIATE_TEST_SUITE_P(EachStep, RestoreFailurePoint, ::testing::ValuesIn(kRestoreFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zenvra::restore
