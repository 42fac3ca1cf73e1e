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

}  // namespace
}  // namespace zenvra::models
