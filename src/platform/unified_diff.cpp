#include "platform/unified_diff.hpp"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace zenvra::diff {
namespace {

constexpr std::size_t kContext = 3;

enum class Side { Both, Old, New };

struct Line {
  Side side;
  std::string text;  // with its line break, when it has one
};

// Each line keeps its "\n", so a last line without one differs from the same text with one.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, stop - start));
    start = stop;
  }
  return lines;
}

std::vector<Line> edit_script(std::string_view before, std::string_view after) {
  dtl::Diff<std::string, std::vector<std::string>> difference(split_lines(before), split_lines(after));
  difference.compose();
  std::vector<Line> script;
  for (const auto& [text, info] : difference.getSes().getSequence()) {
    const Side side = info.type == dtl::SES_DELETE ? Side::Old : info.type == dtl::SES_ADD ? Side::New : Side::Both;
    script.push_back({side, text});
  }
  // dtl may interleave additions and removals within one change; diff and git show each change
  // as its removed lines, then its added ones.
  std::vector<Line> ordered;
  ordered.reserve(script.size());
  std::vector<Line> added;
  for (Line& line : script) {
    if (line.side == Side::New) {
      added.push_back(std::move(line));
      continue;
    }
    if (line.side == Side::Both) {
      std::ranges::move(added, std::back_inserter(ordered));
      added.clear();
    }
    ordered.push_back(std::move(line));
  }
  std::ranges::move(added, std::back_inserter(ordered));
  return ordered;
}

// "a,b" as diff writes a range: a count of one is left out, and an empty range starts at the
// line before it.
std::string range(std::size_t first, std::size_t count) {
  const std::size_t start = count == 0 ? first - 1 : first;
  return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
}

void append_line(std::string& out, char mark, const std::string& text) {
  out += mark;
  out += text;
  if (!text.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

// One hunk over script[begin, end): its header and its lines. `old_line` and `new_line`
// are the 1-based numbers of the hunk's first line on each side.
void append_hunk(std::string& out, const std::vector<Line>& script, std::size_t begin, std::size_t end,
                 std::size_t old_line, std::size_t new_line) {
  std::size_t old_count = 0;
  std::size_t new_count = 0;
  for (std::size_t at = begin; at < end; ++at) {
    if (script[at].side != Side::New) ++old_count;
    if (script[at].side != Side::Old) ++new_count;
  }
  out += "@@ -" + range(old_line, old_count) + " +" + range(new_line, new_count) + " @@\n";
  for (std::size_t at = begin; at < end; ++at) {
    const Line& line = script[at];
    append_line(out, line.side == Side::Both ? ' ' : line.side == Side::Old ? '-' : '+', line.text);
  }
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::string_view old_label,
                         std::string_view new_label) {
  if (before == after) return {};
  const std::vector<Line> script = edit_script(before, after);

  std::string out = "--- " + std::string(old_label) + "\n+++ " + std::string(new_label) + "\n";
  std::size_t old_line = 1;  // line numbers of script[at] on each side
  std::size_t new_line = 1;
  std::size_t at = 0;
  while (at < script.size()) {
    if (script[at].side == Side::Both) {
      ++old_line;
      ++new_line;
      ++at;
      continue;
    }
    // A change at `at`: the hunk opens up to kContext lines earlier and runs on while the next
    // change is close enough for the two contexts to touch.
    const std::size_t lead = std::min(at, kContext);
    std::size_t begin = at - lead;
    std::size_t end = at;
    std::size_t unchanged_run = 0;
    while (end < script.size() && unchanged_run <= 2 * kContext) {
      unchanged_run = script[end].side == Side::Both ? unchanged_run + 1 : 0;
      ++end;
    }
    // Keep only kContext unchanged lines after the last change.
    if (unchanged_run > kContext) end -= unchanged_run - kContext;
    append_hunk(out, script, begin, end, old_line - lead, new_line - lead);
    for (; at < end; ++at) {
      if (script[at].side != Side::New) ++old_line;
      if (script[at].side != Side::Old) ++new_line;
    }
  }
  return out;
}

}  // namespace zenvra::diff
