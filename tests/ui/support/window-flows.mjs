// What the window's end-to-end tests share: the client fixtures as they lie in a home, a relay
// on loopback, and the steps a user takes in the window.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { REPO_ROOT } from "./ui-files.mjs";

export const FIXTURES = join(REPO_ROOT, "tests", "fixtures", "e2e");
// The fixtures keep the desktop apps' files under "app-data"; the program built here keeps
// them where Linux does, in the home's ".config" (XDG_CONFIG_HOME is not passed on).
export const APP_DATA = ".config";
const MODEL_LIST = readFileSync(join(FIXTURES, "relay-models.json"));
export const STATION = "本机中转";

/** A fixture tree as it lies in the home: "app-data/…" becomes "<APP_DATA>/…". */
export function readFixture(dir) {
  const tree = new Map();
  for (const [path, bytes] of readTree(dir)) tree.set(path.replace(/^app-data\//, `${APP_DATA}/`), bytes);
  return tree;
}

/** Writes a fixture tree into the home. */
export function seedHome(home, dir) {
  for (const [path, bytes] of readFixture(dir)) {
    mkdirSync(dirname(join(home, path)), { recursive: true });
    writeFileSync(join(home, path), bytes);
  }
}

/** Every file under `dir`, by its path relative to `dir`, with its bytes. */
export function readTree(dir) {
  const tree = new Map();
  const walk = (at) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const path = join(at, entry.name);
      if (entry.isDirectory()) walk(path);
      else tree.set(relative(dir, path), readFileSync(path));
    }
  };
  walk(dir);
  return tree;
}

/** The files of `home` that lie in the folders the seed tree has at its top. */
export function clientFiles(home, seed) {
  const tops = new Set([...seed.keys()].map((path) => path.split("/")[0]));
  const tree = new Map();
  for (const top of tops) {
    if (!existsSync(join(home, top))) continue;
    for (const [path, bytes] of readTree(join(home, top))) tree.set(join(top, path), bytes);
  }
  return tree;
}

export function assertSameTree(actual, expected, when) {
  assert.deepEqual([...actual.keys()].sort(), [...expected.keys()].sort(), `${when}: the files present`);
  for (const [path, bytes] of expected) {
    assert.equal(actual.get(path).toString("utf8"), bytes.toString("utf8"), `${when}: ${path}`);
    assert.ok(actual.get(path).equals(bytes), `${when}: ${path}, byte for byte`);
  }
}

/** The relay's answer to a one-word request, in the shape of the API asked, naming the model asked for. */
export function apiReply(url, body) {
  const { model } = JSON.parse(body);
  if (url === "/v1/messages") return { id: "msg_01", type: "message", role: "assistant", model, content: [{ type: "text", text: "P" }] };
  return { id: "resp_01", object: "response", status: "incomplete", model, output: [] };
}

/**
 * A relay on loopback that records each request and answers the model list
 * with `status`, and the Messages and Responses APIs with a success.
 */
export function startRelay(seen, status = 200) {
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      seen.push({ method: request.method, url: request.url, authorization: request.headers.authorization ?? null, body });
      if (request.method === "GET" && request.url === "/v1/models") {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(status === 200 ? MODEL_LIST : JSON.stringify({ error: { message: "invalid api key" } }));
        return;
      }
      if (request.method === "POST" && (request.url === "/v1/messages" || request.url === "/v1/responses")) {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify(apiReply(request.url, body)));
        return;
      }
      response.writeHead(404).end();
    });
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

export const text = (css) => `return document.querySelector(${JSON.stringify(css)})?.textContent.replace(/\\s+/g, " ").trim() ?? null;`;
export const texts = (css) => `return [...document.querySelectorAll(${JSON.stringify(css)})].map((el) => el.textContent.replace(/\\s+/g, " ").trim());`;

/** Adds the relay as a station through its dialog; `beforeSaving` runs with the dialog filled in. */
export async function addStation(window, relayRoot, beforeSaving = async () => {}) {
  await window.click(".add-station");
  await window.waitFor(`return document.activeElement?.id === "station-name";`, "the name field to take the focus");
  await window.type("#station-name", STATION);
  await window.type("#station-url", `${relayRoot}/v1/`);
  await beforeSaving();
  await window.clickButton("保存并选择");
  await window.waitFor(`return document.querySelector(".dialog") === null;`, "the dialog to close");
}
