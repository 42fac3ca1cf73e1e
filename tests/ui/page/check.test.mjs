import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, defaultBackend, deferred } from "../support/browser.mjs";
import { alerts, assertNoErrors, toModelStep } from "../support/flows.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const models = [
  { id: "gpt-5.1", name: "GPT-5.1" },
  { id: "gpt-5-mini", name: "gpt-5-mini" },
];

/** The default backend, with check_model answered by `answer(args)` (a promise or a reply). */
function backendWithCheck(answer) {
  const base = defaultBackend({ models });
  return (command, args) => (command === "check_model" ? answer(args) : base(command, args));
}

const checkButton = (page) => page.getByRole("button", { name: /^(测试连接|正在测试…)$/ });
const outcome = (page) => page.locator(".check-result");

test("测试连接 checks the current default model and shows the latency and the answering model", async () => {
  const held = deferred();
  const { page, calls, errors } = await openPage(browser, { backend: backendWithCheck(() => held.promise) });
  await toModelStep(page);
  assert.equal(await checkButton(page).isDisabled(), true, "no default model, nothing to check");
  await page.getByText("会向中转站发送一次简短请求，可能消耗少量 token。").waitFor();

  await page.getByRole("checkbox", { name: "导入 gpt-5.1", exact: true }).check();
  await page.getByRole("checkbox", { name: "导入 gpt-5-mini", exact: true }).check();
  assert.equal((await page.locator(".check-subject").textContent()).trim(), "默认模型 gpt-5.1");
  await checkButton(page).click();

  // While the relay is asked: a spinner, and nothing else of the step is held up.
  assert.equal((await checkButton(page).textContent()).trim(), "正在测试…");
  assert.equal(await checkButton(page).locator(".spinner").count(), 1);
  assert.equal(await checkButton(page).isDisabled(), true);
  assert.equal(await page.getByRole("checkbox", { name: "导入 gpt-5-mini", exact: true }).isEnabled(), true);
  assert.equal(await page.getByRole("button", { name: "将 gpt-5-mini 设为默认模型" }).isEnabled(), true);
  assert.equal(await page.getByRole("button", { name: "导入 Codex 桌面版" }).isEnabled(), true);
  assert.equal(await page.getByLabel("搜索模型").isEnabled(), true);
  assert.deepEqual(
    calls.filter((c) => c.command === "check_model").map((c) => c.args),
    [{ discoveryId: "19a2b-1", model: "gpt-5.1" }],
    "the key never goes back: the discovery stands for it",
  );

  held.resolve({ ok: { ok: true, latencyMs: 842, model: "gpt-5.1-2025-11-13" } });
  await outcome(page).waitFor();
  assert.equal((await outcome(page).textContent()).trim(), "连接正常 · 用时 842 ms · 应答模型 gpt-5.1-2025-11-13");
  assert.equal(await page.locator(".check-outcome").getAttribute("role"), "status");
  assert.equal((await checkButton(page).textContent()).trim(), "测试连接");
  assert.equal(await checkButton(page).isEnabled(), true, "a check can be repeated");
  assert.deepEqual(await alerts(page), [], "a check's outcome is not a wizard failure");
  assertNoErrors(errors);
  await page.close();
});

test("a refused check shows the backend's message, or the page's own when there is none", async () => {
  const replies = [{ error: "中转站不接受模型 gpt-5.1，请换一个默认模型。" }, { error: null }, { ok: { ok: true } }];
  const { page, errors } = await openPage(browser, { backend: backendWithCheck(() => replies.shift()) });
  await toModelStep(page);
  await page.getByRole("checkbox", { name: "导入 gpt-5.1", exact: true }).check();
  const expected = ["中转站不接受模型 gpt-5.1，请换一个默认模型。", "测试失败，请稍后重试。", "测试失败，请稍后重试。"];
  for (const text of expected) {
    await checkButton(page).click();
    await page.locator(".check-failed", { hasText: text }).waitFor();
    assert.equal(await outcome(page).count(), 1);
  }
  assert.equal(await page.getByRole("button", { name: "导入 Codex 桌面版" }).isEnabled(), true, "a failed check does not stop the import");
  assertNoErrors(errors);
  await page.close();
});

test("the outcome belongs to the model checked: another default shows none, the same one shows it again", async () => {
  const { page, errors } = await openPage(browser, { backend: backendWithCheck((args) => ({ ok: { ok: true, latencyMs: 5, model: null } })) });
  await toModelStep(page);
  await page.getByRole("checkbox", { name: "导入 gpt-5.1", exact: true }).check();
  await page.getByRole("checkbox", { name: "导入 gpt-5-mini", exact: true }).check();
  await checkButton(page).click();
  await outcome(page).waitFor();
  assert.equal((await outcome(page).textContent()).trim(), "连接正常 · 用时 5 ms", "no answering model named, none shown");

  await page.getByRole("button", { name: "将 gpt-5-mini 设为默认模型" }).click();
  assert.equal(await outcome(page).count(), 0);
  assert.equal((await page.locator(".check-subject").textContent()).trim(), "默认模型 gpt-5-mini");
  await page.getByRole("button", { name: "将 gpt-5.1 设为默认模型" }).click();
  assert.equal((await outcome(page).textContent()).trim(), "连接正常 · 用时 5 ms");

  // Unticking everything leaves nothing to check.
  await page.getByRole("checkbox", { name: "导入 gpt-5.1", exact: true }).uncheck();
  await page.getByRole("checkbox", { name: "导入 gpt-5-mini", exact: true }).uncheck();
  assert.equal(await checkButton(page).isDisabled(), true);
  assert.equal(await page.locator(".check-subject").count(), 0);
  assertNoErrors(errors);
  await page.close();
});

test("an import started during a check waits for it instead of being refused", async () => {
  const held = deferred();
  const { page, calls, errors } = await openPage(browser, { backend: backendWithCheck(() => held.promise) });
  await toModelStep(page);
  await page.getByRole("checkbox", { name: "导入 gpt-5.1", exact: true }).check();
  await checkButton(page).click();
  await page.getByRole("button", { name: "导入 Codex 桌面版" }).click();
  await page.getByRole("button", { name: "正在准备改动预览…" }).waitFor();
  assert.deepEqual(calls.map((c) => c.command), ["list_machines", "client_table", "app_status", "discover_models", "check_model"], "no import while the check runs");

  held.resolve({ ok: { ok: true, latencyMs: 9, model: "gpt-5.1" } });
  await page.getByRole("button", { name: "确认写入" }).click();
  await page.getByRole("heading", { name: "配置已写入，等待客户端重启" }).waitFor();
  assert.deepEqual(calls.map((c) => c.command), ["list_machines", "client_table", "app_status", "discover_models", "check_model", "preview_import", "commit_import", "app_status"]);
  assertNoErrors(errors);
  await page.close();
});

test("a new discovery drops the outcome of the old one, even one still on its way", async () => {
  const held = deferred();
  const { page, errors } = await openPage(browser, { backend: backendWithCheck(() => held.promise) });
  await toModelStep(page);
  await page.getByRole("checkbox", { name: "导入 gpt-5.1", exact: true }).check();
  await checkButton(page).click();
  await page.getByRole("button", { name: "上一步" }).click();
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-another-key");
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("button", { name: "正在获取模型…" }).waitFor();
  held.resolve({ error: "中转站暂时出错（HTTP 500），请稍后重试。" });
  await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
  await page.getByRole("checkbox", { name: "导入 gpt-5.1", exact: true }).check();
  assert.equal(await outcome(page).count(), 0);
  assert.equal((await checkButton(page).textContent()).trim(), "测试连接");
  assertNoErrors(errors);
  await page.close();
});
