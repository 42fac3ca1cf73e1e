#pragma once
// Repeated keys in JSON text. The reader keeps one member per name (the last
// value wins), so a document that names a key twice can only be told apart
// from one that names it once by looking at the text itself.
//
//   repeated_key(text)   the path to the first key that one object of `text` names a
//                        second time (member names, and array positions as decimal
//                        numbers, from the top); nothing when every object's names are
//                        distinct. The text is read up to that key only: text that stops
//                        being JSON before it gives nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zenvra::json {

using KeyPath = std::vector<std::string>;

[[nodiscard]] std::optional<KeyPath> repeated_key(std::string_view text);

}  // namespace zenvra::json
