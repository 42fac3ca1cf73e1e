// The unified diff the previews show, checked against what `diff -u` prints for the same texts.

#include "platform/unified_diff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zenvra::diff {
namespace {

TEST(UnifiedDiff, EachChangeShowsItsRemovedLinesBeforeItsAddedOnes) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    std::string hunks;  // `diff -u`'s output after its two header lines
  };
  const Case cases[] = {
      {"one line replaced", "a\nb\nc\n", "a\nx\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n"},
      {"two lines replaced by three", "1\n2\n3\n4\n", "1\nA\nB\nC\n4\n",
       "@@ -1,4 +1,5 @@\n 1\n-2\n-3\n+A\n+B\n+C\n 4\n"},
      {"a last line without a line break", "a\nb", "a\nc",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"changes and an addition in one hunk", "model = \"a\"\n[x]\nk = 1\nj = 2\n",
       "model = \"b\"\n[x]\nk = 3\nj = 2\nn = 4\n",
       "@@ -1,4 +1,5 @@\n-model = \"a\"\n+model = \"b\"\n [x]\n-k = 1\n+k = 3\n j = 2\n+n = 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unified_diff(c.before, c.after, "old", "new"), "--- old\n+++ new\n" + c.hunks);
  }
}

TEST(UnifiedDiff, EqualTextsHaveNoDiff) { EXPECT_EQ(unified_diff("a\n", "a\n", "old", "new"), ""); }

}  // namespace
}  // namespace zenvra::diff
