// The editor settings files of the VS Code card: what the client step lists,
// and that the import writes only the ticked ones. The import runs through the
// real program over --stdio in a private home, with a relay on loopback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { openBrowser, openPage, defaultBackend, statusFor } from "../support/browser.mjs";
import { alerts, assertNoErrors } from "../support/flows.mjs";
import { startProgram } from "../support/program.mjs";
import { target } from "../support/targets.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const KEY = "sk-editors-5d1e";
const PROFILE = "<b>工作</b>";
const CODE = ".config/Code/User/settings.json";
const PROFILE_SETTINGS = ".config/Code/User/profiles/p1/settings.json";
const CURSOR = ".config/Cursor/User/settings.json";

function seedEditors(home) {
  const write = (path, text) => {
    mkdirSync(dirname(join(home, path)), { recursive: true });
    writeFileSync(join(home, path), text);
  };
  write(CODE, '{\n  "editor.fontSize": 14\n}\n');
  write(CURSOR, '{\n  // the user\'s own\n  "editor.tabSize": 2,\n}\n');
  write(".config/Code/User/globalStorage/storage.json", JSON.stringify({ userDataProfiles: [{ location: "p1", name: PROFILE }] }));
  mkdirSync(join(home, ".config/Code/User/profiles/p1"), { recursive: true });
}

/** A relay on loopback that lists two models. */
async function startRelay() {
  const server = createServer((request, response) => {
    if (request.method === "GET" && request.url === "/v1/models") {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ object: "list", data: [{ id: "claude-sonnet-4-5" }, { id: "claude-opus-4-1" }] }));
      return;
    }
    response.writeHead(404).end();
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { root: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

async function toVscodeClient(page) {
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByRole("heading", { name: "选择要导入的客户端" }).waitFor();
  await page.locator("label", { hasText: "Anthropic" }).click();
  await page.getByRole("radio", { name: /^VS Code 扩展/ }).check();
}

const targets = (page) => page.getByRole("group", { name: "写入哪些编辑器设置" });

test("the card lists every editor settings file, names from the disk as text; an unticked editor's file is left byte for byte", async () => {
  const home = mkdtempSync(join(tmpdir(), "zenvra-ui-editors-"));
  seedEditors(home);
  const cursorBefore = readFileSync(join(home, CURSOR));
  const relay = await startRelay();
  const program = startProgram(home);
  try {
    const station = { id: "custom-loop", name: "本机中转", baseUrl: relay.root };
    const { page, calls, errors } = await openPage(browser, {
      backend: (command, args) => program.answer(command, args),
      storage: { "zenvra-connect.stations.v1": JSON.stringify({ version: 1, selected: station.id, custom: [station] }) },
    });
    await page.getByRole("radio", { name: /本机中转/ }).check();
    await toVscodeClient(page);

    const list = targets(page);
    await list.waitFor();
    const rows = await list.locator(".target").evaluateAll((items) =>
      items.map((item) => [
        item.querySelector(".target-editor").textContent,
        item.querySelector(".target-place").textContent,
        item.querySelector(".target-flatpak") !== null,
        item.querySelector(".target-path").textContent,
        item.querySelector("input").checked,
        item.querySelector("input").disabled,
      ]),
    );
    assert.deepEqual(rows, [
      ["VS Code", "用户设置", false, join(home, CODE), true, false],
      ["VS Code", PROFILE, false, join(home, PROFILE_SETTINGS), true, false],
      ["Cursor", "用户设置", false, join(home, CURSOR), true, false],
    ]);
    assert.equal(await list.locator("b").count(), 0, "a profile's name is never markup");
    // No editor in this home has the extension.
    assert.deepEqual(await list.locator(".target-note").allTextContents(), Array(3).fill("未检测到 Claude Code 扩展"));

    await list.getByRole("checkbox", { name: /Cursor/ }).uncheck();
    await page.getByRole("button", { name: "下一步" }).click();
    await page.getByLabel("API 密钥", { exact: true }).fill(KEY);
    await page.getByRole("button", { name: "获取可用模型" }).click();
    await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
    assert.deepEqual(await alerts(page), []);
    await page.getByRole("checkbox", { name: "导入 claude-sonnet-4-5", exact: true }).check();
    await page.getByRole("button", { name: "导入 Claude Code · VS Code" }).click();
    await page.getByRole("heading", { name: "确认要写入的改动" }).waitFor();
    assert.deepEqual(calls.find((c) => c.command === "preview_import").args.input.targets, ["code", "code/p1"]);
    const previewed = await page.locator(".preview-file-path").allTextContents();
    assert.ok(previewed.includes(join(home, CODE)) && previewed.includes(join(home, PROFILE_SETTINGS)), previewed.join("\n"));
    assert.equal(previewed.includes(join(home, CURSOR)), false, "the preview leaves Cursor out");

    await page.getByRole("button", { name: "确认写入" }).click();
    await page.getByRole("heading", { name: "配置已写入，等待客户端重启" }).waitFor();
    const written = await page.locator(".written-path").allTextContents();
    assert.equal(calls.filter((c) => c.command === "commit_import").length, 1);
    assert.deepEqual(written, previewed, "the result names every file written, in the backend's order");
    assert.equal(await page.locator(".written").getByRole("heading", { name: "已写入的文件" }).count(), 1);

    assert.ok(readFileSync(join(home, CURSOR)).equals(cursorBefore), "Cursor's file is untouched");
    for (const path of [CODE, PROFILE_SETTINGS]) {
      assert.match(readFileSync(join(home, path), "utf8"), new RegExp(relay.root.replaceAll(".", "\\.")), `${path} points at the relay`);
    }
    assertNoErrors(errors);
    await page.close();
  } finally {
    await program.close();
    await relay.close();
    rmSync(home, { recursive: true, force: true });
  }
});


test("a refused file is shown with its reason and cannot be ticked; with none ticked the import waits for one", async () => {
  const refusal = "无法读取 /home/user/cursor/settings.json：权限不足。";
  const status = statusFor({
    "claude-vscode": {
      targets: [
        target("code-flatpak", "VS Code", "user", { flatpak: true }),
        target("cursor", "Cursor", "user", { problem: refusal }),
        target("vscode-server", "VS Code", "server", { extensionInstalled: false }),
      ],
    },
  });
  const { page, calls, errors } = await openPage(browser, { backend: defaultBackend({ status }) });
  await toVscodeClient(page);
  const list = targets(page);
  assert.deepEqual(await list.locator(".target-name").allTextContents(), ["VS Code用户设置（Flatpak）", "Cursor用户设置", "VS Code远程服务器设置"]);
  const cursor = list.locator(".target").nth(1);
  assert.deepEqual([await cursor.locator("input").isChecked(), await cursor.locator("input").isDisabled()], [false, true]);
  assert.equal((await cursor.locator(".target-problem").textContent()).trim(), refusal);
  assert.deepEqual(await list.locator(".target-note").allTextContents(), ["未检测到 Claude Code 扩展"]);
  assert.equal(await list.locator(".target").nth(2).locator(".target-note").count(), 1, "the note stands by its own file");

  for (const name of [/Flatpak/, /远程服务器设置/]) await list.getByRole("checkbox", { name }).uncheck();
  await page.getByText("请至少选择一个编辑器设置").waitFor();
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-1");
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("checkbox", { name: "导入 model-000", exact: true }).check();
  const importButton = page.getByRole("button", { name: "导入 Claude Code · VS Code" });
  assert.equal(await importButton.isDisabled(), true);
  assert.equal((await page.locator(".actions .actions-hint").textContent()).trim(), "请至少选择一个编辑器设置");

  await page.getByRole("button", { name: "客户端" }).click();
  await list.getByRole("checkbox", { name: /远程服务器设置/ }).check();
  await page.getByRole("button", { name: "选择模型" }).click();
  await importButton.click();
  await page.getByRole("heading", { name: "确认要写入的改动" }).waitFor();
  assert.deepEqual(calls.find((c) => c.command === "preview_import").args.input.targets, ["vscode-server"]);
  assertNoErrors(errors);
  await page.close();
});
