// What may be shown of a secret, and free text without secrets in it. Relay error texts like to
// echo what they were sent: the key itself, a masked or cut form of it, or another key; a comment
// in a client file may still hold an old key. What the user sees keeps the wording and loses every
// such token.

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/toml.hpp"
#include "secrets.hpp"

namespace zenvra::secrets {
namespace {

constexpr std::string_view kHidden = "***";
// A cut or masked echo still gives this much of the key away; a shorter key cannot be told from
// ordinary words in a file.
constexpr std::size_t kMinKeyFragment = 8;
// Random parts of keys are long; the parts of model names and dates are not.
constexpr std::size_t kMinRandomPart = 16;
// Below this length, the seven characters shown would be too large a part of the secret.
constexpr std::size_t kShortestPartlyShown = 20;
constexpr std::size_t kShownHead = 3;
constexpr std::size_t kShownTail = 4;
constexpr std::string_view kEllipsis = "…";

bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Characters keys are written in: letters, digits and the punctuation of
// prefixes, base64 and dotted tokens.
bool is_token_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '+' || c == '/'; }

// Shown characters need no escaping in any syntax and are each one column wide.
bool is_showable(char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.'; }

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
  if (token.size() >= kMinKeyFragment && api_key.find(token) != std::string_view::npos) return true;
  return is_key_like(token);
}

// The key inside a string of each syntax, escaped by the very writers that put it into the files.
std::string without_quotes(const std::string& quoted) { return quoted.substr(1, quoted.size() - 2); }
std::string json_escaped(std::string_view key) {
  return without_quotes(json::dump_compact(json::Value(std::string(key))));
}
std::string toml_escaped(std::string_view key) { return without_quotes(toml::basic_string(key)); }

// Every way a file may spell the key, longest first so that an escaped form wins over the raw form
// it starts with. A TOML literal string holds the raw form.
std::vector<std::string> key_forms(std::string_view key) {
  std::vector<std::string> forms;
  if (key.empty()) return forms;
  for (std::string form : {std::string(key), json_escaped(key), toml_escaped(key)}) {
    if (std::ranges::find(forms, form) == forms.end()) forms.push_back(std::move(form));
  }
  // Three forms at most: an insertion sort keeps the order of equal lengths without a buffer.
  for (std::size_t i = 1; i < forms.size(); ++i) {
    for (std::size_t j = i; j > 0 && forms[j - 1].size() < forms[j].size(); --j) std::swap(forms[j - 1], forms[j]);
  }
  return forms;
}

using Replacement = std::function<std::string(std::string_view)>;

// The words of `text` (runs of token characters), those that look like keys replaced.
void replace_key_like_words(std::string_view text, std::string_view api_key, const Replacement& replace,
                            std::string& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_token_char(text[at])) {
      out += text[at++];
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_token_char(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    out += looks_like_key(token, out, api_key) ? replace(token) : std::string(token);
    at = end;
  }
}

// The text with every form of the key replaced by `for_key` and, between them, every key-like
// word by `for_word`. The key goes first, so that no word boundary inside the key keeps part of it.
std::string replace_secrets(std::string_view text, std::string_view api_key, std::string_view for_key,
                            const Replacement& for_word) {
  const std::vector<std::string> forms = key_forms(api_key);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (;;) {
    std::size_t next = std::string_view::npos;
    std::size_t length = 0;
    for (const std::string& form : forms) {
      const std::size_t found = text.find(form, done);
      if (found < next) {
        next = found;
        length = form.size();
      }
    }
    replace_key_like_words(text.substr(done, next == std::string_view::npos ? next : next - done), api_key, for_word,
                           out);
    if (next == std::string_view::npos) return out;
    out += for_key;
    done = next + length;
  }
}

}  // namespace

std::string mask(std::string_view value) {
  if (value.size() < kShortestPartlyShown) return std::string(kFixedMask);
  const std::string_view head = value.substr(0, kShownHead);
  const std::string_view tail = value.substr(value.size() - kShownTail);
  // Plain ASCII at both ends also means both cuts fall between whole characters.
  if (!std::ranges::all_of(head, is_showable) || !std::ranges::all_of(tail, is_showable)) {
    return std::string(kFixedMask);
  }
  return std::string(head) + std::string(kEllipsis) + std::string(tail);
}

bool has_key_prefix(std::string_view text) {
  return starts_with_ignoring_case(text, "sk-") || starts_with_ignoring_case(text, "sk_");
}

bool is_key_like(std::string_view word) {
  if (word.empty() || !std::ranges::all_of(word, is_token_char)) return false;
  return has_key_prefix(word) || has_random_part(word);
}

bool reveals_key(std::string_view value, std::string_view key) {
  if (key.size() >= kMinKeyFragment && value.find(key) != std::string_view::npos) return true;
  std::string words;
  bool found = false;
  replace_key_like_words(
      value, key,
      [&found](std::string_view word) {
        found = true;
        return std::string(word);
      },
      words);
  return found;
}

std::string mask_text(std::string_view text, std::string_view key) {
  return replace_secrets(text, key, mask(key), [](std::string_view word) { return mask(word); });
}

std::string hide_secrets(std::string_view text, std::string_view api_key) {
  return replace_secrets(text, api_key, kHidden, [](std::string_view) { return std::string(kHidden); });
}

}  // namespace zenvra::secrets
