import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, defaultBackend, statusFor, deferred } from "../support/browser.mjs";
import { alerts, assertNoErrors, cardTitle, toClientStep, toModelStep } from "../support/flows.mjs";
import { point, ready } from "../support/restore-points.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const noPoints = ["claude-desktop", "claude", "claude-vscode", "codex"].map((client) => point(client));
const withPoints = (...given) => noPoints.map((p) => given.find((g) => g.client === p.client) ?? p);

/** A backend whose restore commands are scripted by the test. */
function restoreBackend({ points, restore = null, status = statusFor() }) {
  const base = defaultBackend({ status });
  const script = { points, restore, status };
  const backend = async (command, args) => {
    if (command === "restore_points") return typeof script.points === "function" ? script.points() : { ok: script.points };
    if (command === "restore_config") return script.restore(args);
    if (command === "app_status") return { ok: script.status };
    return base(command, args);
  };
  return { backend, script };
}

const dialog = (page) => page.getByRole("dialog", { name: "恢复原配置" });
const buttonsOf = async (page) => (await dialog(page).locator(".dialog-actions button").allTextContents()).map((t) => t.trim());

test("nothing to restore: the empty text and a single 知道了", async () => {
  const { backend } = restoreBackend({ points: noPoints });
  const { page, calls, errors } = await openPage(browser, { backend });
  await page.getByRole("button", { name: "恢复原配置" }).click();
  await dialog(page).getByText("暂无可恢复的配置。").waitFor();
  assert.deepEqual(await buttonsOf(page), ["知道了"]);
  assert.ok(calls.some((c) => c.command === "restore_points"));
  await dialog(page).getByRole("button", { name: "知道了" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assertNoErrors(errors);
  await page.close();
});

test("outside the shell the dialog lists nothing and calls nothing", async () => {
  const { page, calls } = await openPage(browser, { shell: false });
  await page.getByRole("button", { name: "恢复原配置" }).click();
  await dialog(page).getByText("请在桌面应用中使用恢复功能。").waitFor();
  assert.deepEqual(await buttonsOf(page), ["知道了"]);
  assert.deepEqual(calls, []);
  await page.close();
});

test("loading shows a spinner; the wizard's Codex edition preselects the shared point", async () => {
  const hold = deferred();
  const { backend, script } = restoreBackend({ points: null });
  script.points = async () => {
    await hold.promise;
    return { ok: withPoints(ready("claude"), ready("codex")) };
  };
  const { page } = await openPage(browser, { backend });
  await page.getByRole("button", { name: "恢复原配置" }).click();
  await dialog(page).getByText("正在检查配置…").waitFor();
  assert.equal(await dialog(page).locator(".spinner").count(), 1);
  assert.deepEqual(await buttonsOf(page), ["取消", "恢复"]);
  assert.equal(await dialog(page).getByRole("button", { name: "恢复", exact: true }).isDisabled(), true);
  hold.resolve();
  await dialog(page).getByText("撤回 Zenvra 对配置文件的修改，回到导入前。").waitFor();
  const select = dialog(page).getByLabel("选择客户端");
  assert.equal(await select.inputValue(), "codex");
  assert.deepEqual(await select.locator("option").allTextContents(), ["Claude Code · 终端", "Codex · 桌面与终端"]);
  // The restore point before the restore: when the import ran, each file and whether it was edited since.
  const at = new Date(1760000000 * 1000);
  const two = (n) => String(n).padStart(2, "0");
  const when = `导入于 ${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
  assert.equal(await dialog(page).locator(".restore-when").textContent(), when);
  assert.deepEqual(await dialog(page).locator(".restore-file").allInnerTexts(), ["Codex 原有服务商、模型与设置\n/home/u/.codex/config.toml\n导入后未改动"]);
  await dialog(page).getByText("请先退出对应客户端，恢复后重新打开。").waitFor();
  assert.equal(await dialog(page).getByRole("button", { name: "恢复", exact: true }).isEnabled(), true);
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog").count(), 0);
  await page.close();
});

test("without a point for the wizard's client the available one is chosen", async () => {
  const { backend } = restoreBackend({ points: withPoints(point("claude-desktop", { error: "备份清单无法读取。" }), ready("claude-vscode")) });
  const { page } = await openPage(browser, { backend });
  await page.getByRole("button", { name: "恢复原配置" }).click();
  const select = dialog(page).getByLabel("选择客户端");
  await select.waitFor();
  assert.equal(await select.inputValue(), "claude-vscode");
  assert.deepEqual(await select.locator("option").allTextContents(), ["Claude 桌面版", "Claude Code · VS Code"]);

  await select.selectOption("claude-desktop");
  assert.equal((await dialog(page).getByRole("alert").innerText()).split("\n")[0].trim(), "备份清单无法读取。");
  assert.equal(await dialog(page).getByRole("button", { name: "重新检查" }).isEnabled(), true);
  assert.equal(await dialog(page).getByRole("button", { name: "恢复", exact: true }).isDisabled(), true, "a point with an error cannot be restored");
  assert.equal(await dialog(page).getByText("请先退出对应客户端，恢复后重新打开。").count(), 0);
  await page.close();
});

test("a confirmation given for one client is not carried to another", async () => {
  const edited = { files: [{ label: "a", path: "/a", existedBefore: true, modifiedSinceImport: true }] };
  const { backend } = restoreBackend({ points: withPoints(ready("claude", edited), ready("codex", edited)) });
  const { page, errors } = await openPage(browser, { backend });
  await toModelStep(page);
  await page.getByRole("button", { name: "恢复原配置" }).click();
  const confirm = dialog(page).getByRole("checkbox", { name: "同时撤销导入后的配置改动" });
  const restore = dialog(page).getByRole("button", { name: "恢复", exact: true });
  await confirm.check();
  assert.equal(await restore.isEnabled(), true);
  await dialog(page).getByLabel("选择客户端").selectOption("codex");
  assert.equal(await confirm.isChecked(), false, "the other client's edits are not confirmed yet");
  assert.equal(await restore.isDisabled(), true);
  assertNoErrors(errors);
  await page.close();
});

test("edited files need the confirmation, which is sent as overwriteModified", async () => {
  const modified = ready("claude", {
    files: [
      { label: "a", path: "/a", existedBefore: true, modifiedSinceImport: false },
      { label: "b", path: "/b", existedBefore: false, modifiedSinceImport: true },
    ],
  });
  const { backend, script } = restoreBackend({ points: withPoints(modified), status: statusFor({ claude: { hasBackup: true } }) });
  script.restore = async (args) => {
    script.points = withPoints();
    script.status = statusFor();
    return { ok: { client: "claude", restoredFiles: 2, safetyBackupPath: "/home/u/.zenvra-connect/recovery/claude-1.json", wasPending: false } };
  };
  const { page, calls, errors } = await openPage(browser, { backend });
  await toModelStep(page);
  await page.getByRole("button", { name: "恢复原配置" }).click();
  const confirm = dialog(page).getByRole("checkbox", { name: "同时撤销导入后的配置改动" });
  await confirm.waitFor();
  const restore = dialog(page).getByRole("button", { name: "恢复", exact: true });
  assert.equal(await restore.isDisabled(), true);
  await confirm.check();
  assert.equal(await restore.isEnabled(), true);
  await restore.click();
  await dialog(page).getByRole("heading", { name: "已恢复" }).waitFor();
  await dialog(page).getByText("重新打开 Claude Code · 终端 即可生效。").waitFor();
  assert.deepEqual(await buttonsOf(page), ["完成"]);
  assert.deepEqual(calls.find((c) => c.command === "restore_config").args, {
    client: "claude",
    reviewId: modified.reviewId,
    overwriteModified: true,
  });
  await dialog(page).getByRole("button", { name: "完成" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.equal(await cardTitle(page), "选择中转站", "the wizard returns to the first step");
  assert.deepEqual(await alerts(page), ["已恢复 Claude Code 终端版 导入前的配置。"]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "card-title");
  await toClientStep(page);
  assert.equal(await page.getByRole("radio", { name: /^终端版/ }).isChecked(), true, "the restored client is selected");
  assert.equal(calls.filter((c) => c.command === "app_status").length, 2, "the status is refreshed");
  assertNoErrors(errors);
  await page.close();
});

test("restoring an interrupted import offers 继续恢复, which loads again", async () => {
  const hold = deferred();
  const { backend, script } = restoreBackend({
    points: withPoints(ready("codex", { pending: true })),
    status: statusFor({ "codex-desktop": { pending: true, hasBackup: true }, codex: { pending: true, hasBackup: true } }),
  });
  script.restore = async () => {
    await hold.promise;
    script.points = withPoints(ready("codex"));
    script.status = statusFor({ "codex-desktop": { hasBackup: true }, codex: { hasBackup: true } });
    return { ok: { client: "codex", restoredFiles: 3, safetyBackupPath: "/r/codex-1.json", wasPending: true } };
  };
  const { page, calls } = await openPage(browser, { backend });
  await page.getByRole("button", { name: "恢复 Codex 桌面版 配置" }).click();
  await dialog(page).getByText("上次导入未完成，将先撤回那次修改。").waitFor();
  await dialog(page).getByRole("button", { name: "恢复", exact: true }).click();
  await dialog(page).getByRole("button", { name: "正在恢复…" }).waitFor();
  assert.equal(await dialog(page).getByRole("button", { name: "关闭恢复窗口" }).isDisabled(), true);
  assert.equal(await dialog(page).getByLabel("选择客户端").isDisabled(), true);
  assert.equal(await dialog(page).getByRole("button", { name: "取消" }).isDisabled(), true);
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog").count(), 1, "Escape does not close while restoring");
  hold.resolve();
  await dialog(page).getByRole("heading", { name: "已撤回未完成的导入" }).waitFor();
  await dialog(page).getByText("还可以继续恢复到最初导入前。").waitFor();
  assert.deepEqual(await buttonsOf(page), ["继续恢复", "完成"]);
  assert.equal(calls.find((c) => c.command === "restore_config").args.overwriteModified, false);
  const loads = calls.filter((c) => c.command === "restore_points").length;
  await dialog(page).getByRole("button", { name: "继续恢复" }).click();
  await dialog(page).getByLabel("选择客户端").waitFor();
  assert.equal(calls.filter((c) => c.command === "restore_points").length, loads + 1);
  assert.equal(await dialog(page).getByText("上次导入未完成，将先撤回那次修改。").count(), 0);
  assert.deepEqual(await buttonsOf(page), ["取消", "恢复"]);
  await page.close();
});

test("failures: the backend's text with 重新检查, fallbacks when none, and a failed refresh", async () => {
  const { backend, script } = restoreBackend({ points: withPoints(ready("codex")) });
  script.restore = async () => ({ error: "配置已在恢复检查后发生变化，请重新检查。" });
  const { page } = await openPage(browser, { backend });
  await page.getByRole("button", { name: "恢复原配置" }).click();
  await dialog(page).getByRole("button", { name: "恢复", exact: true }).click();
  const alert = dialog(page).getByRole("alert");
  await alert.waitFor();
  assert.match(await alert.textContent(), /^配置已在恢复检查后发生变化，请重新检查。/);
  assert.equal(await dialog(page).getByRole("button", { name: "恢复", exact: true }).isDisabled(), true, "a shown error blocks 恢复");
  await dialog(page).getByRole("button", { name: "重新检查" }).click();
  await dialog(page).getByLabel("选择客户端").waitFor();
  assert.equal(await dialog(page).getByRole("alert").count(), 0, "loading again clears the error");

  script.restore = async () => ({ error: null });
  await dialog(page).getByRole("button", { name: "恢复", exact: true }).click();
  await dialog(page).getByText("恢复未完成，请重新检查后重试。").waitFor();

  script.points = async () => ({ error: undefined });
  await dialog(page).getByRole("button", { name: "重新检查" }).click();
  await dialog(page).getByText("暂时无法检查配置，请重试。").waitFor();
  assert.deepEqual(await buttonsOf(page), ["取消", "恢复"]);

  script.points = withPoints(ready("codex"));
  await dialog(page).getByRole("button", { name: "重新检查" }).click();
  await dialog(page).getByLabel("选择客户端").waitFor();
  script.restore = async () => ({ ok: { client: "codex", restoredFiles: 1, safetyBackupPath: "/r", wasPending: false } });
  await page.evaluate(() => {
    const invoke = window.__zenvraInvoke;
    window.__zenvraInvoke = async (command, args) => (command === "app_status" ? { error: "x" } : invoke(command, args));
  });
  await dialog(page).getByRole("button", { name: "恢复", exact: true }).click();
  await dialog(page).getByRole("heading", { name: "已恢复" }).waitFor();
  await dialog(page).getByText("配置已恢复，请重新打开应用刷新状态。").waitFor();
  assert.equal(await dialog(page).getByRole("button", { name: "重新检查" }).count(), 0, "no 重新检查 once restored");
  await page.close();
});

test("the dialog cannot close until the status refresh after a restore has settled, whose failure stays shown", async () => {
  const refresh = deferred();
  const { backend, script } = restoreBackend({
    points: withPoints(ready("codex", { pending: true })),
    status: statusFor({ "codex-desktop": { pending: true, hasBackup: true }, codex: { pending: true, hasBackup: true } }),
  });
  script.restore = async () => {
    script.status = null;
    return { ok: { client: "codex", restoredFiles: 1, safetyBackupPath: "/r/codex-1.json", wasPending: true } };
  };
  const held = async (command, args) => (command === "app_status" && script.status === null ? refresh.promise : backend(command, args));
  const { page, errors } = await openPage(browser, { backend: held });
  await page.locator(".feedback [role=alert]").waitFor();
  await page.getByRole("button", { name: "恢复原配置" }).click();
  await dialog(page).getByRole("button", { name: "恢复", exact: true }).click();
  await dialog(page).getByRole("heading", { name: "已撤回未完成的导入" }).waitFor();

  const closers = ["完成", "继续恢复", "关闭恢复窗口"].map((name) => dialog(page).getByRole("button", { name }));
  for (const closer of closers) assert.equal(await closer.isDisabled(), true, "disabled while the status refresh runs");
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog").count(), 1, "Escape does not close while the status refresh runs");

  refresh.resolve({ error: "无法检查客户端状态。" });
  await dialog(page).getByText("配置已恢复，请重新打开应用刷新状态。").waitFor();
  for (const closer of closers) assert.equal(await closer.isEnabled(), true);
  await dialog(page).getByRole("button", { name: "完成" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.deepEqual(await alerts(page), ["配置已恢复，请重新打开应用刷新状态。", "已恢复 Codex 桌面版 导入前的配置。"],
    "the refresh failure stays shown and the interrupted-import alert is gone");
  assertNoErrors(errors);
  await page.close();
});
