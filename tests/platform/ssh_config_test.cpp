// The destinations an OpenSSH client configuration offers, and which texts may be handed to ssh as one.
// The home lies below a folder whose name holds glob characters, so that every Include also shows
// that the folder's own name is never taken for a pattern.

#include "platform/ssh_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_home.hpp"

namespace zenvra::ssh_config {
namespace {

using testing::TempHome;
using testing::write_file;

struct AliasCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path below the home, text; the first is ~/.ssh/config
  std::vector<std::string> aliases;
};

class SshConfigAliases : public ::testing::Test {
 protected:
  std::vector<std::string> aliases_of(const std::vector<std::pair<std::string, std::string>>& files) {
    TempHome temp("odd [1]*?/home");
    for (const auto& [path, text] : files) write_file(temp.home() / path, text);
    return host_aliases(temp.home() / ".ssh/config", temp.home() / ".ssh");
  }
};

TEST_F(SshConfigAliases, TableOfConfigurations) {
  const AliasCase cases[] = {
      {"patterns and negations are not hosts",
       {{".ssh/config", "Host *\nHost *.example.com web?\nHost a !b c\n  User me\n"}},
       {"a", "c"}},
      {"keyword in any case, with '=' or a tab",
       {{".ssh/config", "HOST=alpha\nhost = beta\nHoSt\tgamma delta\nHost\t=\tepsilon\n"}},
       {"alpha", "beta", "gamma", "delta", "epsilon"}},
      {"quoted names, an empty one passed over",
       {{".ssh/config", "Host \"two words\" 'single' \"\" plain\nHost esc\\\"aped\n"}},
       {"two words", "single", "plain", "esc\"aped"}},
      {"comments, blank lines and look-alike keywords",
       {{".ssh/config",
         "# Host hidden\n\n   # Host also-hidden\nHost real # trailing\n  HostName x\n"
         "Hostname=y\n  #Host z\r\n"}},
       {"real"}},
      {"each name once, where it first appears", {{".ssh/config", "Host a b\nHost b a c\n"}}, {"a", "b", "c"}},
      {"an unterminated quote spoils its line only", {{".ssh/config", "Host \"broken one\nHost ok\n"}}, {"ok"}},
      {"Include with a glob, relative to ~/.ssh, read in place and in name order",
       {{".ssh/config", "Host first\nInclude conf.d/*.conf\nHost last\n"},
        {".ssh/conf.d/b.conf", "Host bee\n"},
        {".ssh/conf.d/a.conf", "Host ay\n"},
        {".ssh/conf.d/c.txt", "Host not-included\n"}},
       {"first", "ay", "bee", "last"}},
      {"several Include arguments, ~/ from the home, missing ones passed over",
       {{".ssh/config", "Include missing nothing-* ~/other/extra \"spaced name\"\nHost still\n"},
        {"other/extra", "Host tilde\n"},
        {".ssh/spaced name", "Host spaced\n"}},
       {"tilde", "spaced", "still"}},
      {"an include loop ends",
       {{".ssh/config", "Host top\nInclude config\nInclude loop/a\n"},
        {".ssh/loop/a", "Host a\nInclude loop/b\n"},
        {".ssh/loop/b", "Host b\nInclude loop/a config\nHost b2\n"}},
       {"top", "a", "b", "b2"}},
      {"files that all include each other are each read once",
       {{".ssh/config", "Include fan/*\nInclude later\n"},
        {".ssh/later", "Host later\n"},
        {".ssh/fan/a", "Host fa\nInclude fan/*\n"},
        {".ssh/fan/b", "Host fb\nInclude fan/*\n"},
        {".ssh/fan/c", "Host fc\nInclude fan/*\n"},
        {".ssh/fan/d", "Host fd\nInclude fan/*\n"}},
       {"fa", "fb", "fc", "fd", "later"}},
      {"Include inside Match and Host blocks is followed",
       {{".ssh/config", "Match host foo\n  Include matched\nHost after\n  Include=in-host\n"},
        {".ssh/matched", "Host inside\n"},
        {".ssh/in-host", "Host nested\n"}},
       {"inside", "after", "nested"}},
      {"a folder given to Include is not a file",
       {{".ssh/config", "Include conf.d\nHost x\n"}, {".ssh/conf.d/a", ""}},
       {"x"}},
  };
  for (const AliasCase& c : cases) EXPECT_EQ(aliases_of(c.files), c.aliases) << c.name;
}

TEST_F(SshConfigAliases, IncludesNestSixteenDeep) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> expected;
  for (int depth = 0; depth <= kMaxIncludeDepth + 1; ++depth) {
    const std::string name = depth == 0 ? "config" : "level" + std::to_string(depth);
    files.emplace_back(".ssh/" + name,
                       "Host d" + std::to_string(depth) + "\nInclude level" + std::to_string(depth + 1) + "\n");
    if (depth <= kMaxIncludeDepth) expected.push_back("d" + std::to_string(depth));
  }
  EXPECT_EQ(aliases_of(files), expected);
}

TEST_F(SshConfigAliases, AFileOverTheSizeLimitIsNotRead) {
  const std::string big = "Host big\n" + std::string(kMaxConfigBytes, '#');
  EXPECT_EQ(aliases_of({{".ssh/config", "Host small\nInclude big\n"}, {".ssh/big", big}}),
            std::vector<std::string>{"small"});
  EXPECT_TRUE(aliases_of({{".ssh/config", big}}).empty());
}

TEST_F(SshConfigAliases, NoConfigurationGivesNoAliases) { EXPECT_TRUE(aliases_of({}).empty()); }

TEST(SshConfigDestination, TableOfTexts) {
  const std::pair<std::string, bool> cases[] = {
      {"host", true},
      {"user@host", true},
      {"my-host.example.com", true},
      {"user_name@10.0.0.1", true},
      {"host:2222", true},
      {"[::1]:22", true},
      {"fe80::1%eth0", true},
      {"ssh://user@host:2222", true},
      {std::string(kMaxDestinationBytes, 'a'), true},
      {"", false},
      {"-oProxyCommand=touch x", false},
      {"-host", false},
      {"ssh://", false},
      {"ssh://-oProxyCommand=x", false},
      {"host name", false},
      {"host\tname", false},
      {"host\n", false},
      {std::string("ho\0st", 5), false},
      {"host\x7f", false},
      {"a;b", false},
      {"a$b", false},
      {"`x`", false},
      {"a/b", false},
      {"a,b", false},
      {"~x", false},
      {"'q'", false},
      {"h\xC3\xA9llo", false},
      {std::string(kMaxDestinationBytes + 1, 'a'), false},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(is_safe_destination(text), safe) << text;
}

}  // namespace
}  // namespace zenvra::ssh_config
