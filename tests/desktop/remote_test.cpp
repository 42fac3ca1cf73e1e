#include "desktop/remote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.hpp"

namespace zenvra::desktop {
namespace {

TEST(Remote, OnlyAHostThatSshCannotTakeForAnOptionOrAShellWordIsHandedOn) {
  for (const std::string host : {"server", "root@example.com", "alice@10.0.0.7", "dev-box.internal", "user@[::1]",
                                 "ssh://alice@example.com:2222"}) {
    EXPECT_TRUE(refuse_host(host).has_value()) << host;
  }
  for (const std::string& host : std::vector<std::string>{"", "-oProxyCommand=touch /tmp/x", "two words", "a;b", "a\nb",
                                                         "$(reboot)", "host`id`", std::string(256, 'a')}) {
    EXPECT_FALSE(refuse_host(host).has_value()) << host;
  }
}

// The server's shell reads the command line: whatever the path holds, it must reach the program
// as that one path.
TEST(Remote, TheProgramPathReachesTheServersShellAsOneWord) {
  for (const std::string program : {"zenvra-connect", "/opt/zenvra/bin/zenvra-connect", "/opt/my tools/zenvra-connect",
                                    "/tmp/it's", "/tmp/$(touch /tmp/zenvra-pwned)", "/tmp/a;b|c&d", "/tmp/`id`"}) {
    process::Command shell;
    shell.program = "/bin/sh";
    // The shell runs the command line with printf in front, which prints each word on its own line.
    shell.arguments = {"-c", "printf '%s\\n' " + remote_command(program)};
    const auto printed = process::run(shell);
    ASSERT_TRUE(printed.has_value()) << program;
    EXPECT_EQ(printed->output, program + "\n--stdio\n") << remote_command(program);
  }
}

TEST(Remote, AHomeRelativeProgramStillExpandsOnTheServer) {
  EXPECT_EQ(remote_command("~/bin/zenvra-connect"), "~/bin/zenvra-connect --stdio");
  EXPECT_EQ(remote_command("~/my bin/zenvra-connect"), "~/'my bin/zenvra-connect' --stdio");
}

TEST(Remote, TheWindowNeverLetsSshAskAndTheHostComesAfterTheEndOfOptions) {
  const Machine machine{"server", "zenvra-connect"};
  const std::vector<std::string> window = ssh_arguments(machine, Prompts::Never);
  const std::vector<std::string> terminal = ssh_arguments(machine, Prompts::OnTerminal);
  EXPECT_NE(std::ranges::find(window, "BatchMode=yes"), window.end());
  EXPECT_EQ(std::ranges::find(terminal, "BatchMode=yes"), terminal.end());
  for (const auto& arguments : {window, terminal}) {
    ASSERT_GE(arguments.size(), 4U);
    EXPECT_EQ(arguments.front(), "-T");
    EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
              (std::vector<std::string>{"--", "server", "zenvra-connect --stdio"}));
    // Host keys are checked as the user's configuration says: nothing here turns that off.
    for (const std::string& argument : arguments) EXPECT_EQ(argument.find("StrictHostKeyChecking"), std::string::npos);
  }
}

struct FailureCase {
  std::string error_text;
  std::optional<int> exit_code;
  Prompts prompts;
  std::string message;  // the first line
};

TEST(Remote, EachWaySshFailsHasItsOwnMessageWithSshsTextBeneath) {
  const std::vector<FailureCase> cases{
      {"ssh: Could not resolve hostname nowhere: Name or service not known\r\n", 255, Prompts::Never,
       "找不到服务器 box：无法解析主机名。"},
      {"ssh: connect to host 127.0.0.1 port 2222: Connection refused\r\n", 255, Prompts::Never,
       "服务器 box 拒绝了连接：SSH 服务没有运行，或者端口不对。"},
      {"ssh: connect to host 10.255.255.1 port 22: Connection timed out\r\n", 255, Prompts::OnTerminal,
       "连接服务器 box 超时。"},
      {"@@@@@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\nHost key verification failed.\n", 255,
       Prompts::Never,
       "服务器 box 的主机密钥与 known_hosts 中记录的不同，连接已被拒绝：可能有人在冒充这台服务器。如果确认服务器重装过，"
       "请核实新的指纹后更新 ~/.ssh/known_hosts。"},
      {"No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict checking.\nHost key "
       "verification failed.\n",
       255, Prompts::Never, "无法验证服务器 box 的主机密钥：它还不在 known_hosts 中。请先在终端里运行 ssh box，核对并接受它的指纹。"},
      {"alice@box: Permission denied (publickey,password).\n", 255, Prompts::Never,
       "服务器 box 拒绝了登录。窗口不能输入密码或密钥口令：请为这台服务器设置 SSH 密钥登录，并用 ssh-add 把密钥加入 ssh-agent。"},
      {"alice@box: Permission denied (publickey,password).\n", 255, Prompts::OnTerminal,
       "服务器 box 拒绝了登录，请检查 SSH 密钥、口令或用户名。"},
      {"bash: line 1: zenvra-connect: command not found\n", 127, Prompts::OnTerminal,
       "服务器 box 上找不到可以运行的 zenvra-connect。请在服务器上安装终端版软件包 zenvra-connect（不需要桌面组件），或用 "
       "--remote-program 指定它在服务器上的路径。"},
      {"bash: line 1: /opt/x: Permission denied\n", 126, Prompts::Never,
       "服务器 box 上找不到可以运行的 zenvra-connect。请在服务器上安装终端版软件包 zenvra-connect（不需要桌面组件）。"},
      {"", 1, Prompts::Never, "服务器 box 上的 zenvra-connect 没有回答就退出了（退出状态 1）。"},
  };
  for (const FailureCase& sample : cases) {
    const std::string message =
        connection_failure("box", SessionStage::Connecting, sample.error_text, sample.exit_code, sample.prompts);
    EXPECT_EQ(message.substr(0, message.find('\n')), sample.message) << sample.error_text;
    if (!sample.error_text.empty()) {
      EXPECT_NE(message.find("\nssh 的输出：\n"), std::string::npos) << message;
      EXPECT_EQ(message.find('\r'), std::string::npos) << message;
    }
  }
}

TEST(Remote, SshsTextIsShownWithItsControlCharactersWrittenOut) {
  const std::string message =
      connection_failure("box", SessionStage::Working, "\x1b]0;owned\x07 the server said\n", 255, Prompts::Never);
  EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
  EXPECT_NE(message.find("the server said"), std::string::npos) << message;
}

}  // namespace
}  // namespace zenvra::desktop
