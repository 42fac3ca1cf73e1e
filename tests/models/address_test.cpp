// The relay address rules: what the user typed, reduced to the relay root.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models.hpp"

namespace zenvra::models {
namespace {

constexpr const char* kUnparsable = "API 地址格式不正确，请填写完整的 https:// 地址。";
constexpr const char* kScheme = "API 地址需要使用 HTTPS；本机调试地址可以使用 HTTP。";
constexpr const char* kAccount = "API 地址不能包含账号、密码、查询参数或锚点。";
constexpr const char* kEndpoint = "请填写 API 基础地址，不要包含 /responses 或 /messages 等接口路径。";

TEST(ModelsAddress, NormalizeRoot) {
  struct Case {
    std::string input;
    std::string expected;  // the root, or the message
  };
  const std::vector<Case> cases = {
      {"  https://API.Example.com:443/v1/  ", "https://api.example.com"},
      {"\u3000https://api.example.com\n", "https://api.example.com"},
      {"https://api.example.com/openai/v1", "https://api.example.com/openai"},
      {"https://api.example.com/v1/", "https://api.example.com"},
      {"https://api.example.com/", "https://api.example.com"},
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com//", "https://api.example.com"},
      {"https://api.example.com/v1//", "https://api.example.com"},
      {"https://api.example.com/v1/v1", "https://api.example.com/v1"},
      {"https://api.example.com/V1", "https://api.example.com/V1"},
      {"https://api.example.com/xv1", "https://api.example.com/xv1"},
      {"https://api.example.com/v1/models", "https://api.example.com/v1/models"},
      {"https://api.example.com:8443/a b/v1", "https://api.example.com:8443/a%20b"},
      {"https://api.example.com/a/./b/../c", "https://api.example.com/a/c"},
      {"https://例子.测试/v1", "https://xn--fsqu00a.xn--0zwm56d"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://LOCALHOST:8080/v1", "http://localhost:8080"},
      {"http://127.0.0.1:3000/v1", "http://127.0.0.1:3000"},
      {"http://127.1:3000", "http://127.0.0.1:3000"},
      {"http://[::1]:8080/openai/", "http://[::1]:8080/openai"},
      {"http://[0:0::1]/", "http://[::1]"},
      {"http://localhost:80/", "http://localhost"},
      {"", kUnparsable},
      {"api.example.com", kUnparsable},
      {"https://", kUnparsable},
      {"https://exa mple.com", kUnparsable},
      {"https://api.example.com:99999", kUnparsable},
      {"http://192.168.1.10", kScheme},
      {"http://api.example.com", kScheme},
      {"http://localhost.example.com", kScheme},
      {"ftp://127.0.0.1/", kScheme},
      {"ws://localhost/", kScheme},
      {"file:///tmp", kScheme},
      {"mailto:x@example.com", kScheme},
      {"https://user@api.example.com", kAccount},
      {"https://user:pass@api.example.com", kAccount},
      {"https://:pass@api.example.com", kAccount},
      {"https://api.example.com/v1?", kAccount},
      {"https://api.example.com/v1?x=1", kAccount},
      {"https://api.example.com/v1#", kAccount},
      {"https://api.example.com/#top", kAccount},
      {"http://user@localhost", kAccount},
      {"https://api.example.com/v1/chat/completions/", kEndpoint},
      {"https://api.example.com/v1/responses", kEndpoint},
      {"https://api.example.com/messages//", kEndpoint},
      {"https://api.example.com/openai/responses", kEndpoint},
      {"https://api.example.com/v1/responses/x", "https://api.example.com/v1/responses/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<std::string> root = normalize_root(c.input);
    EXPECT_EQ(root.has_value() ? *root : root.error(), c.expected);
  }
}

// The station dialog asks the same rules in its own words, with a limit on what it stores.
TEST(ModelsAddress, StationAddress) {
  constexpr const char* kTooLong = "API 地址过长，请检查后重试。";
  constexpr const char* kIncomplete = "请填写完整的 API 地址，例如 https://api.example.com。";
  constexpr const char* kNotHttps = "请使用 HTTPS 地址；本机调试可使用 HTTP。";
  constexpr const char* kCredentials = "地址中不能包含账号、密钥、查询参数或锚点。";
  struct Case {
    std::string input;
    std::string expected;  // the address, or the message
  };
  const std::vector<Case> cases = {
      {"https://api.example.com/v1/", "https://api.example.com"},
      {"https://API.example.com", "https://api.example.com"},
      {"  https://api.example.com:443/  ", "https://api.example.com"},
      {"https://example.com/openai/v1", "https://example.com/openai"},
      {"https://example.com/openai/v1//", "https://example.com/openai"},
      {"https://example.com/v1/v1", "https://example.com/v1"},
      {"https://relay.example.com/V1", "https://relay.example.com/V1"},
      {"https://relay.example.com:8443/base/", "https://relay.example.com:8443/base"},
      {"http://localhost:8080/v1", "http://localhost:8080"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"HTTPS://例子.测试/v1", "https://xn--fsqu00a.xn--0zwm56d"},
      {"https://relay.example.com/Messages", "https://relay.example.com/Messages"},
      {"https://relay.example.com/mymessages", "https://relay.example.com/mymessages"},
      // The limit counts the trimmed text.
      {"  https://a.example/" + std::string(2048 - 19, 'x') + "  ", "https://a.example/" + std::string(2048 - 19, 'x')},
      {"https://a.example/" + std::string(2048, 'x'), kTooLong},
      {"api.example.com", kIncomplete},
      {"", kIncomplete},
      {"https://", kIncomplete},
      {"http://192.168.1.5", kNotHttps},
      {"http://api.example.com", kNotHttps},
      {"ftp://localhost", kNotHttps},
      {"https://user:secret@api.example.com", kCredentials},
      {"https://user@api.example.com", kCredentials},
      {"https://api.example.com/?a=1", kCredentials},
      {"https://api.example.com/?", kCredentials},
      {"https://api.example.com/#top", kCredentials},
      {"https://api.example.com/#", kCredentials},
      {"https://relay.example.com/v1/messages", kEndpoint},
      {"https://relay.example.com/chat/completions/", kEndpoint},
      {"https://relay.example.com/v1/responses", kEndpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 80));
    const Result<std::string> address = station_address(c.input);
    EXPECT_EQ(address.has_value() ? *address : address.error(), c.expected);
  }
}

}  // namespace
}  // namespace zenvra::models
