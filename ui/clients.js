// The clients the page configures, once: the editions the wizard offers, the
// product families they belong to, and the configurations the restore dialog
// offers. The two Codex editions write one configuration, so the backend's
// restore points name that configuration "codex" for both.

export const EDITIONS = Object.freeze([
  { id: "codex-desktop", family: "codex", configuration: "codex", name: "Codex 桌面版", label: "桌面版", hint: "本地会话，与终端共用配置" },
  { id: "codex", family: "codex", configuration: "codex", name: "Codex 终端版", label: "终端版", hint: "CLI，与桌面版共用配置" },
  { id: "claude-desktop", family: "claude", configuration: "claude-desktop", name: "Claude 桌面版", label: "桌面版", hint: "Chat · Cowork · 本地 Code" },
  { id: "claude", family: "claude", configuration: "claude", name: "Claude Code 终端版", label: "终端版", hint: "Claude Code CLI，也适用于 IDE 内终端" },
  { id: "claude-vscode", family: "claude", configuration: "claude-vscode", name: "Claude Code · VS Code", label: "VS Code 扩展", hint: "VS Code 默认用户配置" },
]);

export const FAMILIES = Object.freeze([
  { id: "codex", name: "Codex", maker: "OpenAI", hint: "桌面应用 · 终端", firstEdition: "codex-desktop" },
  { id: "claude", name: "Claude", maker: "Anthropic", hint: "桌面应用 · Claude Code", firstEdition: "claude-desktop" },
]);

/** The configurations in the restore dialog's order, with the names it shows for them. */
export const CONFIGURATIONS = Object.freeze([
  { client: "claude-desktop", name: "Claude 桌面版" },
  { client: "claude", name: "Claude Code · 终端" },
  { client: "claude-vscode", name: "Claude Code · VS Code" },
  { client: "codex", name: "Codex · 桌面与终端" },
]);

export function familyOf(clientId) {
  return clientId.startsWith("codex") ? "codex" : "claude";
}

export function edition(clientId) {
  return EDITIONS.find((each) => each.id === clientId) ?? EDITIONS[0];
}

export function editionsOf(familyId) {
  return EDITIONS.filter((each) => each.family === familyId);
}

/** The configuration an edition writes; a name the table does not know stays as it is. */
export function configurationOf(clientId) {
  return EDITIONS.find((each) => each.id === clientId)?.configuration ?? clientId;
}

/** The first edition that writes a configuration; a name the table does not know stays as it is. */
export function firstEditionOf(clientId) {
  return EDITIONS.find((each) => each.configuration === clientId)?.id ?? clientId;
}

export function configurationName(clientId) {
  return CONFIGURATIONS.find((each) => each.client === clientId)?.name ?? clientId;
}
