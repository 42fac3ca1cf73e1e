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
constexpr std::array<const ClientSpec*, 5> kTable = {&adapter::kCodexDesktopClient, &adapter::kCodexClient,
                                                     &adapter::kClaudeDesktopClient, &adapter::kClaudeCodeClient,
                                                     &adapter::kClaudeVscodeClient};

constexpr std::array<FamilySpec, 2> kFamilies = {
    FamilySpec{Family::Codex, "codex", "Codex", "OpenAI", "桌面应用 · 终端", "Responses",
               "仅配置本机入口；ChatGPT 网页版、手机端和 Codex 云端任务不读取本机配置。"},
    FamilySpec{Family::Claude, "claude", "Claude", "Anthropic", "桌面应用 · Claude Code", "Messages",
               "仅配置本机入口；Claude 网页版、手机端和云端任务不读取本机配置。"},
};

}  // namespace

std::span<const ClientSpec* const> client_table() { return kTable; }

std::span<const FamilySpec> family_table() { return kFamilies; }

const ClientSpec& spec_of(Client client) {
  for (const ClientSpec* spec : kTable) {
    if (spec->client == client) return *spec;
  }
  return *kTable.front();
}

const FamilySpec& family_of(Family family) {
  for (const FamilySpec& spec : kFamilies) {
    if (spec.family == family) return spec;
  }
  return kFamilies.front();
}

std::span<const Client> all_clients() {
  static const std::array<Client, kTable.size()> clients = [] {
    std::array<Client, kTable.size()> listed{};
    std::ranges::transform(kTable, listed.begin(), [](const ClientSpec* spec) { return spec->client; });
    return listed;
  }();
  return clients;
}

std::string_view client_name(Client client) { return spec_of(client).name; }

std::optional<Client> parse_client(std::string_view text) {
  for (const ClientSpec* spec : kTable) {
    if (spec->name == text) return spec->client;
  }
  return std::nullopt;
}

Client storage_client(Client client) { return spec_of(client).shares_with; }

bool is_codex_family(Client client) { return spec_of(client).family == Family::Codex; }

std::vector<const ClientFile*> client_files() {
  std::vector<const ClientFile*> files;
  for (const ClientSpec* spec : kTable) {
    for (const ClientFile& file : spec->files) {
      const bool listed = std::ranges::any_of(files, [&](const ClientFile* seen) { return seen->kind == file.kind; });
      if (!listed) files.push_back(&file);
    }
  }
  return files;
}

const ClientFile& file_of(FileKind kind) {
  for (const ClientSpec* spec : kTable) {
    for (const ClientFile& file : spec->files) {
      if (file.kind == kind) return file;
    }
  }
  return kTable.front()->files.front();
}

}  // namespace zenvra
