// The answers and requests as they travel to and from the program on another machine: every
// request encodes to what decode_request reads back, and every record an answer holds reads back
// from its own JSON, refusing what its to_json could not have written.

#include "desktop/answer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/request.hpp"
#include "platform/json.hpp"
#include "support/detecting_home.hpp"
#include "support/temp_home.hpp"

namespace zenvra::desktop {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "sk-zen-4f1c9a7e";
const std::string kRelay = "https://relay.zenvra.example";
// Markup characters, quotes and non-ASCII text in one name, so a step that escapes too little or
// too much on the way through JSON changes it and the comparisons notice.
const std::string kProfileName = "<b>工作</b> & \"Python\"";

// What the wire does to a record: written out as text and read in again.
json::Value over_the_wire(const json::Value& value) {
  // Going through text, instead of handing the value over directly, means a reader under test sees
  // only what survives serialisation.
  auto read = json::parse(json::dump_compact(value));
  // Throws because this helper returns a value, and the ASSERT macros of GoogleTest work only in
  // functions returning void. The exception still fails the running test.
  if (!read) throw std::runtime_error("unreadable JSON");
  return std::move(*read);
}

// Answers are compared through this text. It shows the content of a record but not which
// alternative of the variant holds it, so the round-trip test compares index() as well.
std::string text_of(const Answer& answer) { return json::dump_compact(to_json(answer)); }

// The status, an import's preview and result, the restore points and a restore, as a home's
// program answers them.
struct Answers {
  AppStatus status;
  ImportPreview preview;
  adapter::ImportResult imported;
  std::vector<restore::RestorePoint> points;
  restore::RestoreResult restored;
  AppStatus managed;
};

// A Linux home where an import of the VS Code extension's configuration has just been made:
// VS Code with a named profile, a profile that cannot be written, its Flatpak install and a
// remote server's folder, so that every kind of editor settings target appears in the status.
class AnswerHome : public ::testing::Test {
 protected:
  void SetUp() override {
    write(".config/Code/User/settings.json", "{\n    // mine\n    \"editor.fontSize\": 14,\n}\n");
    // The profile list is spliced together as raw JSON text, so the name has to go in already
    // escaped. Its quotes would otherwise end the string early and leave the file unparsable.
    write(".config/Code/User/globalStorage/storage.json", R"({"userDataProfiles":[{"location":"p1","name":")" +
                                                              escaped(kProfileName) +
                                                              R"("},{"location":"p2","name":"Python"}]})");
    write(".config/Code/User/profiles/p1/settings.json", "{\"a\": 1}\n");
    fs::create_directories(temp_.root() / "elsewhere");
    fs::create_directories(home() / ".config/Code/User/profiles");
    // Profile p2 is a link to a folder outside the home. This is the profile that cannot be
    // written: its target, code/p2, is expected to carry a problem in the status. The parent
    // folder has to exist before the link can be made.
    fs::create_directory_symlink(temp_.root() / "elsewhere", home() / ".config/Code/User/profiles/p2");
    write(".var/app/com.visualstudio.code/config/Code/User/settings.json", "{}");
    fs::create_directories(home() / ".vscode-server/data");
    write(".vscode/extensions/anthropic.claude-code-2.0.1/package.json", R"({"version":"2.0.1"})");
  }

  [[nodiscard]] fs::path home() const { return temp_.home(); }
  [[nodiscard]] storage::Paths paths() const { return testing::detecting_paths(home()); }
  [[nodiscard]] compatibility::Places places() const { return testing::hermetic_places(temp_.root()); }

  [[nodiscard]] static models::PreparedSelection selection() {
    return {kKey,
            kRelay,
            "claude-sonnet-4-5",
            {"claude-sonnet-4-5", "claude-opus-4-1"},
            std::nullopt,
            Client::ClaudeVscode};
  }

  // Runs one whole import and restore on the temporary home, and the order matters: each step
  // works on the disk as the one before left it. The status is taken before anything is imported,
  // the restore points after the import and the two writes that follow it, and the restore comes
  // last. Any step that fails throws, so no test goes on with half-filled records.
  [[nodiscard]] Answers answers() const {
    Answers made;
    made.status = status_report(paths(), places());
    // What this home leaves at its defaults: a client blocked by its administrator, with an
    // import under way.
    made.managed.clients.push_back(ClientStatus{.client = Client::ClaudeDesktop,
                                                .has_backup = true,
                                                .pending = true,
                                                .config_exists = true,
                                                .config_path = "/x/claude.json",
                                                .targets = {},
                                                .compatibility = {true, "1.0.3", {"managed"}, "已由管理员锁定。"}});
    // One plan feeds both the preview and the commit, so the two records describe the same import.
    // The preview is built first, while the files are still as the user left them.
    auto plan = adapter::plan(paths(), selection(), places());
    if (!plan) throw std::runtime_error(plan.error());
    made.preview = ImportPreview{"preview-1", file_previews(paths(), *plan, kKey), plan->result};
    auto imported = adapter::commit(paths(), *plan);
    if (!imported) throw std::runtime_error(imported.error());
    made.imported = std::move(*imported);
    // Edited since the import, so that its restore point says so.
    write(".claude/settings.json", "{}");
    // A Codex import that never finished, whose record cannot be read.
    testing::write_file(paths().manifest_path(Client::Codex, storage::Manifest::Pending), "{");
    // Listed before the restore below, which needs the review id of the VS Code point, and after
    // the unfinished Codex record is in place, so that one answer holds both a usable point and a
    // broken one.
    made.points = restore::restore_points(paths());
    const auto vscode = std::ranges::find(made.points, Client::ClaudeVscode, &restore::RestorePoint::client);
    if (vscode == made.points.end() || !vscode->review_id) throw std::runtime_error("no restore point");
    // Overwrite, because .claude/settings.json was edited after the import. The review id comes
    // from the point just listed.
    auto restored =
        restore::apply(paths(), Client::ClaudeVscode, *vscode->review_id, restore::ModifiedFiles::Overwrite);
    if (!restored) throw std::runtime_error(restored.error());
    made.restored = std::move(*restored);
    return made;
  }

  void write(const fs::path& relative, std::string_view content) const {
    testing::write_file(home() / relative, content);
  }
  // Encodes the text as a JSON string and drops the surrounding quotes, so it can be placed inside
  // a literal that has its own. For example a"b is dumped as the six characters "a\"b", and the
  // middle four, a\"b, are kept.
  static std::string escaped(const std::string& text) {
    const std::string quoted = json::dump_compact(json::Value(text));
    return quoted.substr(1, quoted.size() - 2);
  }

  // GoogleTest builds a new fixture object for each test, so each one gets its own home and the
  // import made in one cannot reach another.
  const testing::TempHome temp_{"home/alice"};
};

// A request paired with an answer of the type its command gives. The kind labels the pair in
// failure traces and is also the key by which the spoiling test finds it, so labels have to stay
// unique and match that table exactly.
struct AskedAndAnswered {
  std::string kind;
  Request asked;
  Answer answer;
};

// Pairs real records from the home with hand-written ones for what the home does not produce, such
// as an interrupted restore or a model check with and without a model name. The records are copied
// into the vector, so the result stays valid when the argument is a temporary. A new command needs
// an entry here to be covered by the round trip.
std::vector<AskedAndAnswered> every_kind(const Answers& made) {
  const models::SelectionInput selection{"d-1", {"m1", "m2"}, "m2", std::nullopt};
  return {
      {"app_status", AppStatusRequest{}, made.status},
      {"discover_models", DiscoverModelsRequest{{Client::Codex, kKey, kRelay}},
       models::DiscoveryResponse{"d-1", Client::Codex, kRelay, {{"m1", "Model One"}, {"m2", "m2"}}}},
      {"import_config", ImportConfigRequest{selection}, made.imported},
      {"preview_import", PreviewImportRequest{selection}, made.preview},
      {"commit_import", CommitImportRequest{"preview-1"}, made.imported},
      {"restore_points", RestorePointsRequest{}, made.points},
      {"restore_config", RestoreConfigRequest{Client::ClaudeVscode, "r-1", restore::ModifiedFiles::Overwrite},
       made.restored},
      {"restore_config, interrupted", RestoreConfigRequest{Client::Codex, "r-2", restore::ModifiedFiles::Refuse},
       restore::RestoreResult{Client::Codex, 3, "/x/recovery", true}},
      {"app_status, managed", AppStatusRequest{}, made.managed},
      {"check_model", CheckModelRequest{"d-1", "m1"}, models::ModelCheck{842, "claude-sonnet-4-5-20250929"}},
      {"check_model, no model named", CheckModelRequest{"d-1", "m1"}, models::ModelCheck{7, std::nullopt}},
      {"client_table", ClientTableRequest{}, ClientTable{}},
      {"check_address", CheckAddressRequest{kRelay}, models::StationAddress{kRelay}},
  };
}

// Guards the other tests: a round trip proves little if the lists are empty or the optional
// members unset. It also pins positions that the spoiling test relies on, such as code/p1 being
// targets[1] of the VS Code client and code-flatpak being targets[3].
TEST_F(AnswerHome, TheRecordsOfTheseAnswersHoldEveryKindOfMember) {
  const Answers made = answers();
  const ClientStatus& vscode = made.status.clients.back();
  ASSERT_EQ(vscode.client, Client::ClaudeVscode);
  std::vector<std::string> names;
  for (const editors::Target& target : vscode.targets) names.push_back(target.settings.name());
  EXPECT_EQ(names, (std::vector<std::string>{"code", "code/p1", "code/p2", "code-flatpak", "vscode-server"}));
  EXPECT_EQ(vscode.targets[1].profile_name, kProfileName);
  EXPECT_TRUE(vscode.targets[2].problem);
  EXPECT_FALSE(vscode.compatibility.warnings.empty());
  EXPECT_FALSE(made.imported.settings_written.empty());
  EXPECT_FALSE(made.preview.files.empty());
  ASSERT_EQ(made.points[2].client, Client::ClaudeVscode);
  EXPECT_TRUE(made.points[2].created_at);
  EXPECT_TRUE(made.points[2].review_id);
  // Both values of each flag, so that a flag read back as its default shows.
  const std::vector<restore::RestoreFile>& files = made.points[2].files;
  // Three, because SetUp writes three settings.json files: the default profile, p1 and the Flatpak
  // install. The one modified file is .claude/settings.json, rewritten after the import.
  EXPECT_EQ(std::ranges::count(files, true, &restore::RestoreFile::existed_before), 3);
  EXPECT_EQ(std::ranges::count(files, true, &restore::RestoreFile::modified_since_import), 1);
  EXPECT_TRUE(made.points[3].pending);
  EXPECT_TRUE(made.points[3].error);
  EXPECT_GT(made.restored.restored_files, 0u);
}

TEST_F(AnswerHome, EveryAnswerReadsBackAsTheRecordItsCommandAnswers) {
  for (const AskedAndAnswered& each : every_kind(answers())) {
    SCOPED_TRACE(each.kind);
    const auto read = answer_from_json(each.asked, over_the_wire(to_json(each.answer)));
    ASSERT_TRUE(read) << read.error();
    // import_config and commit_import both answer with an import result, so what matters is that
    // the same record type comes back, not that the command can be told from it.
    EXPECT_EQ(read->index(), each.answer.index());
    EXPECT_EQ(text_of(*read), text_of(each.answer));
  }
}

TEST_F(AnswerHome, KeysALaterProgramAddsAreIgnored) {
  const Answers made = answers();
  json::Value status = made.status.to_json();
  // Unknown keys are added at the top level and inside nested records, since each reader has to
  // skip them by itself. The text is then compared with the untouched record, which shows that the
  // extra keys are dropped and nothing beside them is disturbed.
  status["remote"] = true;
  status["clients"][4]["targets"][1]["lastWritten"] = 1700000000;
  status["clients"][4]["compatibility"]["notes"] = json::Value::array();
  json::Value preview = made.preview.to_json();
  preview["result"]["restartNeeded"] = "yes";
  preview["files"][0]["mode"] = 384;

  const auto status_read = answer_from_json(AppStatusRequest{}, over_the_wire(status));
  ASSERT_TRUE(status_read) << status_read.error();
  EXPECT_EQ(text_of(*status_read), text_of(made.status));
  const auto preview_read =
      answer_from_json(PreviewImportRequest{{"d-1", {"m1"}, "m1", std::nullopt}}, over_the_wire(preview));
  ASSERT_TRUE(preview_read) << preview_read.error();
  EXPECT_EQ(text_of(*preview_read), text_of(made.preview));
}

// One change to an answer this home's program gave, and the member it breaks.
struct Spoiled {
  // Looked up by exact match in every_kind, so app_status means the plain status and not the
  // managed one.
  std::string kind;
  std::function<void(json::Value&)> spoil;
  // Written as the reader reports it: members joined by dots, list positions in brackets. An
  // answer that is itself a list starts with the bracket, as in [0].createdAt.
  std::string refused_at;  // empty: the answer as a whole
};

TEST_F(AnswerHome, AnAnswerItsRecordCouldNotHaveWrittenIsRefusedNamingTheMember) {
  // The rows cover missing members, wrong types, unknown enum names, numbers out of range or not
  // whole, and values that are well formed but disagree with their neighbours, such as the target
  // name cursor on a VS Code target. Paths with clients[4] mean the VS Code client, the last in
  // the status.
  const std::vector<Spoiled> spoiled = {
      {"app_status", [](json::Value& v) { v["clients"][4]["targets"][1].erase("path"); }, "clients[4].targets[1].path"},
      {"app_status", [](json::Value& v) { v["clients"][0]["hasBackup"] = "no"; }, "clients[0].hasBackup"},
      {"app_status", [](json::Value& v) { v["clients"][2]["client"] = "claude-web"; }, "clients[2].client"},
      {"app_status", [](json::Value& v) { v["clients"][4]["targets"][0]["editor"] = "Notepad"; },
       "clients[4].targets[0].editor"},
      {"app_status", [](json::Value& v) { v["clients"][4]["targets"][0]["scope"] = "workspace"; },
       "clients[4].targets[0].scope"},
      {"app_status", [](json::Value& v) { v["clients"][4]["targets"][1]["name"] = "code/../p1"; },
       "clients[4].targets[1].name"},
      {"app_status", [](json::Value& v) { v["clients"][4]["targets"][0]["name"] = "cursor"; },
       "clients[4].targets[0].name"},
      {"app_status", [](json::Value& v) { v["clients"][4]["targets"][3].erase("label"); },
       "clients[4].targets[3].label"},
      {"app_status", [](json::Value& v) { v["clients"][4]["targets"][1]["profile"] = nullptr; },
       "clients[4].targets[1].profile"},
      {"app_status", [](json::Value& v) { v["clients"][4]["compatibility"]["version"] = 2; },
       "clients[4].compatibility.version"},
      {"app_status", [](json::Value& v) { v["clients"][1]["compatibility"]["warnings"][0] = false; },
       "clients[1].compatibility.warnings"},
      {"app_status", [](json::Value& v) { v["clients"] = json::Value::object(); }, "clients"},
      {"discover_models", [](json::Value& v) { v["models"][0] = "m1"; }, "models[0]"},
      {"discover_models", [](json::Value& v) { v.erase("discoveryId"); }, "discoveryId"},
      {"import_config", [](json::Value& v) { v.erase("settingsWritten"); }, "settingsWritten"},
      {"preview_import", [](json::Value& v) { v["result"]["files"] = "a"; }, "result.files"},
      {"preview_import", [](json::Value& v) { v["files"][0].erase("diff"); }, "files[0].diff"},
      {"restore_points", [](json::Value& v) { v[0]["createdAt"] = -1; }, "[0].createdAt"},
      {"restore_points", [](json::Value& v) { v[2]["files"][0]["existedBefore"] = 1; }, "[2].files[0].existedBefore"},
      {"restore_points", [](json::Value& v) { v = json::Value::object(); }, ""},
      {"restore_config", [](json::Value& v) { v["restoredFiles"] = 1.5; }, "restoredFiles"},
      {"check_model", [](json::Value& v) { v["ok"] = false; }, "ok"},
      {"check_model", [](json::Value& v) { v["latencyMs"] = "842"; }, "latencyMs"},
      {"client_table", [](json::Value& v) { v["clients"][1]["id"] = "claude-web"; }, "clients[1].id"},
      {"client_table", [](json::Value& v) { v.erase("configurations"); }, "configurations"},
      {"check_address", [](json::Value& v) { v = kRelay; }, ""},
  };
  const auto kinds = every_kind(answers());
  for (const Spoiled& each : spoiled) {
    SCOPED_TRACE(each.kind + " at " + each.refused_at);
    // The ASSERT that follows catches a label with no matching pair before the iterator is
    // dereferenced.
    const auto asked = std::ranges::find(kinds, each.kind, &AskedAndAnswered::kind);
    ASSERT_NE(asked, kinds.end());
    // Encoded afresh for each row, so one row's damage does not carry over into the next and the
    // member named in the error can only be the one just changed.
    json::Value answer = to_json(asked->answer);
    each.spoil(answer);
    const auto read = answer_from_json(asked->asked, over_the_wire(answer));
    ASSERT_FALSE(read);
    // The path goes in full-width brackets after the fixed message, and is left out with its
    // brackets when the whole answer is refused. The comparison is exact, so a reader that refuses
    // for the right reason but names another member fails here.
    const std::string expected =
        std::string(kMalformedAnswerMessage) + (each.refused_at.empty() ? "" : "（" + each.refused_at + "）");
    EXPECT_EQ(read.error(), expected);
  }
}

// The record is chosen by what was asked, never guessed from the answer's shape.
TEST_F(AnswerHome, ARecordOfAnotherCommandIsRefused) {
  const Answers made = answers();
  // Each answer is a valid record, only not one for the command asked, so a refusal here comes
  // from the choice of reader and not from damaged JSON.
  const std::vector<std::pair<Request, Answer>> mismatched = {
      {AppStatusRequest{}, made.imported},
      {CommitImportRequest{"preview-1"}, made.preview},
      {RestorePointsRequest{}, made.restored},
      {CheckAddressRequest{kRelay}, ClientTable{}},
  };
  for (const auto& [asked, answer] : mismatched) {
    const auto read = answer_from_json(asked, over_the_wire(to_json(answer)));
    ASSERT_FALSE(read) << text_of(answer);
    // Only the start is compared, because which member is reported depends on the order in which
    // the reader checks them.
    EXPECT_TRUE(read.error().starts_with(kMalformedAnswerMessage)) << read.error();
  }
}

TEST(RequestEncoding, EveryRequestDecodesBackToItself) {
  // The optional list of editor targets appears absent, filled and empty. Absent and empty are
  // different requests, so an encoder that wrote both the same way would fail the equality check
  // below.
  const std::vector<Request> requests = {
      AppStatusRequest{},
      ClientTableRequest{},
      CheckAddressRequest{"https://relay.zenvra.example/api"},
      DiscoverModelsRequest{{Client::ClaudeDesktop, kKey, kRelay}},
      ImportConfigRequest{{"d-1", {"m1", "m2"}, "m2", std::nullopt}},
      ImportConfigRequest{{"d-1", {"m1"}, "m1", std::vector<std::string>{"code", "code/p1", "vscode-server"}}},
      PreviewImportRequest{{"d-2", {"m1", "m2"}, "m1", std::vector<std::string>{}}},
      PreviewImportRequest{{"d-2", {"m2"}, "m2", std::nullopt}},
      CommitImportRequest{"p-9"},
      RestorePointsRequest{},
      RestoreConfigRequest{Client::CodexDesktop, "r-1", restore::ModifiedFiles::Refuse},
      RestoreConfigRequest{Client::ClaudeVscode, "r-2", restore::ModifiedFiles::Overwrite},
      CheckModelRequest{"d-3", "claude-opus-4-1"},
  };
  for (const Request& request : requests) {
    const EncodedRequest encoded = encode_request(request);
    SCOPED_TRACE(encoded.command + " " + json::dump_compact(encoded.args));
    // Only the arguments pass through JSON text; the command name is handed over as the plain
    // string that encode_request returned.
    const auto decoded = decode_request(encoded.command, over_the_wire(encoded.args));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->index(), request.index());
    EXPECT_TRUE(*decoded == request);
  }
}

}  // namespace
}  // namespace zenvra::desktop
