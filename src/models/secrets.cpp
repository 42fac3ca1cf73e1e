// Relay error texts are shown to the user, and relays like to echo what they
// were sent: the key itself, a masked or cut form of it, or another key. What
// the user sees keeps the wording and loses every such token.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "models.hpp"

namespace zenvra::models {
namespace {

constexpr std::string_view kHidden = "***";
// A cut or masked echo still gives this much of the key away.
constexpr std::size_t kMinKeyFragment = 8;
// Random parts of keys are long; the parts of model names and dates are not.
constexpr std::size_t kMinRandomPart = 16;

bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Characters keys are written in: letters, digits and the punctuation of
// prefixes, base64 and dotted tokens.
bool is_token_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '+' || c == '/'; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && starts_with_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// A long run of letters and digits mixed, as random key material is.
bool has_random_part(std::string_view token) {
  std::size_t start = 0;
  while (start < token.size()) {
    std::size_t end = start;
    while (end < token.size() && is_ascii_alnum(token[end])) ++end;
    const std::string_view part = token.substr(start, end - start);
    if (part.size() >= kMinRandomPart && std::ranges::any_of(part, is_ascii_digit) &&
        std::ranges::any_of(part, is_ascii_letter)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool looks_like_key(std::string_view token, std::string_view before, std::string_view api_key) {
  if (ends_with_ignoring_case(before, "bearer ")) return true;
  if (starts_with_ignoring_case(token, "sk-") || starts_with_ignoring_case(token, "sk_")) return true;
  if (token.size() >= kMinKeyFragment && api_key.find(token) != std::string_view::npos) return true;
  return has_random_part(token);
}

std::string without_whole_key(std::string_view text, std::string_view api_key) {
  std::string out(text);
  if (api_key.empty()) return out;
  for (std::size_t at = out.find(api_key); at != std::string::npos; at = out.find(api_key, at + kHidden.size())) {
    out.replace(at, api_key.size(), kHidden);
  }
  return out;
}

}  // namespace

std::string hide_secrets(std::string_view text, std::string_view api_key) {
  const std::string plain = without_whole_key(text, api_key);
  std::string out;
  out.reserve(plain.size());
  std::size_t at = 0;
  while (at < plain.size()) {
    if (!is_token_char(plain[at])) {
      out += plain[at++];
      continue;
    }
    std::size_t end = at;
    while (end < plain.size() && is_token_char(plain[end])) ++end;
    const std::string_view token = std::string_view(plain).substr(at, end - at);
    out += looks_like_key(token, out, api_key) ? kHidden : token;
    at = end;
  }
  return out;
}

}  // namespace zenvra::models
