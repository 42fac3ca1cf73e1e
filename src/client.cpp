#include "client.hpp"

#include <algorithm>
#include <array>

#include "adapter/claude_code.hpp"
#include "adapter/claude_desktop.hpp"
#include "adapter/claude_vscode.hpp"
#include "adapter/codex.hpp"

namespace zenvra {
namespace {

// The page's order. The rows are constant-initialised, so the table may be read from any
// static initialiser.
constexpr std::array<const ClientRow*, 5> kTable = {&adapter::kCodexDesktopClient, &adapter::kCodexClient,
                                                     &adapter::kClaudeDesktopClient, &adapter::kClaudeCodeClient,
                                                     &adapter::kClaudeVscodeClient};

constexpr std::array<FamilyRow, 2> kFamilies = {
    FamilyRow{Family::Codex, "codex", "Codex", "OpenAI", "桌面应用 · 终端", "Responses",
               "仅配置本机入口；ChatGPT 网页版、手机端和 Codex 云端任务不读取本机配置。"},
    FamilyRow{Family::Claude, "claude", "Claude", "Anthropic", "桌面应用 · Claude Code", "Messages",
               "仅配置本机入口；Claude 网页版、手机端和云端任务不读取本机配置。"},
};

}  // namespace

std::span<const ClientRow* const> client_table() { return kTable; }

std::span<const FamilyRow> family_table() { return kFamilies; }

const ClientRow& row_of(Client client) {
  for (const ClientRow* row : kTable) {
    if (row->client == client) return *row;
  }
  return *kTable.front();
}

const FamilyRow& family_of(Family family) {
  for (const FamilyRow& row : kFamilies) {
    if (row.family == family) return row;
  }
  return kFamilies.front();
}

std::span<const Client> all_clients() {
  static const std::array<Client, kTable.size()> clients = [] {
    std::array<Client, kTable.size()> listed{};
    std::ranges::transform(kTable, listed.begin(), [](const ClientRow* row) { return row->client; });
    return listed;
  }();
  return clients;
}

std::string_view client_name(Client client) { return row_of(client).name; }

std::optional<Client> parse_client(std::string_view text) {
  for (const ClientRow* row : kTable) {
    if (row->name == text) return row->client;
  }
  return std::nullopt;
}

Client storage_client(Client client) { return row_of(client).shares_with; }

bool is_codex_family(Client client) { return row_of(client).family == Family::Codex; }

std::vector<const ClientFile*> client_files() {
  std::vector<const ClientFile*> files;
  for (const ClientRow* row : kTable) {
    for (const ClientFile& file : row->files) {
      const bool listed = std::ranges::any_of(files, [&](const ClientFile* seen) { return seen->kind == file.kind; });
      if (!listed) files.push_back(&file);
    }
  }
  return files;
}

const ClientFile& file_of(FileKind kind) {
  for (const ClientRow* row : kTable) {
    for (const ClientFile& file : row->files) {
      if (file.kind == kind) return file;
    }
  }
  return kTable.front()->files.front();
}

std::span<const Editor> editors_of(Client client) {
  for (const ClientFile& file : row_of(client).files) {
    if (!file.editors.empty()) return file.editors;
  }
  return {};
}

}  // namespace zenvra
