// The client table is what everything else reads a client from; these are the rules a new row
// must keep for storage, restore and the page to stay right.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "client.hpp"
#include "restore.hpp"
#include "storage.hpp"

namespace zenvra {
namespace {

TEST(ClientTable, NamesAreUniqueAndParseBack) {
  std::set<std::string_view> names;
  for (const ClientRow* row : client_table()) {
    EXPECT_TRUE(names.insert(row->name).second) << row->name;
    EXPECT_EQ(parse_client(row->name), row->client);
    EXPECT_EQ(&row_of(row->client), row);
    EXPECT_FALSE(row->display_name.empty()) << row->name;
    EXPECT_NE(row->rules, nullptr) << row->name;
    EXPECT_NE(row->settings_written, nullptr) << row->name;
    EXPECT_FALSE(row->next_steps.macos.empty()) << row->name;
  }
  EXPECT_EQ(names.size(), all_clients().size());
  EXPECT_EQ(parse_client("Claude"), std::nullopt);
}

// A client that shares another's backup and lock entry must own the same files, or a restore of
// one would leave the other's files behind.
TEST(ClientTable, ASharingClientOwnsItsOwnersFilesAndTheOwnerSharesWithNoOne) {
  for (const ClientRow* row : client_table()) {
    const ClientRow& owner = row_of(row->shares_with);
    EXPECT_EQ(owner.shares_with, owner.client) << row->name;
    EXPECT_EQ(owner.family, row->family) << row->name;
    ASSERT_EQ(row->files.size(), owner.files.size()) << row->name;
    for (std::size_t i = 0; i < row->files.size(); ++i) EXPECT_EQ(row->files[i].kind, owner.files[i].kind);
    EXPECT_EQ(row->configuration_name.empty(), row->shares_with != row->client) << row->name;
  }
}

// A kind listed by two clients (Claude Code's settings.json) must be the same file to both, and
// manifests must be able to name every kind back.
TEST(ClientTable, EveryFileKindIsOneFileWithOneManifestName) {
  std::map<FileKind, const ClientFile*> seen;
  std::set<std::string_view> manifest_names;
  for (const ClientRow* row : client_table()) {
    for (const ClientFile& file : row->files) {
      const auto [first, inserted] = seen.emplace(file.kind, &file);
      if (!inserted) {
        EXPECT_EQ(first->second->manifest_name, file.manifest_name);
        EXPECT_EQ(first->second->place.root, file.place.root);
        EXPECT_EQ(first->second->place.relative, file.place.relative);
        EXPECT_EQ(first->second->format, file.format);
        continue;
      }
      EXPECT_TRUE(manifest_names.insert(file.manifest_name).second) << file.manifest_name;
      EXPECT_EQ(storage::parse_file_kind(file.manifest_name), file.kind);
      EXPECT_FALSE(file.label.empty()) << file.manifest_name;
    }
  }
  EXPECT_EQ(storage::all_file_kinds().size(), seen.size());
}

TEST(ClientTable, EveryFamilyHasAClientAndEveryClientAFamily) {
  std::set<Family> used;
  for (const ClientRow* row : client_table()) used.insert(row->family);
  for (const FamilyRow& family : family_table()) EXPECT_TRUE(used.contains(family.family)) << family.id;
  EXPECT_EQ(used.size(), family_table().size());
}

TEST(ClientTable, RestorePointsAreTheOwnersClaudeFirst) {
  std::vector<std::string_view> listed;
  for (const Client client : restore::listed_clients()) listed.push_back(client_name(client));
  EXPECT_EQ(listed, (std::vector<std::string_view>{"claude-desktop", "claude", "claude-vscode", "codex"}));
}

std::string generated(const std::string& name) {
  std::ifstream file(std::string(ZENVRA_BINARY_DIR) + "/packaging/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The man page and the completion get the names from the table when the program is built.
TEST(ClientTable, TheManPageAndTheCompletionListEveryClient) {
  const std::string completion = generated("zenvra-connect.bash-completion");
  const std::string manual = generated("zenvra-connect.1");
  ASSERT_FALSE(completion.empty()) << "the build writes packaging/zenvra-connect.bash-completion";
  ASSERT_FALSE(manual.empty()) << "the build writes packaging/zenvra-connect.1";
  EXPECT_EQ(completion.find("@CLIENT"), std::string::npos);
  EXPECT_EQ(manual.find("@CLIENT"), std::string::npos);
  EXPECT_NE(completion.find("compgen -W \"codex-desktop codex claude-desktop claude claude-vscode\""),
            std::string::npos);
  EXPECT_NE(manual.find("为 codex-desktop、\\:codex、\\:claude-desktop、\\:claude、\\:claude-vscode 之一。"),
            std::string::npos);
}

}  // namespace
}  // namespace zenvra
