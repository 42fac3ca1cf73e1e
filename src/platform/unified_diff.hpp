#pragma once
// Line differences between two texts in the unified format that `patch` applies.
//
//   unified_diff(before, after, old_label, new_label)
//       "--- old_label", "+++ new_label", then one "@@ -a,b +c,d @@" hunk per group of changed
//       lines with three lines of context; empty when the texts are equal. A last line without
//       a line break is followed by "\ No newline at end of file", as diff writes it.
//
// The shortest edit script comes from dtl (the diff template library).

#include <string>
#include <string_view>

namespace zenvra::diff {

[[nodiscard]] std::string unified_diff(std::string_view before, std::string_view after, std::string_view old_label,
                                       std::string_view new_label);

}  // namespace zenvra::diff
