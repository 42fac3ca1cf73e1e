#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "platform/json.hpp"
#include "support/child.hpp"
#include "support/temp_home.hpp"

namespace zenvra::desktop {
namespace {

namespace fs = std::filesystem;
using testing::base_environment;
using testing::Finished;
using testing::program_path;
using testing::run_to_end;
using testing::TempHome;

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path())) GTEST_SKIP() << "the window executable is not built";
  }

  Finished run(const std::vector<std::string>& arguments, std::vector<std::string> extra = {},
               const std::string& input = "") {
    std::vector<std::string> environment = base_environment(home);
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<std::string> argv{program_path().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_to_end(argv, environment, input);
  }

  // The answers to requests, keyed by the compact text of their id.
  static std::map<std::string, json::Value> answers_by_id(const std::string& out) {
    std::map<std::string, json::Value> answers;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      auto answer = json::parse(line);
      EXPECT_TRUE(answer.has_value()) << line;
      if (!answer || answer->at("id").is_null()) continue;
      const std::string id = json::dump_compact(answer->at("id"));
      EXPECT_FALSE(answers.contains(id)) << "answered twice: " << line;
      answers[id] = *answer;
    }
    return answers;
  }

  const TempHome temp;
  const fs::path home = temp.home();
};

TEST_F(DesktopProgram, StdioAnswersEveryLineOnceAndWaitsForWorkInFlightAtTheEnd) {
  const std::string input =
      R"({"id":1,"command":"import_config","args":{"input":{"discoveryId":"1-1","selectedModels":["m"],"defaultModel":"m"}}})"
      "\n"
      "not json\n"
      "[1,2]\n"
      R"({"command":"app_status"})"
      "\n"
      R"({"id":2,"command":"app_status","args":{},"extra":true})"
      "\n"
      R"({"id":"three","command":"erase_all","args":{}})"
      "\n"
      R"({"id":{"nested":[4]},"command":"discover_models","args":{"input":{"client":"claude","apiKey":"k","baseUrl":"https://r","timeout":5}}})"
      "\n"
      R"({"id":5,"command":"restore_config","args":{"client":"vim","reviewId":"r","overwriteModified":false}})"
      "\n"
      R"({"id":6,"command":"restore_points"})"
      "\n"
      // Runs on a worker; end of input follows at once, so its answer proves the wait.
      R"({"id":7,"command":"app_status","args":{}})";
  const Finished finished = run({"--stdio"}, {}, input + "\n");
  EXPECT_EQ(finished.exit_status, 0);
  EXPECT_EQ(finished.err, "");

  // Lines that are not requests are answered in input order: they never leave the reading thread.
  std::istringstream lines(finished.out);
  std::string line;
  std::vector<std::string> null_lines;
  while (std::getline(lines, line)) {
    if (line.starts_with(R"({"id":null,)")) null_lines.push_back(line);
  }
  EXPECT_EQ(null_lines, (std::vector<std::string>{
                            R"({"id":null,"error":"请求不是有效的 JSON。"})",
                            R"({"id":null,"error":"请求必须是 JSON 对象。"})",
                            R"({"id":null,"error":"请求缺少 id。"})",
                        }));

  const auto answers = answers_by_id(finished.out);
  ASSERT_EQ(answers.size(), 7u) << finished.out;
  EXPECT_EQ(json::dump_compact(answers.at("1")), R"({"id":1,"error":"请先获取可用模型。"})");
  EXPECT_EQ(json::dump_compact(answers.at("2")), R"({"id":2,"error":"请求中有不支持的字段：extra。"})");
  EXPECT_EQ(json::dump_compact(answers.at(R"("three")")), R"({"id":"three","error":"未知的命令：erase_all。"})");
  EXPECT_EQ(json::dump_compact(answers.at(R"({"nested":[4]})")),
            R"({"id":{"nested":[4]},"error":"不支持的参数：input.timeout。"})");
  EXPECT_EQ(json::dump_compact(answers.at("5")), R"({"id":5,"error":"参数 client 不是受支持的客户端。"})");
  // A fresh home: nothing to restore for any client, in the fixed order.
  const json::Value& points = answers.at("6").at("ok");
  ASSERT_EQ(points.size(), 4u) << answers.at("6");
  const char* restore_order[] = {"claude-desktop", "claude", "claude-vscode", "codex"};
  for (std::size_t index = 0; index < 4; ++index) {
    EXPECT_EQ(points[index].at("client"), restore_order[index]);
    EXPECT_EQ(points[index].at("available"), false);
  }
  // The report resolved at start-up is never the isolated one.
  const json::Value& status = answers.at("7").at("ok");
  EXPECT_EQ(status.at("sandbox"), false) << answers.at("7");
  ASSERT_EQ(status.at("clients").size(), 5u);
  const char* status_order[] = {"codex-desktop", "codex", "claude-desktop", "claude", "claude-vscode"};
  for (std::size_t index = 0; index < 5; ++index) {
    const json::Value& card = status.at("clients")[index];
    EXPECT_EQ(card.at("client"), status_order[index]);
    EXPECT_EQ(card.at("hasBackup"), false);
  }
  EXPECT_EQ(status.at("clients")[3].at("configPath"), (home / ".claude" / "settings.json").string());
}

TEST_F(DesktopProgram, StdioRefusesAKeyGivenTwiceLikeAnUnknownOne) {
  const std::string input =
      R"({"id":1,"command":"discover_models","args":{"input":{"client":"claude","apiKey":"sk-a","baseUrl":"https://127.0.0.1:9","apiKey":"sk-b"}}})"
      "\n"
      R"({"id":2,"command":"restore_config","args":{"client":"vim","reviewId":"r","overwriteModified":false,"client":"claude"}})"
      "\n"
      R"({"id":3,"command":"erase_all","command":"launch","args":{}})"
      "\n";
  const Finished finished = run({"--stdio"}, {}, input);
  EXPECT_EQ(finished.exit_status, 0);
  const auto answers = answers_by_id(finished.out);
  ASSERT_EQ(answers.size(), 3u) << finished.out;
  EXPECT_EQ(json::dump_compact(answers.at("1")), R"({"id":1,"error":"重复的参数：input.apiKey。"})");
  EXPECT_EQ(json::dump_compact(answers.at("2")), R"({"id":2,"error":"重复的参数：client。"})");
  EXPECT_EQ(json::dump_compact(answers.at("3")), R"({"id":3,"error":"请求中有重复的字段：command。"})");
}

TEST_F(DesktopProgram, StdioAnswersARefusedRequestUnderTheIdItCouldRead) {
  struct Case {
    std::string line;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"id":3,"command":5,"args":{}})", R"({"id":3,"error":"请求的 command 必须是字符串。"})"},
      {R"({"id":"four","args":{}})", R"({"id":"four","error":"请求缺少 command。"})"},
      {R"({"id":[5],"command":"app_status","args":{},"stray":1})",
       R"({"id":[5],"error":"请求中有不支持的字段：stray。"})"},
      {R"({"id":6,"command":"app_status","args":[]})", R"({"id":6,"error":"命令参数必须是 JSON 对象。"})"},
      {R"({"id":null,"command":null})", R"({"id":null,"error":"请求的 command 必须是字符串。"})"},
      {R"({"command":"app_status","args":{},"stray":1})", R"({"id":null,"error":"请求中有不支持的字段：stray。"})"},
      {R"([{"id":7}])", R"({"id":null,"error":"请求必须是 JSON 对象。"})"},
      {R"({"id":8,"command":)", R"({"id":null,"error":"请求不是有效的 JSON。"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Finished finished = run({"--stdio"}, {}, c.line + "\n");
    EXPECT_EQ(finished.exit_status, 0);
    EXPECT_EQ(finished.out, c.answer + "\n");
  }
}

TEST_F(DesktopProgram, StartUpTakesOthersOutOfTheProgramsOwnDirectory) {
  const fs::path own = home / ".zenvra-connect";
  fs::create_directories(own);
  fs::permissions(own, fs::perms(0755));
  EXPECT_EQ(run({"--stdio"}).exit_status, 0);
  EXPECT_EQ(fs::status(own).permissions(), fs::perms(0700));

  // A link there is not followed: the directory it names is not the program's to change.
  const fs::path elsewhere = home / "elsewhere";
  fs::remove(own);
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directory_symlink(elsewhere, own);
  EXPECT_EQ(run({"--stdio"}).exit_status, 0);
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755));
}

TEST_F(DesktopProgram, StdioDiscoveryChecksItsInputBeforeAnyTraffic) {
  const std::string input =
      R"({"id":1,"command":"discover_models","args":{"input":{"client":"codex","apiKey":"sk two parts","baseUrl":"https://relay.test"}}})"
      "\n";
  const Finished finished = run({"--stdio"}, {}, input);
  EXPECT_EQ(finished.exit_status, 0);
  EXPECT_EQ(finished.out, R"({"id":1,"error":"请粘贴完整的 API 密钥，密钥中不能包含空格或换行。"})"
                          "\n");
}

TEST_F(DesktopProgram, StdioWithNoInputEndsAtOnce) {
  const Finished finished = run({"--stdio"});
  EXPECT_EQ(finished.exit_status, 0);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err, "");
}

struct StartFailure {
  std::vector<std::string> environment;
  std::string message;
};

TEST_F(DesktopProgram, RefusesToStartWithARelativeOverrideDirectory) {
  const StartFailure cases[] = {
      {{"CLAUDE_CONFIG_DIR=claude"}, "CLAUDE_CONFIG_DIR 必须是绝对路径。\n"},
      {{"CODEX_HOME=./codex"}, "CODEX_HOME 必须是绝对路径。\n"},
      {{"CLAUDE_CONFIG_DIR=/abs/claude", "CODEX_HOME=~/codex"}, "CODEX_HOME 必须是绝对路径。\n"},
      {{"CLAUDE_CONFIG_DIR=rel", "CODEX_HOME=rel"}, "CLAUDE_CONFIG_DIR 必须是绝对路径。\n"},
  };
  for (const StartFailure& failure : cases) {
    // Both front ends check the locations before anything else; the window one
    // gets no display here, so a wrong order would show up as a display error.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--stdio"}, {}}) {
      const Finished finished = run(arguments, failure.environment,
                                    R"({"id":1,"command":"app_status"})"
                                    "\n");
      EXPECT_EQ(finished.exit_status, 1) << failure.message;
      EXPECT_EQ(finished.err, failure.message);
      EXPECT_EQ(finished.out, "") << failure.message;
    }
  }
}

TEST_F(DesktopProgram, OverrideVariablesDecideWhereTheClientsFilesAre) {
  struct Case {
    std::vector<std::string> environment;
    std::string claude_settings;
    std::string codex_config;
  };
  const std::string root = home.string();
  const Case cases[] = {
      {{"CLAUDE_CONFIG_DIR=", "CODEX_HOME="}, root + "/.claude/settings.json", root + "/.codex/config.toml"},
      {{"CLAUDE_CONFIG_DIR=" + root + "/claude-elsewhere/", "CODEX_HOME=" + root + "/codex-elsewhere"},
       root + "/claude-elsewhere/settings.json",
       root + "/codex-elsewhere/config.toml"},
  };
  for (const Case& variant : cases) {
    const Finished finished = run({"--stdio"}, variant.environment,
                                  R"({"id":0,"command":"app_status"})"
                                  "\n");
    EXPECT_EQ(finished.exit_status, 0);
    EXPECT_EQ(finished.err, "");
    const auto answer = json::parse(finished.out);
    ASSERT_TRUE(answer.has_value()) << finished.out;
    const json::Value& clients = answer->at("ok").at("clients");
    EXPECT_EQ(clients[1].at("configPath"), variant.codex_config);
    EXPECT_EQ(clients[3].at("configPath"), variant.claude_settings);
  }
}

TEST_F(DesktopProgram, ReportsAShellThatCannotReachADisplay) {
  // base_environment passes on neither DISPLAY nor WAYLAND_DISPLAY.
  const Finished finished = run({});
  EXPECT_EQ(finished.exit_status, 1);
  EXPECT_EQ(finished.out, "");
  EXPECT_TRUE(finished.err.starts_with("无法启动 Zenvra Zizadaz：")) << finished.err;
  EXPECT_GT(finished.err.size(), std::string("无法启动 Zenvra Zizadaz：\n").size()) << "the reason is missing";
  EXPECT_TRUE(finished.err.ends_with("\n"));
  EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << "more than one line: " << finished.err;
}

// The window and the web engine's helper processes it starts never see a variable that holds a key.
TEST_F(DesktopProgram, TheWindowIsStartedWithoutTheKeyVariables) {
  const fs::path installed = temp.root() / "bin";
  fs::create_directories(installed);
  const fs::path program = installed / "zenvra-connect";
  fs::copy_file(program_path(), program);
  testing::write_file(installed / "zenvra-connect-window", "#!/bin/sh\nenv\n");
  fs::permissions(installed / "zenvra-connect-window", fs::perms::owner_all);
  std::vector<std::string> environment = base_environment(home);
  for (const char* variable : {"DISPLAY=:0", "ZENVRA_API_KEY=sk-zen-window-5f19c2d84e7a",
                               "ANTHROPIC_AUTH_TOKEN=old-window-token", "OPENAI_API_KEY=old-window-openai"}) {
    environment.emplace_back(variable);
  }
  const Finished opened = run_to_end({program.string()}, environment);
  ASSERT_EQ(opened.exit_status, 0) << opened.err;
  EXPECT_NE(opened.out.find("DISPLAY=:0"), std::string::npos) << opened.out;
  for (const char* secret : {"sk-zen-window-5f19c2d84e7a", "old-window-token", "old-window-openai"}) {
    EXPECT_EQ(opened.out.find(secret), std::string::npos) << secret;
  }
}

// Without arguments the program opens the window: where that cannot be, it says what to do instead.
// A copy of the program in a folder of its own is an installation without the window package; a
// stand-in window beside it one with it.
TEST_F(DesktopProgram, SaysWhatToDoWhereNoWindowCanOpen) {
  const fs::path installed = temp.root() / "bin";
  fs::create_directories(installed);
  const fs::path program = installed / "zenvra-connect";
  fs::copy_file(program_path(), program);
  const auto run_copy = [&](std::vector<std::string> extra) {
    std::vector<std::string> environment = base_environment(home);
    environment.insert(environment.end(), extra.begin(), extra.end());
    return run_to_end({program.string()}, environment);
  };
  const std::string use_terminal = "或者使用终端命令（运行 zenvra-connect --help 查看用法）。\n";

  for (const char* display : {"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0"}) {
    const Finished without_window = run_copy({display});
    EXPECT_EQ(without_window.exit_status, 1);
    EXPECT_EQ(without_window.out, "");
    EXPECT_EQ(without_window.err,
              "无法启动 Zenvra Zizadaz：没有安装窗口程序。请安装 zenvra-connect-desktop 软件包，" + use_terminal);
  }

  testing::write_file(installed / "zenvra-connect-window", "#!/bin/sh\necho window \"$@\"\n");
  fs::permissions(installed / "zenvra-connect-window", fs::perms::owner_all);
  for (const std::vector<std::string>& no_display : {std::vector<std::string>{}, {"DISPLAY=", "WAYLAND_DISPLAY="}}) {
    const Finished headless = run_copy(no_display);
    EXPECT_EQ(headless.exit_status, 1);
    EXPECT_EQ(headless.err,
              "无法启动 Zenvra Zizadaz：没有可用的图形界面（未设置 DISPLAY 或 WAYLAND_DISPLAY）。请在桌面会话中运行，" +
                  use_terminal);
  }
  const Finished opened = run_copy({"DISPLAY=:0"});
  EXPECT_EQ(opened.exit_status, 0) << opened.err;
  EXPECT_EQ(opened.out, "window\n");
}

TEST_F(DesktopProgram, PrintsItsVersionAndUsage) {
  const Finished version = run({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "0.1.0\n");
  const Finished help = run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.find("--stdio") != std::string::npos) << help.out;
  const Finished unknown = run({"--frobnicate"});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_TRUE(unknown.err.starts_with("无法识别的参数：--frobnicate\n")) << unknown.err;
}

}  // namespace
}  // namespace zenvra::desktop
