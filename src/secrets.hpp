#pragma once
// Secrets as they may be shown: the one rule set behind every diff, preview and relay text that
// a front end puts on the screen.
//
// Values
//   kFixedMask                  "********": what a short or unusual secret is shown as
//   mask(value)                 a secret as it may be shown: its first 3 and last 4 characters around
//                               "…" when it is long and made of plain ASCII there, else kFixedMask;
//                               8 columns either way, whatever the secret's length
//   is_secret_name(name)        whether a member of that name holds a secret: *_TOKEN, *_KEY, *_SECRET,
//                               apiKey and the like (case and separators aside), *password*,
//                               Authorization
//   reveals_key(value, key)     whether a value under an ordinary name still gives a key away: it holds
//                               the key (when the key is long enough to be told from ordinary text) or
//                               a word that looks like a key
//   has_key_prefix(text)        starts as relays' keys do: "sk-" or "sk_", in any case
//   is_key_like(word)           a word made of the characters keys are written in that has a key's
//                               prefix or a long run of mixed letters and digits
//
// Texts
//   mask_text(text, key)        free text (a comment, a file that cannot be parsed): every occurrence of
//                               the key, as written raw or escaped in a JSON or TOML string, and every
//                               word that looks like a key, masked
//   mask_file(text, format, k)  a client file's text with every secret value masked over its extent in the
//                               file's syntax: values of secret names (and the "value" of a
//                               {"name": <secret name>, "value": …} entry), strings that reveal a key,
//                               and key-like words in comments; mask_text when the text cannot be parsed
//   hide_secrets(text, key)     a relay's text without the key and without key-like words ("***")

#include <string>
#include <string_view>

#include "storage.hpp"

namespace zenvra::secrets {

inline constexpr std::string_view kFixedMask = "********";

[[nodiscard]] std::string mask(std::string_view value);
[[nodiscard]] bool is_secret_name(std::string_view name);
[[nodiscard]] bool reveals_key(std::string_view value, std::string_view key);
[[nodiscard]] bool has_key_prefix(std::string_view text);
[[nodiscard]] bool is_key_like(std::string_view word);

[[nodiscard]] std::string mask_text(std::string_view text, std::string_view key);
[[nodiscard]] std::string mask_file(std::string_view text, storage::FileFormat format, std::string_view key);
[[nodiscard]] std::string hide_secrets(std::string_view text, std::string_view api_key);

}  // namespace zenvra::secrets
