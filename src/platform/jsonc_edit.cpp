/*
 * Rebuilds the text in one pass, alternating untouched stretches with replacements. On "abcdef",
 * an edit at offset 2 of length 1 with text "XY" gives "abXYdef"; length 0 inserts.
 */
#include "platform/jsonc.hpp"

namespace zenvra::jsonc {

std::string apply_edits(std::string_view text, const std::vector<Edit>& edits) {
  std::string out;
  std::size_t added = 0;
  for (const Edit& edit : edits) added += edit.text.size();
  out.reserve(text.size() + added);
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    out.append(text.substr(copied, edit.offset - copied));
    out += edit.text;
    copied = edit.offset + edit.length;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace zenvra::jsonc
