// Kills an import or a restore at every file operation in turn and checks that
// what is left on disk can always be returned to its exact earlier state.
//
// The parent prepares a fresh home, then re-runs this binary as a child that does
// the work through a FileOps which raises SIGKILL on itself at operation k.

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>

#include "platform/json.hpp"
#include "restore.hpp"
#include "storage.hpp"
#include "storage/file_ops.hpp"
#include "support/child.hpp"
#include "support/temp_home.hpp"

namespace zenvra::crash {
namespace {

using storage::Contents;
using storage::FileKind;
using storage::Paths;
using testing::read_file;
using testing::set_file;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kHomeVariable = "ZENVRA_CRASH_HOME";
constexpr const char* kKillAtVariable = "ZENVRA_CRASH_KILL_AT";
constexpr long kNeverKill = 1'000'000;

enum class Scenario { Commit, Restore };

struct FileState {
  FileKind kind;
  Contents earliest;  // before any import of the plan
  Contents before;    // before the import under test (after the earlier import, if any)
  std::string after;  // what the import under test writes
};

struct Plan {
  Scenario scenario = Scenario::Commit;
  Client client = Client::Claude;
  std::vector<FileState> files;
  bool earlier_import = false;  // an import earliest -> before was committed first
  bool interrupted = false;     // Restore: a pending marker of before -> after lies on top
  std::size_t written = 0;      // Restore + interrupted: how many files the interrupted import wrote
};

// ---- The child ----

class KillingFileOps : public storage::FileOps {
 public:
  explicit KillingFileOps(long kill_at) : kill_at_(kill_at) {}
  [[nodiscard]] long count() const { return count_; }

  std::expected<std::string, std::error_code> read(const fs::path& path, std::size_t limit) override {
    step();
    return FileOps::read(path, limit);
  }
  std::expected<posix::Fd, std::error_code> create_temporary(const fs::path& temporary,
                                                             const fs::path& destination) override {
    step();
    return FileOps::create_temporary(temporary, destination);
  }
  posix::Outcome set_mode(const posix::Fd& file, const fs::path& destination) override {
    step();
    return FileOps::set_mode(file, destination);
  }
  posix::Outcome write(const posix::Fd& file, const fs::path& destination, std::string_view bytes) override {
    step();
    return FileOps::write(file, destination, bytes);
  }
  // A killed process loses nothing the kernel already holds, so the flushes are
  // counted as kill points but skipped: that keeps hundreds of runs quick.
  posix::Outcome sync(const posix::Fd&, const fs::path&) override {
    step();
    return {};
  }
  posix::Outcome rename(const fs::path& from, const fs::path& to) override {
    step();
    return FileOps::rename(from, to);
  }
  posix::Outcome remove(const fs::path& path) override {
    step();
    return FileOps::remove(path);
  }
  posix::Outcome sync_directory(const fs::path&) override {
    step();
    return {};
  }

 private:
  void step() {
    if (++count_ == kill_at_) ::raise(SIGKILL);
  }
  long kill_at_;
  long count_ = 0;
};

TEST(CrashChild, RunsThePlanUntilKilled) {
  const char* home = testing::environment_value(kHomeVariable);
  const char* kill_at = testing::environment_value(kKillAtVariable);
  if (home == nullptr || kill_at == nullptr) GTEST_SKIP() << "runs only as the child of the crash tests";
  const Paths paths = Paths::for_home(home);
  const auto plan = json::parse(*read_file(fs::path(home) / "plan.json")).value();
  const Client client = parse_client(plan["client"].get<std::string>()).value();

  std::vector<storage::FileChange> changes;
  for (const auto& file : plan["changes"]) {
    const FileKind kind = storage::parse_file_kind(file["kind"].get<std::string>()).value();
    const auto before = storage::read_optional(paths.target(kind));
    ASSERT_TRUE(before) << before.error();
    changes.push_back({kind, paths.target(kind), file["after"].get<std::string>(), *before});
  }

  KillingFileOps ops(std::stol(kill_at));
  std::string outcome;
  {
    storage::ScopedFileOps installed(ops);
    if (plan["scenario"] == "commit") {
      auto lock = paths.lock();
      ASSERT_TRUE(lock) << lock.error();
      const auto changed = storage::commit(paths, client, changes);
      outcome = changed ? "ok" : changed.error();
    } else {
      const auto shown = restore::preview(paths, client);
      ASSERT_TRUE(shown) << shown.error();
      const auto restored = restore::apply(paths, client, shown->review_id, restore::ModifiedFiles::Overwrite);
      outcome = restored ? "ok" : restored.error();
    }
  }
  write_file(fs::path(home) / "outcome.txt", outcome + "\n" + std::to_string(ops.count()));
  EXPECT_EQ(outcome, "ok");
}

// ---- The parent ----

std::string plan_text(const Plan& plan) {
  json::Value changes = json::Value::array();
  for (const FileState& file : plan.files) {
    json::Value change = json::Value::object();
    change["kind"] = std::string(storage::file_kind_name(file.kind));
    change["after"] = file.after;
    changes.push_back(std::move(change));
  }
  json::Value text = json::Value::object();
  text["scenario"] = plan.scenario == Scenario::Commit ? "commit" : "restore";
  text["client"] = std::string(client_name(plan.client));
  text["changes"] = std::move(changes);
  return json::dump_compact(text);
}

void commit_now(const Paths& paths, Client client, const std::vector<storage::FileChange>& changes) {
  auto lock = paths.lock();
  ASSERT_TRUE(lock) << lock.error();
  const auto changed = storage::commit(paths, client, changes);
  ASSERT_TRUE(changed) << changed.error();
}

// Leaves the home as the child should find it.
void prepare(const Paths& paths, const Plan& plan) {
  for (const FileState& file : plan.files) set_file(paths.target(file.kind), file.earliest);
  if (plan.earlier_import) {
    std::vector<storage::FileChange> changes;
    for (const FileState& file : plan.files) {
      if (file.before != file.earliest) changes.push_back({file.kind, paths.target(file.kind), *file.before, file.earliest});
    }
    if (!changes.empty()) commit_now(paths, plan.client, changes);
  }
  if (plan.scenario == Scenario::Commit) {
    write_file(paths.home / "plan.json", plan_text(plan));
    return;
  }
  std::vector<storage::FileChange> changes;
  for (const FileState& file : plan.files) {
    if (file.before != file.after) changes.push_back({file.kind, paths.target(file.kind), file.after, file.before});
  }
  if (!plan.interrupted) {
    commit_now(paths, plan.client, changes);
  } else {
    // What a process killed in the middle of its writes leaves behind.
    storage::Backup marker{1, storage_client(plan.client), 1, {}};
    for (const auto& change : changes) {
      marker.entries.push_back(
          {change.kind, paths.target(change.kind), change.before, storage::content_hash(change.content)});
    }
    write_file(paths.manifest_path(plan.client, storage::Manifest::Pending), *storage::manifest_text(marker));
    for (std::size_t i = 0; i < changes.size() && i < plan.written; ++i) {
      write_file(paths.target(changes[i].kind), changes[i].content);
    }
  }
  write_file(paths.home / "plan.json", plan_text(plan));
}

std::string shown(const Contents& contents) { return contents ? "\"" + *contents + "\"" : "absent"; }

bool recorded_in(const Paths& paths, Client client, storage::Manifest manifest, const FileState& file) {
  if (!fs::exists(paths.manifest_path(client, manifest))) return false;
  const auto loaded = storage::load_manifest(paths, storage_client(client), paths.manifest_path(client, manifest));
  EXPECT_TRUE(loaded) << loaded.error();
  if (!loaded) return false;
  for (const storage::Entry& entry : loaded->backup.entries) {
    if (entry.kind == file.kind && entry.after_hash == storage::content_hash(file.after)) return true;
  }
  return false;
}

void expect_files(const Paths& paths, const Plan& plan, Contents FileState::*state, const std::string& when) {
  for (const FileState& file : plan.files) {
    EXPECT_EQ(read_file(paths.target(file.kind)), file.*state)
        << when << ": " << paths.target(file.kind) << " should be " << shown(file.*state);
  }
}

// Restores until nothing is left: the pending marker first (back to `before`), then the backup (to `earliest`).
void restore_everything(const Paths& paths, const Plan& plan, const std::string& when) {
  for (int round = 0; paths.has_backup(plan.client); ++round) {
    ASSERT_LT(round, 2) << when;
    const auto shown_preview = restore::preview(paths, plan.client);
    ASSERT_TRUE(shown_preview) << when << ": " << shown_preview.error();
    const bool pending = shown_preview->pending;
    const auto restored =
        restore::apply(paths, plan.client, shown_preview->review_id, restore::ModifiedFiles::Overwrite);
    ASSERT_TRUE(restored) << when << ": " << restored.error();
    EXPECT_EQ(restored->was_pending, pending) << when;
    if (pending) expect_files(paths, plan, &FileState::before, when + ", after restoring the pending marker");
  }
  expect_files(paths, plan, &FileState::earliest, when + ", after restoring everything");
  EXPECT_FALSE(fs::exists(paths.manifest_path(plan.client, storage::Manifest::Pending))) << when;
  EXPECT_FALSE(fs::exists(paths.manifest_path(plan.client, storage::Manifest::Backup))) << when;
}

void check_killed_commit(const Paths& paths, const Plan& plan, const std::string& when) {
  for (const FileState& file : plan.files) {
    const Contents now = read_file(paths.target(file.kind));
    ASSERT_TRUE(now == file.before || now == file.after)
        << when << ": " << paths.target(file.kind) << " holds " << shown(now);
    if (now != file.before) {
      EXPECT_TRUE(recorded_in(paths, plan.client, storage::Manifest::Pending, file) ||
                  recorded_in(paths, plan.client, storage::Manifest::Backup, file))
          << when << ": " << paths.target(file.kind) << " was written but no manifest covers it";
    }
  }
}

void check_killed_restore(const Paths& paths, const Plan& plan, const std::string& when) {
  const bool from_pending = plan.interrupted;
  const auto target_of = [&](const FileState& file) { return from_pending ? file.before : file.earliest; };
  const auto start_of = [&](std::size_t i) -> Contents {
    const FileState& file = plan.files[i];
    if (!from_pending) return file.after;
    // Only the first `written` changed files were written by the interrupted import.
    std::size_t changed_index = 0;
    for (std::size_t j = 0; j < i; ++j) changed_index += plan.files[j].before != plan.files[j].after ? 1 : 0;
    return file.before != file.after && changed_index < plan.written ? Contents{file.after} : file.before;
  };
  bool any_put_back = false;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const FileState& file = plan.files[i];
    const Contents now = read_file(paths.target(file.kind));
    ASSERT_TRUE(now == start_of(i) || now == target_of(file))
        << when << ": " << paths.target(file.kind) << " holds " << shown(now);
    any_put_back = any_put_back || (now != start_of(i));
  }
  const bool manifest_gone = !fs::exists(
      paths.manifest_path(plan.client, from_pending ? storage::Manifest::Pending : storage::Manifest::Backup));
  if (manifest_gone) {
    for (const FileState& file : plan.files) {
      EXPECT_EQ(read_file(paths.target(file.kind)), target_of(file)) << when;
    }
  }
  if (any_put_back) {
    EXPECT_TRUE(fs::exists(paths.app_dir / "recovery") && !fs::is_empty(paths.app_dir / "recovery"))
        << when << ": files were put back before a safety copy existed";
  }
}

struct RunResult {
  bool completed = false;
  long operations = 0;
  bool left_temporary = false;  // the killed run left a temporary file behind
};

// The temporary files in every folder the program writes.
std::vector<std::string> leftovers(const Paths& paths) {
  std::vector<fs::path> folders{paths.app_dir, paths.app_dir / "recovery"};
  for (FileKind kind : storage::all_file_kinds()) folders.push_back(paths.target(kind).parent_path());
  std::vector<std::string> found;
  for (const fs::path& folder : folders) {
    for (const std::string& name : testing::temporary_files(folder)) found.push_back((folder / name).string());
  }
  return found;
}

// Whoever takes the write lock next clears what the killed run left.
bool expect_leftovers_cleared(const Paths& paths, const std::string& when) {
  const bool left = !leftovers(paths).empty();
  {
    const auto lock = paths.lock();
    EXPECT_TRUE(lock) << when << ": " << lock.error();
  }
  const auto remaining = leftovers(paths);
  EXPECT_TRUE(remaining.empty()) << when << ": the next holder of the lock left " << remaining.front();
  return left;
}

// The parent's own set-up and restores are not under test: flushing them to the
// disk would only make the many runs slow.
class UnflushedFileOps : public storage::FileOps {
 public:
  posix::Outcome sync(const posix::Fd&, const fs::path&) override { return {}; }
  posix::Outcome sync_directory(const fs::path&) override { return {}; }
};

// One child run killed at operation k (or not at all), with every check after it.
RunResult run_once(const Plan& plan, long kill_at, const std::string& label) {
  UnflushedFileOps unflushed;
  storage::ScopedFileOps installed(unflushed);
  TempHome home;
  const Paths paths = Paths::for_home(home.root());
  prepare(paths, plan);
  if (::testing::Test::HasFatalFailure()) return {true, 0};
  const auto child = testing::run_this_binary(
      "CrashChild.*", {{kHomeVariable, home.root().native()}, {kKillAtVariable, std::to_string(kill_at)}});
  const std::string when = label + ", killed at operation " + std::to_string(kill_at);
  RunResult result;
  if (child.killed) {
    EXPECT_EQ(child.signal, SIGKILL) << when;
    if (plan.scenario == Scenario::Commit) {
      check_killed_commit(paths, plan, when);
    } else {
      check_killed_restore(paths, plan, when);
    }
    result.left_temporary = expect_leftovers_cleared(paths, when);
  } else {
    const auto outcome = read_file(home.root() / "outcome.txt").value_or("none\n0");
    EXPECT_EQ(child.status, 0) << label << ": the uninterrupted run failed: " << outcome;
    result.completed = true;
    result.operations = std::stol(outcome.substr(outcome.find('\n') + 1));
    const bool any_change = std::ranges::any_of(plan.files, [](const FileState& f) { return f.before != f.after; });
    if (plan.scenario == Scenario::Commit && any_change) {
      for (const FileState& file : plan.files) {
        EXPECT_EQ(read_file(paths.target(file.kind)), file.after) << label;
      }
      EXPECT_FALSE(paths.pending(plan.client)) << label;
    }
  }
  if (!::testing::Test::HasFatalFailure()) restore_everything(paths, plan, when);
  return result;
}

void kill_at_every_operation(const Plan& plan, const std::string& label) {
  bool any_left = false;
  for (long k = 1;; ++k) {
    const RunResult result = run_once(plan, k, label);
    any_left = any_left || result.left_temporary;
    if (::testing::Test::HasFailure() || result.completed) {
      if (result.completed) {
        EXPECT_EQ(result.operations, k - 1) << label;
        // A kill at each rename leaves the file it was about to rename.
        EXPECT_TRUE(any_left) << label << ": no kill left a temporary file";
      }
      return;
    }
    ASSERT_LT(k, 2000) << label << ": the run never completes";
  }
}

const std::string kJson = "{\n  \"中文\": \"值\",\n  \"n\": 1\n}";

TEST(Crash, CommitOfThreeCodexFilesIntoAFreshHome) {
  const Plan plan{Scenario::Commit,
                  Client::CodexDesktop,
                  {{FileKind::CodexCatalog, std::nullopt, std::nullopt, "{\"models\":[]}"},
                   {FileKind::CodexAuth, "{\"OPENAI_API_KEY\":\"old\"}", "{\"OPENAI_API_KEY\":\"old\"}", kJson},
                   {FileKind::CodexConfig, "model = \"a\"\n", "model = \"a\"\n", "model = \"b\"\n# 注释\n"}}};
  kill_at_every_operation(plan, "codex commit");
}

TEST(Crash, CommitMergingIntoAnEarlierBackup) {
  const Plan plan{Scenario::Commit,
                  Client::ClaudeVscode,
                  {{FileKind::ClaudeSettings, "{}", "{\"env\":{\"A\":\"1\"}}", "{\"env\":{\"A\":\"2\"}}"},
                   {FileKind::ClaudeVscode, "// mine\n{}", "// mine\n{}", "// mine\n{\"x\":true}"}},
                  true};
  kill_at_every_operation(plan, "claude-vscode commit over an earlier import");
}

TEST(Crash, CommitOfFourDesktopFilesWithOneUnchanged) {
  const Plan plan{Scenario::Commit,
                  Client::ClaudeDesktop,
                  {{FileKind::ClaudeDesktopConfig, "{\"a\":1}", "{\"a\":1}", "{\"a\":2}"},
                   {FileKind::ClaudeThreepConfig, std::nullopt, std::nullopt, "{}"},
                   {FileKind::ClaudeDesktopProfile, "same", "same", "same"},
                   {FileKind::ClaudeDesktopMeta, "", "", kJson}}};
  kill_at_every_operation(plan, "claude-desktop commit");
}

TEST(Crash, RestoreOfTheBackup) {
  const Plan plan{Scenario::Restore,
                  Client::Codex,
                  {{FileKind::CodexCatalog, std::nullopt, std::nullopt, "{\"models\":[]}"},
                   {FileKind::CodexAuth, "auth 0", "auth 1", "auth 2"},
                   {FileKind::CodexConfig, std::nullopt, "config 1", "config 2"}},
                  true};
  kill_at_every_operation(plan, "codex restore of the backup");
}

TEST(Crash, RestoreOfAnInterruptedImportThenTheBackup) {
  const Plan plan{Scenario::Restore,
                  Client::ClaudeVscode,
                  {{FileKind::ClaudeSettings, std::nullopt, "settings 1", "settings 2"},
                   {FileKind::ClaudeVscode, "vscode 0", "vscode 0", "vscode 2"}},
                  true,
                  true,
                  1};
  kill_at_every_operation(plan, "claude-vscode restore of a pending marker");
}

// ---- The longer randomised soak (tests/soak.sh) ----

Contents random_contents(std::mt19937_64& random, bool may_be_absent) {
  static const std::vector<std::string> pieces = {"a", "{", "}", "\n", "中文", "\"", "\\", " ", "é", "0"};
  if (may_be_absent && random() % 3 == 0) return std::nullopt;
  std::string text;
  const std::size_t length = random() % 12;
  for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
  return text;
}

Plan random_plan(std::mt19937_64& random) {
  static const std::vector<std::pair<Client, std::vector<FileKind>>> clients = {
      {Client::Claude, {FileKind::ClaudeSettings}},
      {Client::ClaudeVscode, {FileKind::ClaudeSettings, FileKind::ClaudeVscode}},
      {Client::ClaudeDesktop,
       {FileKind::ClaudeDesktopConfig, FileKind::ClaudeThreepConfig, FileKind::ClaudeDesktopProfile,
        FileKind::ClaudeDesktopMeta}},
      {Client::Codex, {FileKind::CodexCatalog, FileKind::CodexAuth, FileKind::CodexConfig}},
      {Client::CodexDesktop, {FileKind::CodexCatalog, FileKind::CodexAuth, FileKind::CodexConfig}}};
  const auto& [client, kinds] = clients[random() % clients.size()];
  Plan plan;
  plan.client = client;
  plan.scenario = random() % 2 == 0 ? Scenario::Commit : Scenario::Restore;
  plan.earlier_import = random() % 2 == 0;
  plan.interrupted = random() % 2 == 0;
  std::vector<FileKind> chosen = kinds;
  std::shuffle(chosen.begin(), chosen.end(), random);
  chosen.resize(1 + random() % chosen.size());
  for (FileKind kind : chosen) {
    FileState file{kind, random_contents(random, true), std::nullopt, ""};
    file.before = plan.earlier_import ? random_contents(random, true) : file.earliest;
    // An earlier import can only write text; a file it did not touch keeps its earliest state.
    if (!file.before) file.before = file.earliest;
    const Contents after = random() % 5 == 0 && file.before ? file.before : random_contents(random, false);
    file.after = *after;
    plan.files.push_back(file);
  }
  if (plan.scenario == Scenario::Restore &&
      std::ranges::none_of(plan.files, [](const FileState& f) { return f.before != f.after; })) {
    plan.files[0].after = plan.files[0].before.value_or("") + "!";
  }
  plan.written = random() % (plan.files.size() + 1);
  return plan;
}

TEST(CrashSoak, RandomPlansKilledAtRandomOperations) {
  const char* runs_text = testing::environment_value("ZENVRA_SOAK_RUNS");
  if (runs_text == nullptr) GTEST_SKIP() << "set ZENVRA_SOAK_RUNS (tests/soak.sh does)";
  const char* seed_text = testing::environment_value("ZENVRA_SOAK_SEED");
  const std::uint64_t seed = seed_text ? std::stoull(seed_text) : std::random_device{}();
  std::mt19937_64 random(seed);
  const long runs = std::stol(runs_text);
  for (long run = 0; run < runs && !::testing::Test::HasFailure(); ++run) {
    const Plan plan = random_plan(random);
    const std::string label = "seed " + std::to_string(seed) + " run " + std::to_string(run) + " (" +
                              std::string(client_name(plan.client)) +
                              (plan.scenario == Scenario::Commit ? " commit)" : " restore)");
    const RunResult whole = run_once(plan, kNeverKill, label);
    if (whole.operations == 0) continue;
    run_once(plan, 1 + static_cast<long>(random() % static_cast<std::uint64_t>(whole.operations)), label);
  }
  std::cout << "soak seed " << seed << ", " << runs << " runs\n";
}

}  // namespace
}  // namespace zenvra::crash
