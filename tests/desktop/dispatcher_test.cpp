/*
 * Drives a Dispatcher with JSON commands and checks the record or the error text it answers. The
 * state, task pool and dispatcher are the program's own types, while FakeOperations stands in for
 * the work behind them, so a test can make that work fail, throw or pause. A command travels from
 * the fixture's helpers through dispatch() to one of the fake's functions, and its answer comes
 * back through a future. Much of what is checked concerns two pieces of shared state: the
 * discovery session that imports and checks depend on, and the busy flag that admits one guarded
 * command at a time. The tests run mainly with file commands on the calling thread, and two run
 * them on a worker of their own.
 */
#include "desktop/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "desktop/state.hpp"

namespace zenvra::desktop {
namespace {

using namespace std::chrono_literals;

// Text that does not parse marks the test as failed, but the caller still gets a default Value to
// go on with.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

// Holds a fake operation inside its work until the test lets it go, so that
// "while it runs" is a fact of the test rather than a matter of timing. The
// limit only keeps a test that never releases it from hanging the run.
class Gate {
 public:
  // Signals entry before blocking, so the test knows the work has begun. A promise takes one
  // value, so a gate serves one pass: a second call throws std::future_error. Tests therefore
  // replace the gated function before they let the same command run again.
  void wait_inside() {
    entered_.set_value();
    (void)release_future_.wait_for(60s);
  }
  // The assertion has to sit in a function returning void, and when it fails it leaves this
  // function only.
  void wait_until_entered() { ASSERT_EQ(entered_future_.wait_for(60s), std::future_status::ready); }
  void release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  // Initialised from entered_, so it must stay declared after it: members are initialised in
  // declaration order. The same holds for the release pair below.
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> release_;
  std::shared_future<void> release_future_ = release_.get_future().share();
};

// The root here has no "/v1", unlike the address the fixture's discover() sends. That difference
// lets a test tell the address that was typed from the one the discovery returned.
models::Discovery two_models() {
  return {"sk-test",
          "https://relay.test",
          {{"m1", "Model One"}, {"m2", "m2"}},
          parse(R"({"data":[{"id":"m1"},{"id":"m2"}]})")};
}

// Sets the two fields the tests compare and leaves the others at their defaults.
adapter::ImportResult imported(Client client, std::string model) {
  adapter::ImportResult result;
  result.client = client;
  result.model = std::move(model);
  return result;
}

restore::RestoreResult restored(Client client, std::uint64_t files) {
  return restore::RestoreResult{client, files, "/safety", false};
}

using RestoreWork = std::function<Result<restore::RestoreResult>(Client, const std::string&, restore::ModifiedFiles)>;

// The returned function captures nothing, so it can be stored in a fake and run on another thread
// after this call is over.
RestoreWork failing_restore() {
  return [](Client, const std::string&, restore::ModifiedFiles) {
    return Result<restore::RestoreResult>(fail("恢复失败。"));
  };
}

// Most methods count the call and pass it to a replaceable function, so a test changes one
// behaviour and keeps the defaults for the rest. plan_import and commit_import have fixed
// behaviour and do not go through on_import. A test must replace a function only while no command
// that uses it is running, because nothing here locks them.
class FakeOperations final : public Operations {
 public:
  std::function<Result<AppStatus>()> on_status = [] { return Result<AppStatus>(AppStatus{true, {}}); };
  std::function<Result<models::Discovery>(const models::DiscoveryInput&)> on_discover =
      [](const models::DiscoveryInput&) { return Result<models::Discovery>(two_models()); };
  std::function<Result<adapter::ImportResult>(const models::PreparedSelection&)> on_import =
      [](const models::PreparedSelection& selection) {
        // Echoes the client and model of the prepared selection, so the answer shows what the
        // dispatcher passed on.
        return Result<adapter::ImportResult>(imported(selection.client, selection.model));
      };
  std::function<Result<std::vector<restore::RestorePoint>>()> on_restore_points = [] {
    return Result<std::vector<restore::RestorePoint>>();
  };
  RestoreWork on_restore = [](Client client, const std::string&, restore::ModifiedFiles) {
    return Result<restore::RestoreResult>(restored(client, 2));
  };
  std::function<Result<models::ModelCheck>(const models::CheckTarget&)> on_check =
      [](const models::CheckTarget& target) {
        return Result<models::ModelCheck>(models::ModelCheck{7, target.model});
      };
  // Atomic because work may run on other threads. It is raised before the function is called, so
  // work that fails or throws is counted too, and zero proves that no operation was reached.
  std::atomic<int> calls = 0;

  Result<AppStatus> status(const storage::Paths&) override {
    ++calls;
    return on_status();
  }
  Result<models::Discovery> discover(const models::DiscoveryInput& input) override {
    ++calls;
    return on_discover(input);
  }
  Result<adapter::ImportResult> import(const storage::Paths&, const models::PreparedSelection& selection) override {
    ++calls;
    return on_import(selection);
  }
  Result<adapter::ImportPlan> plan_import(const storage::Paths&, const models::PreparedSelection& selection) override {
    ++calls;
    // The plan carries its own result, which commit_import hands back unchanged. A commit's answer
    // can thus be traced to the selection that was previewed.
    return adapter::ImportPlan{{}, imported(selection.client, selection.model), {}};
  }
  Result<adapter::ImportResult> commit_import(const storage::Paths&, const adapter::ImportPlan& plan) override {
    ++calls;
    return plan.result;
  }
  Result<std::vector<restore::RestorePoint>> restore_points(const storage::Paths&) override {
    ++calls;
    return on_restore_points();
  }
  Result<restore::RestoreResult> restore(const storage::Paths&, Client client, const std::string& review_id,
                                         restore::ModifiedFiles modified_files) override {
    ++calls;
    return on_restore(client, review_id, modified_files);
  }
  Result<models::ModelCheck> check_model(const models::CheckTarget& target) override {
    ++calls;
    return on_check(target);
  }
};

// The parameter picks the thread for file commands, so the same helpers serve both ways of running
// them.
template <FileWork kFileWork>
class DispatcherFixture : public ::testing::Test {
 protected:
  // Sends one command and returns a handle on its answer, whichever thread gives it.
  std::future<Result<Answer>> send(std::string_view command, std::string_view args) {
    // Shared, because the promise must outlive this function when the answer comes later. It also
    // keeps the callback copyable, which a promise captured by value would not. A second answer to
    // the same command would throw, as a promise takes one value.
    auto answer = std::make_shared<std::promise<Result<Answer>>>();
    auto future = answer->get_future();
    dispatcher.dispatch(command, parse(args),
                        [answer](Result<Answer> result) { answer->set_value(std::move(result)); });
    return future;
  }

  // Blocks until the answer is there. A test that must act while a command is still running uses
  // send() and awaits the future later.
  Result<Answer> call(std::string_view command, std::string_view args = "{}") { return await(send(command, args)); }

  static Result<Answer> await(std::future<Result<Answer>> future) {
    // A missing answer becomes an ordinary failure, so the comparison in the test fails instead of
    // the run hanging.
    if (future.wait_for(60s) != std::future_status::ready) return fail("no answer");
    return future.get();
  }

  // The client name is pasted into the JSON unescaped, so it must not contain quotes or
  // backslashes. The other helpers that build arguments this way have the same limit.
  Result<Answer> discover(std::string_view client = "claude") {
    return call("discover_models", R"({"input":{"client":")" + std::string(client) +
                                       R"(","apiKey":"sk-test","baseUrl":"https://relay.test/v1"}})");
  }

  // The parameter selected is JSON text and goes in without quotes around it, while the other two
  // are plain strings that get them. The default model m2 is the second of the two selected, so an
  // answer of "m2" shows that the default was used and not the first entry.
  Result<Answer> import(const std::string& discovery_id, std::string_view selected = R"(["m1","m2"])",
                        std::string_view default_model = "m2") {
    return call("import_config", R"({"input":{"discoveryId":")" + discovery_id + R"(","selectedModels":)" +
                                     std::string(selected) + R"(,"defaultModel":")" + std::string(default_model) +
                                     R"("}})");
  }

  Result<Answer> restore() {
    return call("restore_config", R"({"client":"codex-desktop","reviewId":"r1","overwriteModified":false})");
  }

  Result<Answer> check(const std::string& discovery_id, std::string_view model = "m2") {
    return call("check_model", R"({"discoveryId":")" + discovery_id + R"(","model":")" + std::string(model) + R"("})");
  }

  // Gives an empty string after a failed discovery, with the test already marked as failed. The
  // streamed error() is evaluated only when the expectation fails, which is when there is an error
  // to read.
  static std::string discovery_id(const Result<Answer>& response) {
    EXPECT_TRUE(response.has_value()) << response.error();
    return response ? record<models::DiscoveryResponse>(response).discovery_id : std::string();
  }

  // The record a command answered with; a failure or another kind of record fails the test.
  template <class Record>
  static Record record(const Result<Answer>& answer) {
    EXPECT_TRUE(answer.has_value()) << answer.error();
    // A default record lets the caller go on reading fields after the failure is noted. The checks
    // here are EXPECT because ASSERT cannot be used in a function that returns a value.
    if (!answer) return Record{};
    const Record* found = std::get_if<Record>(&*answer);
    EXPECT_NE(found, nullptr) << "answered " << json::dump_compact(to_json(*answer));
    return found != nullptr ? *found : Record{};
  }

  // Turns either outcome into one string to compare. The "answered " prefix keeps a success apart
  // from an error text: an empty list of restore points gives "answered []".
  static std::string message(const Result<Answer>& answer) {
    return answer ? "answered " + json::dump_compact(to_json(*answer)) : answer.error();
  }

  AppState state{storage::Paths::for_home("/nonexistent/home")};
  FakeOperations operations;
  tasks::Pool pool{4};
  // Declared last because it is built from the members above. Members are destroyed in reverse
  // order, so it goes first, then the pool, and the operations and state after that.
  Dispatcher dispatcher{state, operations, pool, kFileWork};
};

// As --stdio runs them: the file commands on the caller's thread.
using DesktopDispatcher = DispatcherFixture<FileWork::OnDispatchThread>;
// As the window runs them: the file commands on a worker of their own.
using WindowDispatcher = DispatcherFixture<FileWork::OnOwnWorker>;

struct DecodingCase {
  std::string_view command;
  std::string_view args;
  std::string_view message;
};

// Each row gives a command, its arguments and the full error text. Nested arguments are named by
// their path, as in input.baseUrl. An unknown argument is reported ahead of a missing one:
// {"previewId":"p"} sent to preview_import is refused for previewId, although input is absent too.
// A null counts as a value of the wrong type, not as missing, and client names are case-sensitive,
// so "Claude" is refused.
TEST_F(DesktopDispatcher, RejectsUndecodableArgumentsBeforeAnyWork) {
  const DecodingCase cases[] = {
      {"format_disk", "{}", "未知的命令：format_disk。"},
      {"app_status", "[]", "命令参数必须是 JSON 对象。"},
      {"app_status", R"({"verbose":true})", "不支持的参数：verbose。"},
      {"restore_points", R"({"client":"claude"})", "不支持的参数：client。"},
      {"discover_models", "{}", "缺少参数：input。"},
      {"discover_models", R"({"input":"claude"})", "参数 input 必须是 JSON 对象。"},
      {"discover_models", R"({"input":{"client":"claude","apiKey":"k","baseUrl":"u"},"retry":1})",
       "不支持的参数：retry。"},
      {"discover_models", R"({"input":{"client":"claude","apiKey":"k","baseUrl":"u","proxy":"p"}})",
       "不支持的参数：input.proxy。"},
      {"discover_models", R"({"input":{"client":"claude","apiKey":"k"}})", "缺少参数：input.baseUrl。"},
      {"discover_models", R"({"input":{"client":"claude","apiKey":42,"baseUrl":"u"}})",
       "参数 input.apiKey 必须是字符串。"},
      {"discover_models", R"({"input":{"client":null,"apiKey":"k","baseUrl":"u"}})",
       "参数 input.client 必须是字符串。"},
      {"discover_models", R"({"input":{"client":"cursor","apiKey":"k","baseUrl":"u"}})",
       "参数 input.client 不是受支持的客户端。"},
      {"import_config", R"({"input":{"selectedModels":["m1"],"defaultModel":"m1"}})", "缺少参数：input.discoveryId。"},
      {"import_config", R"({"input":{"discoveryId":"d","selectedModels":"m1","defaultModel":"m1"}})",
       "参数 input.selectedModels 必须是字符串数组。"},
      {"import_config", R"({"input":{"discoveryId":"d","selectedModels":["m1",2],"defaultModel":"m1"}})",
       "参数 input.selectedModels 必须是字符串数组。"},
      {"import_config", R"({"input":{"discoveryId":"d","selectedModels":["m1"],"defaultModel":["m1"]}})",
       "参数 input.defaultModel 必须是字符串。"},
      {"restore_config", R"({"client":"Claude","reviewId":"r","overwriteModified":false})",
       "参数 client 不是受支持的客户端。"},
      {"restore_config", R"({"client":"claude","overwriteModified":false})", "缺少参数：reviewId。"},
      {"restore_config", R"({"client":"claude","reviewId":"r","overwriteModified":"yes"})",
       "参数 overwriteModified 必须是布尔值。"},
      {"restore_config", R"({"client":"claude","reviewId":"r","overwriteModified":true,"force":true})",
       "不支持的参数：force。"},
      {"check_model", R"({"discoveryId":"d"})", "缺少参数：model。"},
      {"check_model", R"({"model":"m1"})", "缺少参数：discoveryId。"},
      {"check_model", R"({"discoveryId":"d","model":["m1"]})", "参数 model 必须是字符串。"},
      {"check_model", R"({"discoveryId":7,"model":"m1"})", "参数 discoveryId 必须是字符串。"},
      {"check_model", R"({"discoveryId":"d","model":"m1","apiKey":"sk-other"})", "不支持的参数：apiKey。"},
      {"check_model", R"({"input":{"discoveryId":"d","model":"m1"}})", "不支持的参数：input。"},
      {"preview_import", R"({"input":{"discoveryId":"d","selectedModels":["m1"]}})", "缺少参数：input.defaultModel。"},
      {"preview_import", R"({"previewId":"p"})", "不支持的参数：previewId。"},
      {"commit_import", "{}", "缺少参数：previewId。"},
      {"commit_import", R"({"previewId":1})", "参数 previewId 必须是字符串。"},
      {"commit_import", R"({"previewId":"p","input":{}})", "不支持的参数：input。"},
  };
  for (const DecodingCase& decoding : cases) {
    EXPECT_EQ(message(call(decoding.command, decoding.args)), decoding.message)
        << decoding.command << " " << decoding.args;
  }
  // Checked before the restore below, which is a real call and would raise the count.
  EXPECT_EQ(operations.calls, 0);
  // Nothing was left marked busy by the rejected calls.
  EXPECT_TRUE(restore().has_value());
}

// A kept preview is committed once, and only while the discovery it was made from lasts.
TEST_F(DesktopDispatcher, APreviewIsCommittedOnceAndOnlyWhileItsDiscoveryLasts) {
  // Takes the id as a parameter so that the same selection can be sent with the current session's
  // id or a wrong one.
  const auto preview = [&](const std::string& discovery_id) {
    return call("preview_import", R"({"input":{"discoveryId":")" + discovery_id +
                                      R"(","selectedModels":["m1","m2"],"defaultModel":"m2"}})");
  };
  const auto preview_id = [](const Result<Answer>& shown) { return record<ImportPreview>(shown).preview_id; };
  const auto commit = [&](const Result<Answer>& shown) {
    return call("commit_import", R"({"previewId":")" + preview_id(shown) + R"("})");
  };
  const std::string stale(kStalePreviewMessage);

  const std::string session = discovery_id(discover());
  const Result<Answer> first = preview(session);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(record<ImportPreview>(first).files.empty());
  EXPECT_EQ(record<ImportPreview>(first).result.model, "m2");
  // Replaced by the next preview; a refused one leaves none behind.
  const Result<Answer> second = preview(session);
  ASSERT_TRUE(second.has_value()) << second.error();
  // Both previews come from the same session and the same selection, so the ids must differ per
  // preview for the first to be told apart as stale.
  EXPECT_NE(preview_id(second), preview_id(first));
  EXPECT_EQ(message(commit(first)), stale);
  // The added "0" makes an id that does not match while a session still exists. That gives the
  // outdated-list message, not the one for having no session at all.
  EXPECT_EQ(message(preview(session + "0")), "模型列表已失效，请重新获取后再导入。");
  EXPECT_EQ(message(commit(second)), stale);

  // A new discovery drops the preview with the session it came from.
  const Result<Answer> before_discovery = preview(session);
  // The new session's id is not needed: the point is that the earlier preview no longer commits.
  discover();
  EXPECT_EQ(message(commit(before_discovery)), stale);

  // Committed once; then the session is used up.
  const std::string last = discovery_id(discover());
  const Result<Answer> shown = preview(last);
  // A commit sends the preview id alone, so the model in its answer comes from the plan kept at
  // preview time.
  const Result<Answer> written = commit(shown);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(record<adapter::ImportResult>(written).model, "m2");
  EXPECT_EQ(message(commit(shown)), stale);
  // Uses the id that was current a moment ago. The no-session message shows that the commit
  // emptied the session and did not just replace it.
  EXPECT_EQ(message(preview(last)), std::string(kNoSessionMessage));
}

TEST_F(DesktopDispatcher, RefusesGuardedCommandsWhileADiscoveryRunsAndStillAnswersTheReaders) {
  Gate gate;
  // The function refers to a local gate, so the running command has to be awaited before the test
  // ends.
  operations.on_discover = [&](const models::DiscoveryInput&) {
    gate.wait_inside();
    return Result<models::Discovery>(two_models());
  };
  // The discovery does its work away from this thread, even in this fixture. Otherwise send()
  // would not return until the gate gave up waiting, and the checks below could not run during the
  // work.
  auto running = send("discover_models", R"({"input":{"client":"claude","apiKey":"k","baseUrl":"https://r"}})");
  gate.wait_until_entered();

  // The refusal has to come before the work: a second discovery entering the gated function would
  // set an already used promise.
  EXPECT_EQ(message(discover()), kBusyMessage);
  EXPECT_EQ(message(import("any")), kBusyMessage);
  EXPECT_EQ(message(restore()), kBusyMessage);
  // The two readers do not take the busy guard. The text is the fake's default status,
  // AppStatus{true, {}}, written as JSON.
  EXPECT_EQ(message(call("app_status")), R"(answered {"sandbox":true,"clients":[]})");
  EXPECT_EQ(message(call("restore_points")), "answered []");

  gate.release();
  const auto finished = await(std::move(running));
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(record<models::DiscoveryResponse>(finished).client, Client::Claude);

  // The gate is spent, so the function is replaced before the next discovery runs.
  operations.on_discover = [](const models::DiscoveryInput&) { return Result<models::Discovery>(two_models()); };
  EXPECT_TRUE(discover().has_value());
}

// Sends the next guarded command as soon as the failed one has answered. If the guard ended after
// the answer, the next command could meet it and be refused as busy.
TEST_F(DesktopDispatcher, ReleasesTheGuardAfterAFailureAndBeforeAnswering) {
  operations.on_discover = [](const models::DiscoveryInput&) { return Result<models::Discovery>(fail("密钥无效。")); };
  EXPECT_EQ(message(discover()), "密钥无效。");
  operations.on_restore = failing_restore();
  EXPECT_EQ(message(restore()), "恢复失败。");
  // The answer above was delivered only after the guard ended, so this is not refused.
  operations.on_discover = [](const models::DiscoveryInput&) { return Result<models::Discovery>(two_models()); };
  EXPECT_TRUE(discover().has_value());
}

TEST_F(DesktopDispatcher, SendsTheDecodedArgumentsToTheWork) {
  // Starts with a client other than the one sent, so the check on it cannot pass unless the work
  // ran. It is read only after the answer has arrived through the future, which orders the read
  // after the write.
  models::DiscoveryInput seen{Client::Claude, "", ""};
  operations.on_discover = [&](const models::DiscoveryInput& input) {
    seen = input;
    return Result<models::Discovery>(two_models());
  };
  const auto response = discover("codex-desktop");
  EXPECT_EQ(seen.client, Client::CodexDesktop);
  EXPECT_EQ(seen.api_key, "sk-test");
  // The work gets the address as typed, with "/v1", while the answer below carries the root that
  // the discovery returned.
  EXPECT_EQ(seen.base_url, "https://relay.test/v1");
  EXPECT_EQ(record<models::DiscoveryResponse>(response).base_url, "https://relay.test");
  EXPECT_EQ(record<models::DiscoveryResponse>(response).models.size(), 2u);

  struct RestoreSeen {
    Client client;
    std::string review_id;
    restore::ModifiedFiles modified_files;
    // Lets the whole record be compared at once. An empty optional equals no record, so the
    // comparisons below also fail if the restore never ran.
    bool operator==(const RestoreSeen&) const = default;
  };
  std::optional<RestoreSeen> restore_seen;
  operations.on_restore = [&](Client client, const std::string& review_id, restore::ModifiedFiles modified_files) {
    restore_seen = RestoreSeen{client, review_id, modified_files};
    return Result<restore::RestoreResult>(restored(client, 2));
  };
  EXPECT_EQ(record<restore::RestoreResult>(restore()).client, Client::CodexDesktop);
  // The helper sends overwriteModified as false, which arrives as Refuse; the next call sends
  // true, which arrives as Overwrite. The extra parentheses keep the commas in the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(restore_seen, (RestoreSeen{Client::CodexDesktop, "r1", restore::ModifiedFiles::Refuse}));
  EXPECT_TRUE(call("restore_config", R"({"client":"claude","reviewId":"r2","overwriteModified":true})").has_value());
  EXPECT_EQ(restore_seen, (RestoreSeen{Client::Claude, "r2", restore::ModifiedFiles::Overwrite}));
}

// With no session there is nothing to match the id against, so the import is refused before any
// operation is called.
TEST_F(DesktopDispatcher, ImportBeforeAnyDiscoveryAsksForOne) {
  EXPECT_EQ(message(import("1-1")), kNoSessionMessage);
  EXPECT_EQ(operations.calls, 0);
}

TEST_F(DesktopDispatcher, ASuccessfulImportEmptiesTheSession) {
  const std::string id = discovery_id(discover("codex"));
  const auto answered = import(id);
  // The import's arguments name no client. Codex can only have come from the session that the
  // discovery left behind.
  EXPECT_EQ(record<adapter::ImportResult>(answered).client, Client::Codex);
  EXPECT_EQ(record<adapter::ImportResult>(answered).model, "m2");
  EXPECT_EQ(message(import(id)), kNoSessionMessage);
}

// The first discovery succeeded, so its id was good until the second one failed. A failure
// therefore drops the earlier session as well as leaving no new one.
TEST_F(DesktopDispatcher, AFailedDiscoveryLeavesNoSessionBehind) {
  const std::string id = discovery_id(discover());
  operations.on_discover = [](const models::DiscoveryInput&) { return Result<models::Discovery>(fail("密钥无效。")); };
  EXPECT_EQ(message(discover()), "密钥无效。");
  EXPECT_EQ(message(import(id)), kNoSessionMessage);
}

TEST_F(DesktopDispatcher, ARefusedSelectionKeepsTheSessionForACorrectedOne) {
  const std::string id = discovery_id(discover());
  // The default m2 is in the catalogue but not among the selected models, which hold m1 alone. The
  // same id then works with both selected, so the refusal did not use up the session.
  EXPECT_EQ(message(import(id, R"(["m1"])", "m2")), "请从已勾选模型中指定一个默认模型。");
  EXPECT_EQ(operations.calls, 1);  // the discovery only: the import work never ran
  EXPECT_TRUE(import(id, R"(["m1","m2"])", "m2").has_value());
}

TEST_F(DesktopDispatcher, AFailedImportKeepsTheSession) {
  const std::string id = discovery_id(discover());
  operations.on_import = [](const models::PreparedSelection&) {
    return Result<adapter::ImportResult>(fail("另一个导入操作正在进行，请稍后重试。"));
  };
  EXPECT_EQ(message(import(id)), "另一个导入操作正在进行，请稍后重试。");
  operations.on_import = [](const models::PreparedSelection&) {
    return Result<adapter::ImportResult>(imported(Client::Claude, "second"));
  };
  // The model "second" shows that the replaced work ran for the same id after the first attempt
  // had failed.
  EXPECT_EQ(record<adapter::ImportResult>(import(id)).model, "second");
}

TEST_F(DesktopDispatcher, ARestoreEmptiesTheSessionOnlyWhenItSucceeds) {
  const std::string id = discovery_id(discover());
  operations.on_restore = failing_restore();
  EXPECT_EQ(message(restore()), "恢复失败。");
  operations.on_restore = [](Client client, const std::string&, restore::ModifiedFiles) {
    return Result<restore::RestoreResult>(restored(client, 1));
  };
  // One file, where the fixture's default restore reports two, so the answer is known to come from
  // the replacement set above.
  EXPECT_EQ(record<restore::RestoreResult>(restore()).restored_files, 1u);
  EXPECT_EQ(message(import(id)), kNoSessionMessage);
}

TEST_F(DesktopDispatcher, ADiscoveryRefusedByTheGuardLeavesTheSessionAlone) {
  const std::string id = discovery_id(discover());
  Gate gate;
  operations.on_restore = [&](Client, const std::string&, restore::ModifiedFiles) {
    gate.wait_inside();
    return Result<restore::RestoreResult>(fail("恢复失败。"));
  };
  // restore_config runs on the calling thread, so it gets a thread of its own here.
  auto restoring = std::async(std::launch::async, [&] { return restore(); });
  gate.wait_until_entered();
  EXPECT_EQ(message(discover()), kBusyMessage);
  gate.release();
  EXPECT_EQ(message(restoring.get()), "恢复失败。");
  // Shows two things at once: the refused discovery did not empty the session, and neither did the
  // restore that failed.
  EXPECT_TRUE(import(id).has_value());
}

TEST_F(DesktopDispatcher, ANewDiscoveryReplacesTheOldSession) {
  const std::string first = discovery_id(discover());
  const std::string second = discovery_id(discover());
  // The two discoveries return the same data, so the ids must differ by more than content for the
  // older one to be recognised.
  ASSERT_NE(first, second);
  EXPECT_EQ(message(import(first)), "模型列表已失效，请重新获取后再导入。");
  // Refusing the old id leaves the current session in place for this import.
  EXPECT_TRUE(import(second).has_value());
}

TEST_F(DesktopDispatcher, AnUnexpectedFaultInTheWorkIsAnsweredAndReleasesTheGuard) {
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void. The status command has a fault message of its own, while the discovery and the
  // restore below share the general one.
  operations.on_status = []() -> Result<AppStatus> { throw std::runtime_error("disk on fire"); };
  EXPECT_EQ(message(call("app_status")), kStatusFaultMessage);
  operations.on_discover = [](const models::DiscoveryInput&) -> Result<models::Discovery> { throw std::bad_alloc(); };
  EXPECT_EQ(message(discover()), kUnexpectedFaultMessage);
  operations.on_restore = [](Client, const std::string&, restore::ModifiedFiles) -> Result<restore::RestoreResult> {
    throw std::runtime_error("bug");
  };
  EXPECT_EQ(message(restore()), kUnexpectedFaultMessage);
  // Neither lock was held while the work threw, so neither is broken.
  operations.on_discover = [](const models::DiscoveryInput&) { return Result<models::Discovery>(two_models()); };
  EXPECT_TRUE(import(discovery_id(discover())).has_value());
}

// Holds an import inside its work on the file worker and checks what other commands do meanwhile.
// The guard refuses a second guarded command, whereas the listing is accepted and queued, since it
// is a file command but not a guarded one.
TEST_F(WindowDispatcher, FileCommandsLeaveTheDispatchThreadFreeAndRunOneAfterAnother) {
  const std::string id = discovery_id(discover());
  Gate importing;
  operations.on_import = [&](const models::PreparedSelection&) {
    importing.wait_inside();
    return Result<adapter::ImportResult>(imported(Client::Claude, "imported"));
  };
  std::atomic<int> listed = 0;
  operations.on_restore_points = [&] {
    ++listed;
    return Result<std::vector<restore::RestorePoint>>();
  };

  // dispatch() is back while the import is still inside its file work.
  auto import_answer = send("import_config", R"({"input":{"discoveryId":")" + id +
                                                 R"(","selectedModels":["m1"],"defaultModel":"m1"}})");
  importing.wait_until_entered();
  // A wait of zero only polls, so this states that the answer is not there yet without delaying
  // the test.
  EXPECT_NE(import_answer.wait_for(0s), std::future_status::ready);

  // Meanwhile the dispatch thread goes on: the reader on the pool answers, a second
  // guarded command is refused at once, and the listing waits its turn behind the import.
  EXPECT_EQ(message(call("app_status")), R"(answered {"sandbox":true,"clients":[]})");
  EXPECT_EQ(message(restore()), kBusyMessage);
  auto listing = send("restore_points", "{}");
  // Counts entries into the listing's work, so zero means it has not started, not merely that it
  // has not answered.
  EXPECT_EQ(listed, 0);
  EXPECT_NE(listing.wait_for(0s), std::future_status::ready);

  importing.release();
  EXPECT_EQ(record<adapter::ImportResult>(await(std::move(import_answer))).model, "imported");
  EXPECT_EQ(message(await(std::move(listing))), "answered []");
  EXPECT_EQ(listed, 1);
  // The guard ended with the import: the next guarded command is accepted.
  EXPECT_TRUE(restore().has_value());
}

// Releases the gate into a throw, so the fault happens on the file worker while the guard is held.
// The command must still be answered, and the worker must be able to run the restore that follows.
TEST_F(WindowDispatcher, ARestoreOnTheWorkerIsGuardedAndAnswersEvenAfterAFault) {
  Gate restoring;
  operations.on_restore = [&](Client, const std::string&, restore::ModifiedFiles) -> Result<restore::RestoreResult> {
    restoring.wait_inside();
    throw std::runtime_error("bug");
  };
  auto running = send("restore_config", R"({"client":"claude","reviewId":"r","overwriteModified":false})");
  restoring.wait_until_entered();
  EXPECT_EQ(message(discover()), kBusyMessage);
  EXPECT_EQ(message(import("any")), kBusyMessage);
  restoring.release();
  EXPECT_EQ(message(await(std::move(running))), kUnexpectedFaultMessage);
  operations.on_restore = [](Client client, const std::string&, restore::ModifiedFiles) {
    return Result<restore::RestoreResult>(restored(client, 1));
  };
  EXPECT_EQ(record<restore::RestoreResult>(restore()).restored_files, 1u);
}

// The check sends an id and a model only. The key, root and client that reach the work must come
// from the session, so they are compared with what the discovery used and returned: the root is
// the one without "/v1".
TEST_F(DesktopDispatcher, ACheckUsesTheSessionsKeyRootAndClientAndLeavesTheSessionForTheImport) {
  const std::string id = discovery_id(discover("codex-desktop"));
  std::optional<models::CheckTarget> seen;
  operations.on_check = [&](const models::CheckTarget& target) {
    seen = target;
    return Result<models::ModelCheck>(models::ModelCheck{12, "m1"});
  };
  EXPECT_EQ(message(check(id, "m1")), R"(answered {"ok":true,"latencyMs":12,"model":"m1"})");
  // Stops the test here if the work never ran, because the lines below dereference the optional.
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->api_key, "sk-test");
  EXPECT_EQ(seen->base_url, "https://relay.test");
  EXPECT_EQ(seen->client, Client::CodexDesktop);
  EXPECT_EQ(seen->model, "m1");

  // A failed check changes nothing either.
  operations.on_check = [](const models::CheckTarget&) { return Result<models::ModelCheck>(fail("中转站暂时出错。")); };
  EXPECT_EQ(message(check(id)), "中转站暂时出错。");
  const auto answered = import(id);
  EXPECT_EQ(record<adapter::ImportResult>(answered).client, Client::CodexDesktop);
  EXPECT_EQ(record<adapter::ImportResult>(answered).model, "m2");
}

// Walks through the refusals: no session, then an id from a replaced session, then a model missing
// from the current one. Model ids are matched exactly, so "M1" is refused although m1 is listed.
TEST_F(DesktopDispatcher, ACheckNeedsTheCurrentSessionAndOneOfItsModels) {
  EXPECT_EQ(message(check("1-1")), kNoSessionMessage);
  const std::string first = discovery_id(discover());
  const std::string second = discovery_id(discover());
  EXPECT_EQ(message(check(first)), "模型列表已失效，请重新获取模型后再测试。");
  EXPECT_EQ(message(check(second, "m3")), "要测试的模型不在本次密钥返回的目录中，请重新获取模型。");
  EXPECT_EQ(message(check(second, "M1")), "要测试的模型不在本次密钥返回的目录中，请重新获取模型。");
  EXPECT_EQ(operations.calls, 2);  // the two discoveries: no check reached the relay
  EXPECT_TRUE(check(second, "m1").has_value());
  // After the import the session is gone, and so is what a check needs.
  ASSERT_TRUE(import(second).has_value());
  EXPECT_EQ(message(check(second)), kNoSessionMessage);
}

// Pauses a check inside its work and sends every other guarded command used here, a second check
// included. Each is refused while the status reader still answers.
TEST_F(DesktopDispatcher, ACheckHoldsTheGuardWhileItTalksToTheRelay) {
  const std::string id = discovery_id(discover());
  Gate gate;
  operations.on_check = [&](const models::CheckTarget&) {
    gate.wait_inside();
    // A check may come back without a model name, and the answer then carries "model":null.
    return Result<models::ModelCheck>(models::ModelCheck{5, std::nullopt});
  };
  auto running = send("check_model", R"({"discoveryId":")" + id + R"(","model":"m1"})");
  gate.wait_until_entered();

  EXPECT_EQ(message(check(id)), kBusyMessage);
  EXPECT_EQ(message(discover()), kBusyMessage);
  EXPECT_EQ(message(import(id)), kBusyMessage);
  EXPECT_EQ(message(restore()), kBusyMessage);
  EXPECT_EQ(message(call("app_status")), R"(answered {"sandbox":true,"clients":[]})");

  gate.release();
  EXPECT_EQ(message(await(std::move(running))), R"(answered {"ok":true,"latencyMs":5,"model":null})");
  // The guard ended before the answer, and the session is still the one discovered.
  EXPECT_TRUE(import(id).has_value());
}

// The import afterwards needs both the guard and the session, so its success shows that the fault
// released one and left the other.
TEST_F(DesktopDispatcher, ACheckThatFaultsIsAnsweredAndReleasesTheGuard) {
  const std::string id = discovery_id(discover());
  operations.on_check = [](const models::CheckTarget&) -> Result<models::ModelCheck> {
    throw std::runtime_error("bug");
  };
  EXPECT_EQ(message(check(id)), kUnexpectedFaultMessage);
  EXPECT_TRUE(import(id).has_value());
}

// Breaks a lock the way a real fault would: by unwinding while holding it.
template <class T>
void break_lock(Guarded<T>& guarded) {
  // The throw leaves this block while access still holds the lock, so its destructor runs during
  // unwinding, which is what marks the lock as broken. The exception is caught here and does not
  // reach the test.
  try {
    auto access = guarded.lock();
    ASSERT_TRUE(access.has_value());
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(DesktopDispatcher, ABrokenSessionLockIsReportedByEveryCommandThatNeedsIt) {
  const std::string id = discovery_id(discover());
  break_lock(state.discovery);
  EXPECT_FALSE(state.discovery.lock().has_value());

  EXPECT_EQ(message(import(id)), kBrokenDiscoveryMessage);
  EXPECT_EQ(message(discover()), kBrokenDiscoveryMessage);
  // One call is the discovery that gave the id. The refused import added none either.
  EXPECT_EQ(operations.calls, 1);  // the broken lock stopped the second discovery before its work
  EXPECT_EQ(message(check(id)), kBrokenDiscoveryMessage);
  // Unlike a discovery, a restore touches the session after its work, so here the broken lock is
  // met when the files are already done.
  EXPECT_EQ(message(restore()), kBrokenDiscoveryMessage);  // the files were restored; the session could not be emptied
  // The guard was released every time, and the readers do not need the session.
  EXPECT_EQ(message(call("app_status")), R"(answered {"sandbox":true,"clients":[]})");
  EXPECT_EQ(message(call("restore_points")), "answered []");
  // A guard left behind by one of the failures above would give the busy message here instead.
  EXPECT_EQ(message(discover()), kBrokenDiscoveryMessage);
}

TEST_F(DesktopDispatcher, AnImportWhoseSessionLockBreaksMeanwhileReportsItAfterWriting) {
  const std::string id = discovery_id(discover());
  bool written = false;
  operations.on_import = [&](const models::PreparedSelection&) {
    written = true;
    // Takes the session lock from inside the import's work, which is possible only because the
    // dispatcher does not hold it while the work runs.
    break_lock(state.discovery);
    return Result<adapter::ImportResult>(imported(Client::Claude, "m1"));
  };
  // The work itself succeeded. The error comes from the step after it, which needs the session
  // lock to empty the session.
  EXPECT_EQ(message(import(id)), kBrokenDiscoveryMessage);
  EXPECT_TRUE(written);
}

// Breaks the flag's lock and not the session's, so guarded commands stop at the guard, before
// their ids are looked at or any operation is called. Repeating the discovery shows that the state
// does not mend itself.
TEST_F(DesktopDispatcher, ABrokenBusyLockRefusesEveryGuardedCommandForGood) {
  break_lock(state.busy);
  EXPECT_EQ(message(discover()), kBrokenBusyMessage);
  EXPECT_EQ(message(import("x")), kBrokenBusyMessage);
  EXPECT_EQ(message(restore()), kBrokenBusyMessage);
  EXPECT_EQ(message(check("x")), kBrokenBusyMessage);
  EXPECT_EQ(message(discover()), kBrokenBusyMessage);
  EXPECT_EQ(operations.calls, 0);
  // Comes after the count check because this reader does run and would raise it.
  EXPECT_EQ(message(call("restore_points")), "answered []");
}

TEST(DesktopGuarded, AHolderThatEndsNormallyLeavesTheLockUsable) {
  Guarded<int> guarded(1);
  {
    // The inner scope ends this access before the lock is taken again below on the same thread.
    // The first star opens the result and the second reaches the value.
    auto access = guarded.lock();
    ASSERT_TRUE(access.has_value());
    **access = 2;
  }
  auto again = guarded.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 2);
}

TEST(DesktopGuarded, TakingTheLockWhileUnwindingFromElsewhereDoesNotBreakIt) {
  Guarded<bool> busy(false);
  try {
    // The guard is destroyed by the throw below, and clearing the flag means taking the lock
    // during that unwinding. Guarded must tell this from a holder that was itself interrupted, or
    // one fault in guarded work would break the flag for good.
    auto guard = BusyGuard::begin(busy);
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("fault in the guarded work");
  } catch (const std::runtime_error&) {
  }
  // The guard ended during the unwinding, yet the lock was not held when the fault began.
  auto flag = busy.lock();
  ASSERT_TRUE(flag.has_value());
  // False means the guard cleared the flag on its way out, so a later command could begin.
  EXPECT_FALSE(**flag);
}

TEST(DesktopBusyGuard, AdmitsOneHolderAtATime) {
  Guarded<bool> busy(false);
  {
    auto first = BusyGuard::begin(busy);
    ASSERT_TRUE(first.has_value());
    // The refusal is a plain error result with no guard in it, so the first holder is not
    // disturbed.
    const auto second = BusyGuard::begin(busy);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), kBusyMessage);
  }
  // Succeeds because the first guard ended with the block above.
  EXPECT_TRUE(BusyGuard::begin(busy).has_value());
}

}  // namespace
}  // namespace zenvra::desktop
