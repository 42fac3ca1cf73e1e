// The page inside the real window with the real backend: WebKitGTK under the
// window's content security policy, the bridge, the status report, the
// station list in the window's storage, and a discovery against a relay on
// loopback. Skipped when the window executable or the driver is missing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { missingPrerequisite, openWindow } from "../support/webdriver.mjs";
import { REPO_ROOT } from "../support/ui-files.mjs";

const missing = missingPrerequisite();
const SHOTS = process.env.ZENVRA_SCREENSHOTS ? resolve(REPO_ROOT, process.env.ZENVRA_SCREENSHOTS) : null;
const KEY = "sk-window-test-0123456789";

let relay;
let window;
const seen = [];

function startRelay() {
  const server = createServer((request, response) => {
    seen.push({ method: request.method, url: request.url, authorization: request.headers.authorization ?? null });
    if (request.method === "GET" && request.url === "/v1/models") {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(
        JSON.stringify({
          object: "list",
          data: [
            { id: "gpt-5", object: "model", display_name: "GPT-5" },
            { id: "gpt-5-mini", object: "model" },
            { id: "o4-mini", object: "model" },
          ],
        }),
      );
      return;
    }
    response.writeHead(404).end();
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

async function shot(name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `window-${name}.png`), await window.screenshot());
}

const text = (css) => `return document.querySelector(${JSON.stringify(css)})?.textContent.replace(/\\s+/g, " ").trim() ?? null;`;

before(async () => {
  if (missing) return;
  relay = await startRelay();
  window = await openWindow();
});

after(async () => {
  await window?.close();
  relay?.close();
});

test("the page runs in the window under its policy and reads the status", { skip: missing ?? false }, async () => {
  await window.waitFor(`return document.querySelector("#card-title") !== null;`, "the page to render");
  assert.equal(await window.run(`return document.title;`), "Zenvra Zizadaz");
  assert.equal(await window.run(`return document.querySelector(".banner") === null;`), true, "inside the shell: no preview banner");
  assert.equal(await window.run(text("#card-title")), "选择中转站");
  await window.waitFor(
    `return [...document.images].length > 0 && [...document.images].every((image) => image.complete && image.naturalWidth > 0);`,
    "the logo to load from the program",
  );
  await shot("1-station");

  // Asked once more here to learn whether the backend answers the report;
  // the page shows its own notice when it does not, and the wizard goes on.
  const report = await window.runAsync(
    `import("./bridge.js").then((b) => b.invoke("app_status")).then(() => done("ok"), (reason) => done(String(reason)));`,
  );
  if (report !== "ok") {
    const alert = await window.waitFor(`return document.querySelector(".feedback [role=alert] p")?.textContent ?? null;`, "the status notice");
    assert.equal(alert, "无法读取客户端状态，请重新打开连接器。");
  }
  await window.clickButton("下一步");
  const line = await window.waitFor(
    `const t = document.querySelector(".detect")?.textContent.trim(); return t && (t !== "正在检查客户端…" || ${report !== "ok"}) ? t : null;`,
    "the detection line",
  );
  if (report === "ok") assert.match(line, /^(已检测到 Codex 桌面版.*|未在常用位置检测到，可先保存配置)$/);
  else assert.equal(line, "正在检查客户端…");
  assert.equal(await window.run(`return document.activeElement.id;`), "card-title");
  await shot("2-client");
});

test("a station added in the window is kept in its storage", { skip: missing ?? false }, async () => {
  await window.clickButton("上一步");
  await window.click(".add-station");
  await window.waitFor(`return document.activeElement?.id === "station-name";`, "the name field to take the focus");
  const port = relay.address().port;
  await window.type("#station-name", "本机中转");
  await window.type("#station-url", `http://127.0.0.1:${port}/v1/`);
  await window.clickButton("保存并选择");
  await window.waitFor(`return document.querySelector(".dialog") === null;`, "the dialog to close");
  const stored = JSON.parse(await window.run(`return localStorage.getItem("zenvra-connect.stations.v1");`));
  assert.equal(stored.custom.length, 1);
  assert.deepEqual([stored.custom[0].name, stored.custom[0].baseUrl, stored.selected], ["本机中转", `http://127.0.0.1:${port}`, stored.custom[0].id]);
  assert.equal(await window.run(text(".station.is-selected .station-address")), `127.0.0.1:${port}`);
});

test("fetching the models reaches the relay with the key and fills the picker", { skip: missing ?? false }, async () => {
  await window.clickButton("下一步");
  await window.clickButton("下一步");
  await window.waitFor(`return document.querySelector("#api-key") !== null;`, "the key step");
  await window.type("#api-key", KEY);
  await shot("3-key");
  await window.clickButton("获取可用模型");
  await window.waitFor(
    `return document.querySelector(".model-list") !== null || document.querySelector(".feedback [role=alert]") !== null;`,
    "the discovery to answer",
  );
  assert.equal(await window.run(text(".feedback [role=alert] p")), null, "the discovery failed");
  assert.deepEqual(seen.filter((r) => r.url === "/v1/models").map((r) => [r.method, r.authorization]), [["GET", `Bearer ${KEY}`]]);
  assert.deepEqual(
    await window.run(`return [...document.querySelectorAll(".model .model-name")].map((el) => el.textContent);`),
    ["GPT-5", "gpt-5-mini", "o4-mini"],
  );
  assert.equal(await window.run(text(".picker-count")), "3 个模型");
  await window.click(".model-main .checkbox");
  assert.equal(await window.run(text(".summary")), "已选择 1 个模型默认：gpt-5");
  assert.equal(await window.run(`return JSON.stringify(localStorage).includes(${JSON.stringify(KEY)});`), false);
  await shot("4-models");
});

test("importing answers with the result view or the backend's own message", { skip: missing ?? false }, async () => {
  await window.clickButton("导入 Codex 桌面版");
  const outcome = await window.waitFor(
    `return document.querySelector(".result-head") ? "result" : document.querySelector(".feedback .alert-error p")?.textContent ?? null;`,
    "the import to answer",
  );
  await shot("5-import");
  if (outcome === "result") {
    assert.equal(await window.run(text("#card-title")), "配置已写入，等待客户端重启");
    assert.equal(await window.run(`return document.querySelector("#api-key") === null;`), true);
  } else {
    assert.ok(outcome.length > 0, "a failure shows a message");
    assert.equal(await window.run(text("#card-title")), "选择要导入的模型", "a failed import stays on its step");
  }
});

test("the restore dialog lists what the backend offers", { skip: missing ?? false }, async () => {
  await window.click(".top .btn-ghost");
  const body = await window.waitFor(
    `const dialog = document.querySelector(".dialog-restore");
     if (!dialog || dialog.querySelector(".loading")) return null;
     return { text: dialog.querySelector(".empty-text, .dialog-intro, [role=alert] p")?.textContent ?? "",
              buttons: [...dialog.querySelectorAll(".dialog-actions button")].map((b) => b.textContent.trim()) };`,
    "the restore points",
  );
  await shot("6-restore");
  // Nothing was imported into this home, unless the import above succeeded.
  if (body.buttons.length === 1) assert.deepEqual(body, { text: "暂无可恢复的配置。", buttons: ["知道了"] });
  else assert.deepEqual(body, { text: "撤回连接器的修改，回到导入前。", buttons: ["取消", "恢复"] });
  await window.clickButton(body.buttons.length === 1 ? "知道了" : "取消");
  await window.waitFor(`return document.querySelector(".dialog") === null;`, "the dialog to close");
});
