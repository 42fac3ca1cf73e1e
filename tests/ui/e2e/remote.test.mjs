// The window configuring a server: a real OpenSSH server on 127.0.0.1 whose sessions get a home
// of their own and the built program on their PATH, reached through an ssh wrapper first on the
// window's PATH. The server is added in the window's dialog and chosen in its selector; the
// import and the restore then write the server's home, and the window's own home stays as it was.
// Skipped when the window or OpenSSH is missing (a missing OpenSSH fails under CI=true).
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { PROGRAM, missingPrerequisite, openWindow } from "../support/webdriver.mjs";
import { missingSshd, startSshd } from "../support/sshd.mjs";
import {
  FIXTURES,
  addStation,
  assertSameTree,
  clientFiles,
  readFixture,
  seedHome,
  startRelay,
  text,
  texts,
} from "../support/window-flows.mjs";

const missing = missingPrerequisite() ?? missingSshd();
// The key the fixture's expected files hold.
const KEY = "sk-zen-e2e-7c41d09b";
// The models of the fixture's expected files.
const MODELS = ["claude-opus-4-1", "claude-sonnet-4-5", "gpt-5.1"];
const DEFAULT_MODEL = "claude-sonnet-4-5";

describe("a server added in the window", { skip: missing ?? false }, () => {
  const original = readFixture(join(FIXTURES, "claude", "before"));
  const seen = [];
  let scratch;
  let serverHome;
  let server;
  let relay;
  let relayRoot;
  let window;

  const tag = () => window.run(text(".intro .tag"));
  const problem = () => window.run(text(".feedback .alert-error p"));

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "zenvra-remote-window-"));
    serverHome = join(scratch, "server-home");
    seedHome(serverHome, join(FIXTURES, "claude", "before"));
    server = await startSshd({ remoteHome: serverHome, remotePath: [dirname(PROGRAM)] });
    relay = await startRelay(seen);
    relayRoot = `http://127.0.0.1:${relay.address().port}`;
    window = await openWindow({ path: `${server.clientBin}:/usr/bin:/bin` });
  });

  after(async () => {
    await window?.close();
    relay?.close();
    await server?.stop();
    server?.remove();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  test("is added through the dialog once, and the selector offers it", async () => {
    await window.waitFor(`return document.querySelector("#card-title") !== null;`, "the page to render");
    assert.deepEqual(await window.run(texts(".machine")), ["本机", "添加服务器…"]);
    assert.equal(await tag(), "本地配置");

    await window.clickButton("添加服务器…");
    await window.waitFor(`return document.activeElement?.id === "machine-host";`, "the host field to take the focus");
    assert.equal(
      await window.run(text(".dialog-machines .dialog-intro")),
      "窗口通过本机的 ssh 连接服务器，不能输入密码或口令：请先为服务器设置 SSH 密钥或 ssh-agent。服务器上需要安装终端版 zenvra-connect。",
    );
    // A text ssh would read as an option is refused with the window's reason, and nothing is added.
    await window.type("#machine-host", "-oProxyCommand=sh");
    await window.clickButton("添加");
    const refusal = await window.waitFor(`return document.querySelector(".dialog-machines [role=alert] p")?.textContent ?? null;`, "the refusal");
    assert.match(refusal, /^服务器地址不正确/);
    assert.equal(await window.run(`return document.querySelector(".dialog-machines .machine-row") === null;`), true);

    await window.type("#machine-host", server.host);
    await window.clickButton("添加");
    await window.waitFor(`return document.querySelector(".dialog-machines .machine-row-name") !== null;`, "the host to be added");
    assert.deepEqual(await window.run(texts(".dialog-machines .machine-row-name")), [server.host]);
    assert.equal(await window.run(`return document.querySelector("#machine-host").value;`), "", "the field is emptied");
    await window.clickButton("完成");
    await window.waitFor(`return document.querySelector(".dialog") === null;`, "the dialog to close");
    assert.deepEqual(await window.run(texts(".machine")), ["本机", server.host, "添加服务器…"]);
    assert.equal(existsSync(join(window.home, ".zenvra-connect", "machines.json")), true, "the window keeps its servers");
  });

  test("chosen, it runs the page there: the import writes the server's home only", async () => {
    await addStation(window, relayRoot);
    await window.clickFound(`return document.querySelector('.machine[data-host="${server.host}"]');`, "the server in the selector");
    await window.waitFor(
      `return document.querySelector('.machine.is-current[data-host="${server.host}"]') !== null || document.querySelector(".feedback .alert-error p") !== null;`,
      "the server to answer",
    );
    assert.equal(await problem(), null, `the server did not answer:\n${server.log()}`);
    assert.equal(await tag(), `服务器 ${server.host}`);
    assert.equal(await window.run(text("#card-title")), "选择中转站", "the wizard starts over");

    await window.clickButton("下一步");
    await window.clickFound(`return document.querySelector('input[name="family"][value="claude"]')?.closest("label") ?? null;`, "the claude product");
    await window.clickFound(`return document.querySelector('input[name="edition"][value="claude"]');`, "the terminal edition");
    await window.clickButton("下一步");
    await window.type("#api-key", KEY);
    await window.clickButton("获取可用模型");
    await window.waitFor(
      `return document.querySelector(".model-list") !== null || document.querySelector(".feedback .alert-error p") !== null;`,
      "the discovery to answer",
    );
    assert.equal(await problem(), null, "the discovery failed");
    assert.deepEqual(seen.map((r) => [r.method, r.url, r.authorization]), [["GET", "/v1/models", `Bearer ${KEY}`]]);
    for (const id of MODELS) await window.click(`input[aria-label="导入 ${id}"]`);
    await window.click(`button[aria-label="将 ${DEFAULT_MODEL} 设为默认模型"]`);

    await window.clickButton("导入 Claude Code 终端版");
    await window.waitFor(
      `return document.querySelector(".preview-files") !== null || document.querySelector(".feedback .alert-error p") !== null;`,
      "the preview to answer",
    );
    assert.equal(await problem(), null, "the preview failed");
    const shownPaths = await window.run(texts(".preview-file-path"));
    assert.ok(shownPaths.length > 0, "the preview names the files");
    for (const path of shownPaths) assert.ok(path.startsWith(serverHome + "/"), path);
    assertSameTree(clientFiles(serverHome, original), original, "after the preview");

    await window.clickButton("确认写入");
    await window.waitFor(
      `return document.querySelector(".result-head") !== null || document.querySelector(".feedback .alert-error p") !== null;`,
      "the import to answer",
    );
    assert.equal(await problem(), null, "the import failed");
    assert.deepEqual(await window.run(texts(".written-path")), shownPaths);

    const expected = new Map(original);
    for (const [path, bytes] of readFixture(join(FIXTURES, "claude", "after"))) {
      expected.set(path, Buffer.from(bytes.toString("utf8").replaceAll("@RELAY@", relayRoot).replaceAll("@HOME@", serverHome)));
    }
    assertSameTree(clientFiles(serverHome, expected), expected, "after the import");
    assert.deepEqual(readdirSync(window.home).filter((name) => name === ".claude"), [], "nothing written in the window's home");
  });

  test("the restore dialog lists the server's restore point and puts its bytes back", async () => {
    await window.clickButton("恢复原配置");
    await window.waitFor(`return document.querySelector(".dialog-restore .restore-choose") !== null;`, "the restore points");
    assert.deepEqual(await window.run(texts("#restore-client option")), ["Claude Code · 终端"]);
    for (const path of await window.run(texts(".restore-file-path"))) assert.ok(path.startsWith(serverHome + "/"), path);
    await window.clickButton("恢复");
    await window.waitFor(
      `return document.querySelector(".dialog-restore .outcome") !== null || document.querySelector(".dialog-restore [role=alert]") !== null;`,
      "the restore to answer",
    );
    assert.equal(await window.run(text(".dialog-restore [role=alert] p")), null, "the restore failed");
    assertSameTree(clientFiles(serverHome, original), original, "after the restore");
    await window.clickButton("完成");
    await window.waitFor(`return document.querySelector(".dialog") === null;`, "the dialog to close");
  });

  test("a server that no longer answers is named where errors show, and the page stays where it was", async () => {
    await window.clickFound(`return document.querySelector('.machine[data-host=""]');`, "this machine in the selector");
    await window.waitFor(`return document.querySelector('.machine.is-current[data-host=""]') !== null;`, "this machine to answer");
    assert.equal(await tag(), "本地配置");
    await server.stop();
    await window.clickFound(`return document.querySelector('.machine[data-host="${server.host}"]');`, "the server in the selector");
    const message = await window.waitFor(`return document.querySelector(".feedback .alert-error p")?.textContent ?? null;`, "the failure");
    assert.ok(message.includes(server.host), message);
    assert.equal(await window.run(`return getComputedStyle(document.querySelector(".feedback .alert-error p")).whiteSpace;`), "pre-line");
    assert.equal(await tag(), "本地配置");
    assert.equal(await window.run(`return document.querySelector('.machine.is-current[data-host=""]') !== null;`), true);
  });
});
