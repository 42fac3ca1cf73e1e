// The real window driven through WebKitWebDriver (W3C WebDriver over HTTP on
// loopback), with a private X server when none is available, a private home
// directory, and helpers to read and drive the page.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { processesWith } from "./processes.mjs";
import { REPO_ROOT } from "./ui-files.mjs";

export const DRIVER = "/usr/bin/WebKitWebDriver";
export const PROGRAM = process.env.ZENVRA_CONNECT_BINARY ?? join(REPO_ROOT, "build", "zenvra-connect");
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** Why the window cannot be tested here, or null when it can. */
export function missingPrerequisite() {
  if (!existsSync(PROGRAM)) return `the window executable is not built (${PROGRAM})`;
  if (!existsSync(DRIVER)) return "WebKitWebDriver is not installed";
  if (!process.env.DISPLAY && !existsSync("/usr/bin/Xvfb")) return "no display and no Xvfb";
  return null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A private X server; resolves with its display name and a stop function. */
async function startXvfb() {
  const child = spawn("/usr/bin/Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 20000);
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    child.once("exit", () => reject(new Error("Xvfb ended early")));
  });
  return { display, stop: () => child.kill("SIGTERM") };
}

/**
 * The live processes whose environment has `home` as HOME: everything a window
 * session started, however far it detached itself from the driver.
 */
function processesOf(home) {
  return processesWith(`HOME=${home}`);
}

/** Asks every process of the home to end, insists after a while, and waits until none is left. */
async function endProcessesOf(home) {
  const insistAt = Date.now() + 10000;
  const giveUpAt = insistAt + 20000;
  for (let signal = "SIGTERM"; ; ) {
    const alive = processesOf(home);
    if (alive.length === 0) return;
    if (Date.now() > giveUpAt) throw new Error(`processes ${alive.join(", ")} of ${home} do not end`);
    for (const pid of alive) {
      try {
        process.kill(pid, signal);
      } catch {
        // Ended meanwhile.
      }
    }
    if (Date.now() > insistAt) signal = "SIGKILL";
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(90000),
  });
  const answer = await response.json();
  if (answer?.value?.error) throw new Error(`${method} ${path}: ${answer.value.error}: ${answer.value.message}`);
  return answer.value;
}

/**
 * Starts the driver and one session of the program; `close()` ends both and
 * removes the home. `prepareHome(home)` runs before the program starts, so the
 * program finds those files from its first look. `path` is the program's PATH (by default
 * /usr/bin:/bin): a test puts its own programs, such as an ssh, in front.
 */
export async function openWindow({ prepareHome, path = "/usr/bin:/bin" } = {}) {
  const home = mkdtempSync(join(tmpdir(), "zenvra-window-home-"));
  try {
    prepareHome?.(home);
  } catch (error) {
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
  const xvfb = process.env.DISPLAY ? null : await startXvfb();
  const port = await freePort();
  // The driver starts the program, which inherits the driver's environment.
  const env = { HOME: home, PATH: path, LANG: "C.UTF-8", DISPLAY: xvfb?.display ?? process.env.DISPLAY };
  if (process.env.XAUTHORITY && !xvfb) env.XAUTHORITY = process.env.XAUTHORITY;
  // A sanitizer build of the program reads its settings from these.
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  spawn(DRIVER, [`--port=${port}`, "--host=local"], { env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  const close = async () => {
    if (session) await request(base, "DELETE", `/session/${session}`).catch(() => {});
    // The driver, the program, and the session bus and accessibility daemons the
    // program started on its own, which outlive the driver and write into the home:
    // all of them end before the home goes.
    await endProcessesOf(home);
    xvfb?.stop();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    for (let attempt = 0; ; attempt += 1) {
      try {
        if ((await request(base, "GET", "/status")).ready) break;
      } catch (error) {
        if (attempt > 300) throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const timeouts = { script: 30000, pageLoad: 30000, implicit: 0 };
    const created = await request(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: PROGRAM, args: ["--automation"] }, timeouts },
      },
    });
    session = created.sessionId;
  } catch (error) {
    await close();
    throw error;
  }
  const command = (method, path, body) => request(base, method, `/session/${session}${path}`, body);
  return new WindowPage(command, home, close, { display: env.DISPLAY, xauthority: env.XAUTHORITY ?? null });
}

export class WindowPage {
  /** `display` and `xauthority` reach the X server the window is on. */
  constructor(command, home, close, { display, xauthority }) {
    this.command = command;
    this.home = home;
    this.close = close;
    this.display = display;
    this.xauthority = xauthority;
  }

  /** Runs `body` (a function body) in the page and returns its value. */
  run(body, ...args) {
    return this.command("POST", "/execute/sync", { script: body, args });
  }

  /** Runs `body` in the page with `done` as its completion callback; returns what it passes to `done`. */
  runAsync(body) {
    return this.command("POST", "/execute/async", { script: `const done = arguments[arguments.length - 1];\n${body}`, args: [] });
  }

  /** Waits until `body` returns a truthy value, which it then returns. */
  async waitFor(body, what, timeout = 30000) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await this.run(body);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  async find(css) {
    const found = await this.command("POST", "/element", { using: "css selector", value: css });
    return found[ELEMENT];
  }

  /** Waits until `body` returns an element, and clicks it as a user would. */
  async clickFound(body, what) {
    const found = await this.waitFor(body, what);
    // A user scrolls what they click into plain view; the driver's own scrolling stops at the
    // window's edge, where the page's sticky action bar would take the click.
    await this.command("POST", "/execute/sync", { script: `arguments[0].scrollIntoView({ block: "center" });`, args: [found] });
    await this.command("POST", `/element/${found[ELEMENT]}/click`, {});
  }

  async click(css) {
    await this.clickFound(`return document.querySelector(${JSON.stringify(css)});`, css);
  }

  /** Clicks the enabled button whose text, with spaces collapsed, is exactly `text`. */
  async clickButton(text) {
    await this.clickFound(
      `return [...document.querySelectorAll("button")].find((b) => !b.disabled &&
         b.textContent.replace(/\\s+/g, " ").trim() === ${JSON.stringify(text)}) ?? null;`,
      `an enabled button "${text}"`,
    );
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.command("POST", `/element/${id}/clear`, {});
    await this.command("POST", `/element/${id}/value`, { text });
  }

  async screenshot() {
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }
}
