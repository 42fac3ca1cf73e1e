// Imports end to end in the real window with the real backend: a private home
// holding the client's existing files, a relay on loopback, and the page
// driven through WebKitWebDriver from the station list to the result view and
// on through the restore dialog. The files on disk are compared with the
// expected texts after the import and with the original bytes after the
// restore. With ZENVRA_SCREENSHOTS set to a folder, every step of the flows
// marked `photographed` is saved there in both themes. Skipped when the window
// executable or the driver is missing.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { missingPrerequisite, openWindow } from "../support/webdriver.mjs";
import { REPO_ROOT } from "../support/ui-files.mjs";
import {
  FIXTURES,
  STATION,
  addStation,
  assertSameTree,
  clientFiles,
  readFixture,
  seedHome,
  startRelay,
  text,
  texts,
} from "../support/window-flows.mjs";

const missing = missingPrerequisite();
const SHOTS = process.env.ZENVRA_SCREENSHOTS ? resolve(REPO_ROOT, process.env.ZENVRA_SCREENSHOTS) : null;
const KEY = "sk-zen-e2e-7c41d09b";

const notFound = (name) => `未在常用位置检测到${name}。可以先保存配置；安装或打开支持此配置的版本后才能验证生效。`;

// `fixture` names the folder under tests/fixtures/e2e whose "before" tree
// seeds the home and whose "after" files are the exact texts the import writes;
// `unusable` lists the relay's models the client cannot use.
const FLOWS = [
  {
    id: "claude",
    fixture: "claude",
    family: "claude",
    name: "Claude Code 终端版",
    restoreName: "Claude Code · 终端",
    restoreClient: "claude",
    models: ["claude-opus-4-1", "claude-sonnet-4-5", "gpt-5.1"],
    defaultModel: "claude-sonnet-4-5",
    warnings: [notFound("Claude Code 终端版")],
    nextSteps: ["退出当前 Claude Code 进程，在新终端重新运行 claude。", "输入 /status，确认 API 地址；使用 /model 检查模型。旧版请先升级。"],
    photographed: true,
  },
  {
    id: "claude-desktop",
    fixture: "claude-desktop",
    family: "claude",
    name: "Claude 桌面版",
    restoreName: "Claude 桌面版",
    restoreClient: "claude-desktop",
    models: ["claude-opus-4-1", "claude-sonnet-4-5"],
    unusable: ["gpt-5.1"],
    defaultModel: "claude-sonnet-4-5",
    warnings: [notFound("Claude 桌面版")],
    nextSteps: [
      "完全退出 Claude，再打开桌面应用。",
      "进入第三方推理模式；若显示部署方式选择器，请选第三方服务。Chat、Cowork 和本地 Code 使用同一中转站。",
      "新建会话，确认模型菜单后发送测试消息。原 Claude.ai 云端聊天仍保留在原模式中。",
    ],
    photographed: false,
  },
  {
    id: "codex-desktop",
    fixture: "codex",
    family: "codex",
    name: "Codex 桌面版",
    restoreName: "Codex · 桌面与终端",
    restoreClient: "codex",
    models: ["gpt-5.1", "claude-sonnet-4-5"],
    defaultModel: "gpt-5.1",
    warnings: [notFound("Codex 桌面版"), "Codex 桌面版和终端版共用配置；导入与恢复会同时影响两者的本地会话。"],
    nextSteps: [
      "完全退出 Codex 桌面应用，再重新打开，新建本地会话。",
      "确认使用 API Key 登录方式、Zenvra Zizadaz 服务和所选模型；已有会话或云端任务不会自动迁移。",
    ],
    photographed: true,
  },
];

for (const flow of FLOWS) {
  describe(`importing ${flow.name} through the window`, { skip: missing ?? false }, () => {
    const original = readFixture(join(FIXTURES, flow.fixture, "before"));
    const seen = [];
    let relay;
    let window;
    let relayRoot;

    /** The page as it is now, in both themes when screenshots are asked for. */
    async function photograph(step) {
      if (!SHOTS || !flow.photographed) return;
      mkdirSync(SHOTS, { recursive: true });
      const toggle = `document.querySelector(".top-actions .btn-icon").click();`;
      const theme = `return document.documentElement.getAttribute("data-theme");`;
      // Dialogs fade in and colours ease between themes: photograph the end state.
      const settled = `return document.getAnimations().every((each) => each.playState !== "running");`;
      for (let round = 0; round < 2; round += 1) {
        await window.waitFor(settled, "the page to settle");
        const current = await window.run(theme);
        writeFileSync(join(SHOTS, `window-${flow.id}-${step}-${current}.png`), await window.screenshot());
        await window.run(toggle);
        await window.waitFor(`return document.documentElement.getAttribute("data-theme") !== ${JSON.stringify(current)};`, "the theme to change");
      }
    }

    before(async () => {
      relay = await startRelay(seen);
      relayRoot = `http://127.0.0.1:${relay.address().port}`;
      window = await openWindow({ prepareHome: (home) => seedHome(home, join(FIXTURES, flow.fixture, "before")) });
    });

    after(async () => {
      await window?.close();
      relay?.close();
    });

    test("the page runs in the window under its policy and reads the status", async () => {
      await window.waitFor(`return document.querySelector("#card-title") !== null;`, "the page to render");
      assert.equal(await window.run(`return document.title;`), "Zenvra Zizadaz");
      assert.equal(await window.run(`return document.querySelector(".banner") === null;`), true, "inside the shell: no preview banner");
      assert.equal(await window.run(text("#card-title")), "选择中转站");
      await window.waitFor(
        `return [...document.images].length > 0 && [...document.images].every((image) => image.complete && image.naturalWidth > 0);`,
        "the logo to load from the program",
      );
      const report = await window.runAsync(
        `import("./bridge.js").then((b) => b.invoke("app_status")).then((r) => done(r.clients.length), (reason) => done(String(reason)));`,
      );
      assert.equal(report, 5, "the backend reports the five clients");
      assert.equal(await window.run(`return document.querySelector(".feedback [role=alert]") === null;`), true);
      await photograph("1-station");
    });

    test("a station added in the window is selected and kept in its storage", async () => {
      await addStation(window, relayRoot, () => photograph("1-station-dialog"));
      const stored = JSON.parse(await window.run(`return localStorage.getItem("zenvra-connect.stations.v1");`));
      assert.equal(stored.custom.length, 1);
      assert.deepEqual([stored.custom[0].name, stored.custom[0].baseUrl, stored.selected], [STATION, relayRoot, stored.custom[0].id]);
      assert.equal(await window.run(text(".station.is-selected .station-address")), relayRoot.replace("http://", ""));
    });

    test(`choosing ${flow.name} shows what the backend detected`, async () => {
      await window.clickButton("下一步");
      assert.equal(await window.run(`return document.activeElement.id;`), "card-title", "a step change moves the focus to the card title");
      await window.clickFound(
        `return document.querySelector('input[name="family"][value="${flow.family}"]')?.closest("label") ?? null;`,
        `the ${flow.family} product`,
      );
      await window.clickFound(`return document.querySelector('input[name="edition"][value="${flow.id}"]');`, `the edition ${flow.id}`);
      assert.equal(await window.run(`return document.querySelector('input[name="edition"]:checked').value;`), flow.id);
      await window.waitFor(`return document.querySelector(".detect")?.textContent.trim() !== "正在检查客户端…";`, "the detection line");
      assert.equal(await window.run(text(".detect")), "未在常用位置检测到，可先保存配置");
      assert.deepEqual(await window.run(texts(".details-list li")), flow.warnings);
      await photograph("2-client");
    });

    test("fetching the models sends the key to the relay only and fills the picker", async () => {
      await window.clickButton("下一步");
      await window.type("#api-key", KEY);
      assert.equal(await window.run(text(".field-hint .address")), relayRoot.replace("http://", ""));
      await photograph("3-key");
      await window.clickButton("获取可用模型");
      await window.waitFor(
        `return document.querySelector(".model-list") !== null || document.querySelector(".feedback [role=alert]") !== null;`,
        "the discovery to answer",
      );
      assert.equal(await window.run(text(".feedback [role=alert] p")), null, "the discovery failed");
      assert.deepEqual(seen.map((r) => [r.method, r.url, r.authorization]), [["GET", "/v1/models", `Bearer ${KEY}`]]);
      assert.deepEqual(
        await window.run(texts(".model .model-name")),
        ["Claude Sonnet 4.5", "Claude Opus 4.1", "claude-haiku-4-5", "GPT-5.1"],
        "the relay's list, each model once",
      );
      assert.equal(await window.run(`return JSON.stringify(localStorage).includes(${JSON.stringify(KEY)});`), false, "the key stays out of storage");
    });

    test("ticked models and a default are imported and the files hold exactly the expected text", async () => {
      for (const id of flow.unusable ?? []) {
        const row = `[...document.querySelectorAll(".model")].find((el) => el.querySelector('input[aria-label="导入 ${id}"]'))`;
        assert.deepEqual(
          await window.run(`const row = ${row}; return [row.querySelector("input").disabled, row.querySelector(".tag-warn")?.textContent ?? null];`),
          [true, "不兼容桌面版"],
          `${id} cannot be ticked`,
        );
      }
      for (const id of flow.models) await window.click(`input[aria-label="导入 ${id}"]`);
      await window.click(`button[aria-label="将 ${flow.defaultModel} 设为默认模型"]`);
      assert.equal(await window.run(`return document.querySelector('button[aria-label="将 ${flow.defaultModel} 设为默认模型"]').getAttribute("aria-pressed");`), "true");
      assert.equal(await window.run(text(".summary")), `已选择 ${flow.models.length} 个模型默认：${flow.defaultModel}`);

      // The check asks the relay once, through the API the client speaks, and changes nothing on disk.
      await window.clickButton("测试连接");
      const outcome = await window.waitFor(`return document.querySelector(".check-result")?.textContent ?? null;`, "the check to answer");
      assert.match(outcome, new RegExp(`^连接正常 · 用时 \\d+ ms · 应答模型 ${flow.defaultModel.replaceAll(".", "\\.")}$`));
      const api = flow.family === "codex" ? "/v1/responses" : "/v1/messages";
      const body =
        flow.family === "codex"
          ? { model: flow.defaultModel, input: "ping", max_output_tokens: 16 }
          : { model: flow.defaultModel, max_tokens: 1, messages: [{ role: "user", content: "ping" }] };
      assert.deepEqual(
        seen.slice(1).map((r) => [r.method, r.url, r.authorization, r.body]),
        [["POST", api, `Bearer ${KEY}`, JSON.stringify(body)]],
      );
      assertSameTree(clientFiles(window.home, original), original, "after the check");
      await photograph("4-models");

      // The preview first: every file the import writes, the key masked, nothing written yet.
      await window.clickButton(`导入 ${flow.name}`);
      await window.waitFor(
        `return document.querySelector(".preview-files") !== null || document.querySelector(".feedback .alert-error p") !== null;`,
        "the preview to answer",
      );
      assert.equal(await window.run(text(".feedback .alert-error p")), null, "the preview failed");
      assert.equal(await window.run(text("#card-title")), "确认要写入的改动");
      const shownPaths = await window.run(texts(".preview-file-path"));
      assert.ok(shownPaths.length > 0, "the preview names the files");
      for (const path of shownPaths) assert.ok(path.startsWith(window.home), path);
      assert.equal(await window.run(`return document.body.textContent.includes(${JSON.stringify(KEY)});`), false, "the preview masks the key");
      assertSameTree(clientFiles(window.home, original), original, "after the preview");
      await photograph("5-preview");

      await window.clickButton("确认写入");
      await window.waitFor(
        `return document.querySelector(".result-head") !== null || document.querySelector(".feedback .alert-error p") !== null;`,
        "the import to answer",
      );
      assert.equal(await window.run(text(".feedback .alert-error p")), null, "the import failed");
      assert.equal(await window.run(text("#card-title")), "配置已写入，等待客户端重启");
      assert.equal(await window.run(`return document.activeElement.id;`), "card-title");
      assert.equal(await window.run(text(".result-head .card-line")), `${flow.name} · 已保存中转站和所选模型`);
      assert.deepEqual(await window.run(texts(".result-summary dd")), [STATION, flow.defaultModel, `${flow.models.length} 个`]);
      assert.deepEqual(await window.run(texts(".chips .chip")), flow.models);
      assert.deepEqual(await window.run(texts(".next-steps li")), flow.nextSteps);
      assert.deepEqual(await window.run(texts(".written-path")), shownPaths, "the result names every file written");
      assert.equal(await window.run(`return document.querySelector("#api-key") === null;`), true);
      await photograph("6-result");

      const expected = new Map(original);
      const afterDir = join(FIXTURES, flow.fixture, "after");
      for (const [path, bytes] of readFixture(afterDir)) {
        expected.set(path, Buffer.from(bytes.toString("utf8").replaceAll("@RELAY@", relayRoot).replaceAll("@HOME@", window.home)));
      }
      assertSameTree(clientFiles(window.home, expected), expected, "after the import");
      assert.equal(existsSync(join(window.home, "Library")), false, "nothing where macOS keeps app data");
    });

    test("the restore dialog puts the original bytes back", async () => {
      await window.clickButton("恢复原配置");
      await window.waitFor(`return document.querySelector(".dialog-restore .restore-choose") !== null;`, "the restore points");
      assert.equal(await window.run(`return document.querySelector("#restore-client").value;`), flow.restoreClient);
      assert.deepEqual(await window.run(texts("#restore-client option")), [flow.restoreName]);
      assert.equal(await window.run(`return document.querySelector(".dialog-restore .confirm") === null;`), true, "nothing changed since the import");
      assert.equal(await window.run(text(".dialog-restore .fine-print")), "请先退出对应客户端，恢复后重新打开。");
      await photograph("7-restore");

      await window.clickButton("恢复");
      await window.waitFor(`return document.querySelector(".dialog-restore .outcome") !== null || document.querySelector(".dialog-restore [role=alert]") !== null;`, "the restore to answer");
      assert.equal(await window.run(text(".dialog-restore [role=alert] p")), null, "the restore failed");
      assert.equal(await window.run(text(".outcome-title")), "已恢复");
      assert.equal(await window.run(text(".outcome-line")), `重新打开 ${flow.restoreName} 即可生效。`);
      await photograph("8-restored");
      assertSameTree(clientFiles(window.home, original), original, "after the restore");

      await window.clickButton("完成");
      await window.waitFor(`return document.querySelector(".dialog") === null;`, "the dialog to close");
      assert.equal(await window.run(text(".feedback .alert-ok p")), `已恢复 ${flow.name} 导入前的配置。`);
      assert.equal(await window.run(text("#card-title")), "选择中转站", "the wizard starts over");
      await window.waitFor(`return document.querySelector(".strip .btn-link") === null;`, "the refreshed status to offer nothing more to restore");
    });
  });
}

describe("a key the relay refuses", { skip: missing ?? false }, () => {
  const seen = [];
  let relay;
  let window;

  before(async () => {
    relay = await startRelay(seen, 401);
    window = await openWindow();
  });

  after(async () => {
    await window?.close();
    relay?.close();
  });

  test("shows the backend's message and keeps the wizard on the key step with the key", async () => {
    await window.waitFor(`return document.querySelector("#card-title") !== null;`, "the page to render");
    await addStation(window, `http://127.0.0.1:${relay.address().port}`);
    await window.clickButton("下一步");
    // No client is installed in the test's home, so none is preselected.
    await window.clickFound(`return document.querySelector('input[name="family"][value="codex"]')?.closest("label") ?? null;`, "the codex product");
    await window.clickButton("下一步");
    await window.type("#api-key", KEY);
    await window.clickButton("获取可用模型");
    const message = await window.waitFor(`return document.querySelector(".feedback .alert-error p")?.textContent ?? null;`, "the refusal");
    assert.equal(message, "密钥未通过验证，请检查是否复制完整。");
    assert.deepEqual(seen.map((r) => [r.method, r.url, r.authorization]), [["GET", "/v1/models", `Bearer ${KEY}`]]);
    assert.equal(await window.run(text("#card-title")), "输入你的 API 密钥");
    assert.equal(await window.run(`return document.querySelector("#api-key").value;`), KEY);
    assert.equal(await window.run(`return document.querySelectorAll(".step-button")[3].disabled;`), true, "no model step without a discovery");
    assert.equal(existsSync(join(window.home, ".codex")), false, "nothing was written");
  });
});

describe("a message the page did not shape as a request", { skip: missing ?? false }, () => {
  let window;

  before(async () => {
    window = await openWindow();
  });

  after(async () => {
    await window?.close();
  });

  test("is refused with the malformed-request message, and a repeated field is named", async () => {
    await window.waitFor(`return document.querySelector("#card-title") !== null;`, "the page to render");
    const answers = await window.runAsync(`
      const post = (text) => globalThis.webkit.messageHandlers.zenvra.postMessage(text).then(
        () => "answered", (error) => (error instanceof Error ? error.message : String(error)));
      Promise.all([
        post('{"command":"app_status"}'),
        post('{"command":"app_status","args":{},"extra":1}'),
        post('{"command":1,"args":{}}'),
        post('[]'),
        post('not json'),
        post('{"command":"app_status","args":{},"command":"app_status"}'),
        post('{"command":"app_status","args":{}}'),
      ]).then(done);`);
    assert.deepEqual(answers, [
      "页面请求格式不正确。",
      "页面请求格式不正确。",
      "页面请求格式不正确。",
      "页面请求格式不正确。",
      "页面请求格式不正确。",
      "请求中有重复的字段：command。",
      "answered",
    ]);
  });
});
