#include <gtest/gtest.h>

#include "storage.hpp"

namespace zenvra::storage {
namespace {

TEST(PathsForHome, DerivesEveryLocationFromTheHome) {
  const Paths paths = Paths::for_home("/h");
  EXPECT_TRUE(paths.isolated);
  EXPECT_EQ(paths.target(FileKind::ClaudeSettings), "/h/.claude/settings.json");
  EXPECT_EQ(paths.target(FileKind::ClaudeDesktopProfile),
            "/h/Library/Application Support/Claude-3p/configLibrary/761c488f-5a98-4c98-bac9-8b667c5be40a.json");
  EXPECT_EQ(paths.target(FileKind::ClaudeVscode), "/h/Library/Application Support/Code/User/settings.json");
  EXPECT_EQ(paths.manifest_path(Client::CodexDesktop, true), "/h/.zenvra-connect/codex.pending.json");
}

}  // namespace
}  // namespace zenvra::storage
