#include "client.hpp"

namespace zenvra {

std::string_view client_name(Client client) {
  switch (client) {
    case Client::Claude: return "claude";
    case Client::Codex: return "codex";
    case Client::ClaudeDesktop: return "claude-desktop";
    case Client::ClaudeVscode: return "claude-vscode";
    case Client::CodexDesktop: return "codex-desktop";
  }
  return "claude";
}

std::optional<Client> parse_client(std::string_view text) {
  for (Client client : kAllClients) {
    if (client_name(client) == text) return client;
  }
  return std::nullopt;
}

Client storage_client(Client client) { return client == Client::CodexDesktop ? Client::Codex : client; }

bool is_codex_family(Client client) { return client == Client::Codex || client == Client::CodexDesktop; }

}  // namespace zenvra
