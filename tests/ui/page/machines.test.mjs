import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, defaultBackend, statusFor, deferred } from "../support/browser.mjs";
import { alerts, assertNoErrors, cardTitle, toKeyStep } from "../support/flows.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const REMOTE_STATUS = statusFor({ codex: { configPath: "/srv/home/.codex/config.toml" } });

/**
 * The window as the page sees it: its list of servers, and every other command answered
 * here or, with a host, by `onHost(command, args, host)`.
 */
function machinesBackend({ hosts = [], configHosts = [], onHost = () => ({ ok: REMOTE_STATUS }) } = {}) {
  const base = defaultBackend();
  const list = { hosts: [...hosts], configHosts: [...configHosts] };
  const listed = () => ({ ok: { hosts: [...list.hosts], configHosts: list.configHosts.filter((h) => !list.hosts.includes(h)) } });
  const backend = async (command, args, host) => {
    if (command === "list_machines") return listed();
    if (command === "add_machine") {
      if (!list.hosts.includes(args.host)) list.hosts.push(args.host);
      return listed();
    }
    if (command === "remove_machine") {
      list.hosts = list.hosts.filter((each) => each !== args.host);
      return listed();
    }
    if (host !== null && host !== undefined) return command === "client_table" ? base(command, args) : onHost(command, args, host);
    return base(command, args);
  };
  return { backend, list };
}

const machineButtons = (page) =>
  page.locator(".machine").evaluateAll((buttons) =>
    buttons.map((b) => [b.textContent.trim(), b.getAttribute("aria-pressed"), b.disabled]),
  );

test("choosing a server connects there first, then the whole page works there and starts over", async () => {
  const held = deferred();
  const elsewhere = defaultBackend({ status: REMOTE_STATUS });
  const { backend } = machinesBackend({
    hosts: ["root@203.0.113.5"],
    onHost: (command, args) => (command === "app_status" ? held.promise : elsewhere(command, args)),
  });
  const { page, calls, errors } = await openPage(browser, { backend });
  await page.locator('.machine[data-host="root@203.0.113.5"]').waitFor();
  assert.deepEqual(await machineButtons(page), [
    ["本机", "true", true],
    ["root@203.0.113.5", "false", false],
    ["添加服务器…", null, false],
  ]);
  await toKeyStep(page);
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-typed-here");

  await page.locator('.machine[data-host="root@203.0.113.5"]').click();
  await page.getByRole("status").filter({ hasText: "正在连接 root@203.0.113.5…" }).waitFor();
  assert.deepEqual((await machineButtons(page)).map(([, , disabled]) => disabled), [true, true, true], "one machine at a time");
  assert.equal(await cardTitle(page), "输入你的 API 密钥", "the wizard stays until the server answered");

  held.resolve({ ok: REMOTE_STATUS });
  await page.locator('.machine.is-current[data-host="root@203.0.113.5"]').waitFor();
  assert.equal((await page.locator(".intro .tag").textContent()).trim(), "服务器 root@203.0.113.5");
  assert.equal(await cardTitle(page), "选择中转站", "the wizard starts over there");
  assert.equal(await page.locator(".machine-connecting").count(), 0);

  // From now on every command of the page goes to the server; the window's own do not.
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByRole("button", { name: "下一步" }).click();
  assert.equal(await page.getByLabel("API 密钥", { exact: true }).inputValue(), "", "the key typed for the other machine is gone");
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-for-the-server");
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
  await page.locator(".machine-add").click();
  await page.getByRole("dialog", { name: "添加服务器" }).waitFor();
  const onServer = calls.filter((c) => c.host === "root@203.0.113.5").map((c) => c.command);
  assert.deepEqual(onServer, ["client_table", "app_status", "discover_models"]);
  assert.equal(calls.filter((c) => c.command.endsWith("_machines") || c.command.endsWith("_machine")).every((c) => !("host" in c)), true);
  assertNoErrors(errors);
  await page.close();
});

test("a server that does not answer keeps the page where it was and shows its message line by line", async () => {
  const failure = "无法连接服务器 build：连接被拒绝。\nssh 的输出：ssh: connect to host 127.0.0.1 port 1: Connection refused";
  const { backend } = machinesBackend({ hosts: ["build"], onHost: () => ({ error: failure }) });
  const { page, calls, errors } = await openPage(browser, { backend });
  await page.locator('.machine[data-host="build"]').click();
  await page.locator(".feedback .alert-error").waitFor();
  assert.deepEqual(await alerts(page), [failure]);
  assert.equal(await page.locator(".feedback .alert-error p").evaluate((p) => p.innerText), failure, "the line break stays visible");
  assert.equal((await page.locator(".intro .tag").textContent()).trim(), "本地配置");
  assert.deepEqual((await machineButtons(page)).map(([, pressed]) => pressed), ["true", "false", null]);

  const before = calls.length;
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-x");
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
  assert.deepEqual(calls.slice(before).map((c) => [c.command, c.host ?? null]), [["discover_models", null]]);
  assertNoErrors(errors);
  await page.close();
});

test("the dialog adds a typed host or one of ~/.ssh/config, removes one, and shows names as text", async () => {
  const markup = '<img src=x onerror="window.__injected=1">';
  const { backend, list } = machinesBackend({ configHosts: ["jump", markup] });
  const { page, errors } = await openPage(browser, { backend });
  await page.locator(".machine-add").click();
  const dialog = page.getByRole("dialog", { name: "添加服务器" });
  await dialog.waitFor();
  await dialog
    .getByText("窗口通过本机的 ssh 连接服务器，不能输入密码或口令：请先为服务器设置 SSH 密钥或 ssh-agent。服务器上需要安装终端版 zenvra-connect。")
    .waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.id), "machine-host");
  assert.deepEqual(await dialog.locator(".machine-row-name").allTextContents(), ["jump", markup]);
  assert.equal(await page.locator("#app img[src=x]").count(), 0);

  await dialog.getByRole("button", { name: "添加", exact: true }).click();
  await dialog.getByRole("alert").filter({ hasText: "请填写 用户名@主机 或 ~/.ssh/config 中的 Host 名称。" }).waitFor();

  await dialog.getByLabel("服务器", { exact: true }).fill("  deploy@192.0.2.7 ");
  await dialog.getByRole("button", { name: "添加", exact: true }).click();
  await dialog.getByRole("button", { name: "移除 deploy@192.0.2.7" }).waitFor();
  await dialog.getByRole("button", { name: "添加 jump" }).click();
  await dialog.getByRole("button", { name: "移除 jump" }).waitFor();
  assert.deepEqual(list.hosts, ["deploy@192.0.2.7", "jump"]);
  assert.deepEqual((await machineButtons(page)).map(([label]) => label), ["本机", "deploy@192.0.2.7", "jump", "添加服务器…"]);

  await dialog.getByRole("button", { name: "移除 deploy@192.0.2.7" }).click();
  await dialog.getByRole("button", { name: "移除 deploy@192.0.2.7" }).waitFor({ state: "detached" });
  assert.deepEqual((await machineButtons(page)).map(([label]) => label), ["本机", "jump", "添加服务器…"]);
  await dialog.getByRole("button", { name: "完成" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => window.__injected ?? null), null);
  assertNoErrors(errors);
  await page.close();
});

test("removing the server the page works on brings it back to this machine, afresh", async () => {
  const { backend } = machinesBackend({ hosts: ["build"] });
  const { page, calls, errors } = await openPage(browser, { backend });
  await page.locator('.machine[data-host="build"]').click();
  await page.locator('.machine.is-current[data-host="build"]').waitFor();
  await page.locator(".machine-add").click();
  const dialog = page.getByRole("dialog", { name: "添加服务器" });
  await dialog.getByRole("button", { name: "移除 build" }).click();
  await page.locator('.machine.is-current[data-host=""]').waitFor();
  assert.equal((await page.locator(".intro .tag").textContent()).trim(), "本地配置");
  const last = calls.slice(-2).map((c) => [c.command, c.host ?? null]);
  assert.deepEqual(last, [["client_table", null], ["app_status", null]]);
  assertNoErrors(errors);
  await page.close();
});
