// Debian's Chromium driven by playwright-core, with the page's bridge to the
// backend replaced by a module whose answers each test decides.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { clientTable, programAnswer } from "./program.mjs";
import { startServer } from "./server.mjs";

export const CHROMIUM = "/usr/bin/chromium";
const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

const STUB_BRIDGE = `
const WINDOW_COMMANDS = new Set(["list_machines", "add_machine", "remove_machine"]);
let machine = null;
export function inShell() {
  return window.__zenvraShell === true;
}
export function setMachine(host) {
  machine = typeof host === "string" && host !== "" ? host : null;
}
export function currentMachine() {
  return machine;
}
export function invoke(command, args = {}) {
  return invokeOn(machine, command, args);
}
export async function invokeOn(host, command, args = {}) {
  const onHost = typeof host === "string" && host !== "" && !WINDOW_COMMANDS.has(command) ? host : null;
  const reply = await window.__zenvraInvoke(command, JSON.stringify(args), onHost);
  if ("error" in reply) throw reply.error;
  return reply.ok;
}
`;

/** One browser and one server for a test file. */
export async function openBrowser() {
  const server = await startServer();
  const profile = mkdtempSync(join(tmpdir(), "zenvra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: { width: 740, height: 800 },
    locale: "zh-CN",
  });
  // The persistent profile's first page is not used: each test opens its own.
  await Promise.all(context.pages().map((page) => page.close()));
  return {
    server,
    context,
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A fresh page. `backend(command, args)` answers each command with
 * { ok: value } or { error: reason } (or a promise of one); `shell` says
 * whether the page runs inside the window; `storage` pre-fills local storage.
 */
export async function openPage(browser, { shell = true, backend = defaultBackend(), storage = {}, viewport, theme } = {}) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const calls = [];
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  // A command for a server carries its host, as the window's messages do.
  await page.exposeFunction("__zenvraInvoke", async (command, argsText, host) => {
    const args = JSON.parse(argsText);
    calls.push(host === null ? { command, args } : { command, args, host });
    return await backend(command, args, host);
  });
  await page.addInitScript(
    ({ shell, storage }) => {
      window.__zenvraShell = shell;
      if (!sessionStorage.getItem("zenvra-test-seeded")) {
        localStorage.clear();
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
        sessionStorage.setItem("zenvra-test-seeded", "1");
      }
    },
    { shell, storage: theme ? { ...storage, "zenvra-connect.theme": theme } : storage },
  );
  await page.route("**/bridge.js", (route) =>
    route.fulfill({ status: 200, contentType: "text/javascript; charset=utf-8", body: STUB_BRIDGE }),
  );
  await page.goto(browser.server.url);
  await page.locator(".card").waitFor();
  return { page, calls, errors };
}

export function statusFor(overrides = {}, { sandbox = false } = {}) {
  return {
    sandbox,
    clients: ["codex-desktop", "codex", "claude-desktop", "claude", "claude-vscode"].map((client) => ({
      client,
      hasBackup: false,
      pending: false,
      configExists: false,
      configPath: `/home/user/.config/${client}`,
      targets: [],
      compatibility: { installed: true, version: "1.0.0", warnings: [], blocked: null },
      ...(overrides[client] ?? {}),
    })),
  };
}

export function modelList(count, make = (n) => `model-${String(n).padStart(3, "0")}`) {
  return Array.from({ length: count }, (_, n) => ({ id: make(n), name: make(n) }));
}

/** What a preview shows for the Codex clients: two files, one of them new. */
export const PREVIEW_FILES = [
  {
    path: "/home/user/.codex/auth.json",
    label: "Codex 原有登录或 API 凭据",
    created: true,
    diff: '--- /dev/null\n+++ /home/user/.codex/auth.json\n@@ -0,0 +1,3 @@\n+{\n+  "OPENAI_API_KEY": "sk-************cdef"\n+}\n\\ No newline at end of file\n',
  },
  {
    path: "/home/user/.codex/config.toml",
    label: "Codex 原有服务商、模型与设置",
    created: false,
    diff: '--- /home/user/.codex/config.toml\n+++ /home/user/.codex/config.toml\n@@ -1,2 +1,2 @@\n-model = "gpt-4o"\n+model = "gpt-5.1"\n model_reasoning_effort = "high"\n',
  },
];

export function importResult(input) {
  return {
    client: "codex-desktop",
    model: input.defaultModel,
    selectedModels: input.selectedModels,
    baseUrl: "https://relay.zenvra.example",
    changed: true,
    configPath: "/home/user/.codex/config.toml",
    files: ["/home/user/.codex/auth.json", "/home/user/.codex/config.toml"],
    nextSteps: ["完全退出 Codex 桌面版。", "重新打开后在模型菜单中选择模型。"],
    warnings: [],
  };
}

export function defaultBackend({ status = statusFor(), models = modelList(6), points = [], files = PREVIEW_FILES } = {}) {
  // The plans shown, by id, as the backend keeps them for the commit.
  const previews = new Map();
  return async (command, args) => {
    switch (command) {
      case "preview_import": {
        const previewId = `19a2b-1.${previews.size + 1}`;
        const result = { ...importResult(args.input), changed: files.length > 0, files: files.map((file) => file.path) };
        previews.set(previewId, result);
        return { ok: { previewId, files, result } };
      }
      case "commit_import": {
        const result = previews.get(args.previewId);
        if (result === undefined) return { error: "这份改动预览已失效，请重新查看改动后再导入。" };
        previews.delete(args.previewId);
        return { ok: result };
      }
      case "client_table":
        return { ok: clientTable() };
      case "check_address":
        return programAnswer(command, args);
      case "app_status":
        return { ok: status };
      case "discover_models":
        return { ok: { discoveryId: "19a2b-1", client: args.input.client, baseUrl: args.input.baseUrl, models } };
      case "import_config":
        return { ok: importResult(args.input) };
      case "restore_points":
        return { ok: points };
      case "check_model":
        return { ok: { ok: true, latencyMs: 321, model: args.model } };
      case "list_machines":
        return { ok: { hosts: [], configHosts: [] } };
      default:
        return { error: `unexpected ${command}` };
    }
  };
}

/** A promise with its resolve function outside, to hold a command until the test lets it answer. */
export function deferred() {
  let resolve;
  const promise = new Promise((done) => {
    resolve = done;
  });
  return { promise, resolve };
}
