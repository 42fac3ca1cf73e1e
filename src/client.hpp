#pragma once
// The clients this program configures, and their names on the page protocol.
//
//   Client                 the five clients, in their serialisation order
//   kAllClients            the five, in that order
//   client_name(client)    "claude", "codex", "claude-desktop", "claude-vscode", "codex-desktop"
//   parse_client(text)     the inverse; nothing for any other text
//   storage_client(client) the client whose backup, marker and lock entry it shares
//                          ("codex-desktop" shares "codex"'s)
//   is_codex_family(client)

#include <array>
#include <optional>
#include <string_view>

namespace zenvra {

enum class Client { Claude, Codex, ClaudeDesktop, ClaudeVscode, CodexDesktop };

inline constexpr std::array<Client, 5> kAllClients = {Client::Claude, Client::Codex, Client::ClaudeDesktop,
                                                     Client::ClaudeVscode, Client::CodexDesktop};

[[nodiscard]] std::string_view client_name(Client client);
[[nodiscard]] std::optional<Client> parse_client(std::string_view text);
[[nodiscard]] Client storage_client(Client client);
[[nodiscard]] bool is_codex_family(Client client);

}  // namespace zenvra
