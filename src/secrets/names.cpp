// Which member names hold secrets. Client files spell the same idea many ways (ANTHROPIC_AUTH_TOKEN,
// access_token, apiKey, inferenceGatewayApiKey, x-api-key, experimental_bearer_token), so a name is
// compared in lower case with its separators dropped. A false alarm only hides a harmless value
// (Codex's env_key names a variable); a miss shows a secret, so the rule errs on the side of hiding.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "secrets.hpp"

namespace zenvra::secrets {
namespace {

constexpr std::array<std::string_view, 3> kSecretEndings = {"token", "key", "secret"};
constexpr std::array<std::string_view, 3> kSecretParts = {"password", "passwd", "authorization"};

// Lower-case ASCII letters and digits only: "ANTHROPIC_AUTH_TOKEN" and "anthropicAuthToken" meet.
std::string folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool is_secret_name(std::string_view name) {
  const std::string plain = folded(name);
  return std::ranges::any_of(kSecretEndings, [&](std::string_view end) { return plain.ends_with(end); }) ||
         std::ranges::any_of(kSecretParts, [&](std::string_view part) { return plain.contains(part); });
}

}  // namespace zenvra::secrets
