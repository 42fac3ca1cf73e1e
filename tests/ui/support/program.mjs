// Answers of the real backend (one command over --stdio, in a private home),
// so that the page's tests see the clients and the address rules the program
// has rather than copies of their own.
import { spawn, spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const PROGRAM =
  process.env.ZENVRA_CONNECT_BINARY ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "build", "zenvra-connect");

/** The answer line of one command: { ok } or { error }, as the page's bridge receives it. */
export function programAnswer(command, args = {}) {
  if (!existsSync(PROGRAM)) throw new Error(`the page's tests need the built program: ${PROGRAM}`);
  const home = mkdtempSync(join(tmpdir(), "zenvra-ui-program-"));
  try {
    const run = spawnSync(PROGRAM, ["--stdio"], {
      input: `${JSON.stringify({ id: 1, command, args })}\n`,
      env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home },
      encoding: "utf8",
    });
    const line = JSON.parse(run.stdout.split("\n")[0]);
    return "ok" in line ? { ok: line.ok } : { error: line.error };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

let table = null;

export function clientTable() {
  if (table === null) {
    const answer = programAnswer("client_table");
    if (answer.ok === undefined) throw new Error(`client_table failed: ${answer.error}`);
    table = answer.ok;
  }
  return table;
}

/** The station dialog's address check as the page's `checkAddress` gives it. */
export function checkAddress(baseUrl) {
  const answer = programAnswer("check_address", { baseUrl });
  return answer.ok !== undefined ? { ok: true, baseUrl: answer.ok.baseUrl } : { ok: false, error: answer.error };
}

/**
 * One long-lived `--stdio` program in `home`, for flows that need the
 * backend's memory between commands (a discovery, then its preview, then the
 * commit). `answer(command, args)` resolves with { ok } or { error } as the
 * page's bridge receives it; `close()` ends the input and waits for the exit.
 */
export function startProgram(home) {
  if (!existsSync(PROGRAM)) throw new Error(`the page's tests need the built program: ${PROGRAM}`);
  const child = spawn(PROGRAM, ["--stdio"], {
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting = new Map();
  let nextId = 1;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  createInterface({ input: child.stdout }).on("line", (text) => {
    const line = JSON.parse(text);
    const settle = waiting.get(line.id);
    if (settle === undefined) throw new Error(`an answer nobody asked for: ${text}`);
    waiting.delete(line.id);
    settle("ok" in line ? { ok: line.ok } : { error: line.error });
  });
  return {
    answer(command, args = {}) {
      const id = nextId++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, command, args })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      await exited;
    },
  };
}
