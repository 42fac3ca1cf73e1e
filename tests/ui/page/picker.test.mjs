import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, defaultBackend, modelList } from "../support/browser.mjs";
import { assertNoErrors, toClientStep, toModelStep } from "../support/flows.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const summary = async (page) => (await page.locator(".summary").innerText()).replace(/\n+/g, " ").trim();
const checkedIds = (page) =>
  page.locator(".model-list input[type=checkbox]:checked").evaluateAll((boxes) => boxes.map((b) => b.getAttribute("aria-label").slice(3)));

test("ticking, unticking and the default button", async () => {
  const models = [
    { id: "gpt-5", name: "GPT-5" },
    { id: "gpt-5-mini", name: "gpt-5-mini" },
    { id: "o4", name: "o4" },
  ];
  const { page, errors } = await openPage(browser, { backend: defaultBackend({ models }) });
  await toModelStep(page);
  assert.equal((await page.locator(".picker-count").textContent()).trim(), "3 个模型");
  assert.equal((await page.locator(".picker-heading").textContent()).trim(), "可用模型");
  assert.deepEqual(await page.locator(".model").first().locator(".model-text").innerText().then((t) => t.split("\n")), ["GPT-5", "gpt-5"],
    "the id shows under a differing name");
  assert.equal(await page.locator(".model").nth(1).locator(".model-id").count(), 0);
  assert.equal(await summary(page), "已选择 0 个模型 请至少勾选一个");
  const search = page.getByLabel("搜索模型");
  assert.deepEqual(await search.evaluate((el) => [el.placeholder, el.autocomplete]), ["搜索模型名称…", "off"]);

  for (const id of ["o4", "gpt-5", "gpt-5-mini"]) await page.getByRole("checkbox", { name: `导入 ${id}`, exact: true }).check();
  assert.deepEqual(await checkedIds(page), ["gpt-5", "gpt-5-mini", "o4"]);
  assert.equal(await summary(page), "已选择 3 个模型 默认：o4");
  const defaultButton = page.getByRole("button", { name: "将 o4 设为默认模型", exact: true });
  assert.deepEqual([await defaultButton.getAttribute("aria-pressed"), (await defaultButton.textContent()).trim()], ["true", "默认模型"]);
  const other = page.getByRole("button", { name: "将 gpt-5 设为默认模型", exact: true });
  assert.deepEqual([await other.getAttribute("aria-pressed"), (await other.textContent()).trim()], ["false", "设为默认"]);

  await page.getByRole("checkbox", { name: "导入 o4", exact: true }).uncheck();
  assert.equal(await summary(page), "已选择 2 个模型 默认：gpt-5", "the first remaining id becomes the default");
  assert.equal(await page.getByRole("button", { name: "将 o4 设为默认模型", exact: true }).count(), 0, "unselected rows have no default button");
  await page.getByRole("button", { name: "将 gpt-5-mini 设为默认模型", exact: true }).click();
  assert.equal(await summary(page), "已选择 2 个模型 默认：gpt-5-mini");
  await page.getByText("模型列表来自当前密钥，实际调用需中转站支持 Responses 接口。").waitFor();
  assertNoErrors(errors);
  await page.close();
});

test("全选 over 250 models stops at 200 and locks the rest", async () => {
  const { page, errors } = await openPage(browser, { backend: defaultBackend({ models: modelList(250) }) });
  await toModelStep(page);
  assert.equal((await page.locator(".picker-count").textContent()).trim(), "250 个模型");
  assert.equal(await page.locator(".model").count(), 250);
  await page.getByRole("button", { name: "全选" }).click();
  const checked = await checkedIds(page);
  assert.equal(checked.length, 200);
  assert.deepEqual([checked[0], checked[199]], ["model-000", "model-199"], "the first 200 in list order");
  assert.equal(await summary(page), "已选择 200 个模型（已达上限） 默认：model-000");
  assert.equal(await page.getByRole("checkbox", { name: "导入 model-200", exact: true }).isDisabled(), true);
  assert.equal(await page.getByRole("checkbox", { name: "导入 model-249", exact: true }).isDisabled(), true);
  assert.equal(await page.getByRole("checkbox", { name: "导入 model-010", exact: true }).isDisabled(), false);
  assert.equal((await page.locator(".picker-head button").textContent()).trim(), "全选", "not every usable model is selected");
  await page.getByRole("checkbox", { name: "导入 model-010", exact: true }).uncheck();
  assert.equal(await page.getByRole("checkbox", { name: "导入 model-200", exact: true }).isDisabled(), false, "below the limit rows unlock again");
  await page.getByRole("checkbox", { name: "导入 model-249", exact: true }).check();
  assert.equal(await summary(page), "已选择 200 个模型（已达上限） 默认：model-000");
  assert.equal(await page.getByRole("button", { name: "导入 Codex 桌面版" }).isEnabled(), true);
  assertNoErrors(errors);
  await page.close();
});

test("search narrows the list and the bulk button to the matching usable models", async () => {
  const models = ["gpt-4o", "claude-sonnet-4", "claude-opus-4-1", "claude-3-5-sonnet", "anthropic/claude-sonnet-4-5", "Claude-Opus-4-1", "claude-sonnet-4[1m]"].map(
    (id) => ({ id, name: id }),
  );
  const { page, calls, errors } = await openPage(browser, { backend: defaultBackend({ models }) });
  await toClientStep(page);
  await page.locator("label", { hasText: "Anthropic" }).click();
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-1");
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
  assert.equal(calls.find((c) => c.command === "discover_models").args.input.client, "claude-desktop");

  const unusable = await page.locator(".model.is-unusable .model-name").allTextContents();
  assert.deepEqual(unusable, ["gpt-4o", "claude-3-5-sonnet", "claude-sonnet-4[1m]"]);
  assert.equal(await page.locator(".model.is-unusable .tag").first().textContent(), "不兼容桌面版");
  for (const id of unusable) assert.equal(await page.getByRole("checkbox", { name: `导入 ${id}`, exact: true }).isDisabled(), true, id);
  await page.getByRole("checkbox", { name: "导入 Claude-Opus-4-1", exact: true }).check();

  await page.getByLabel("搜索模型").fill("  SONNET ");
  assert.equal((await page.locator(".picker-heading").textContent()).trim(), "找到 4 个");
  await page.getByRole("button", { name: "选择搜索结果" }).click();
  assert.deepEqual(await checkedIds(page), ["claude-sonnet-4", "anthropic/claude-sonnet-4-5"]);
  await page.getByRole("button", { name: "取消选择" }).click();
  assert.deepEqual(await checkedIds(page), []);
  await page.getByLabel("搜索模型").fill("");
  assert.deepEqual(await checkedIds(page), ["Claude-Opus-4-1"], "only the searched models were removed");
  await page.getByText("模型列表来自当前密钥，实际调用需中转站支持 Messages 接口。").waitFor();

  await page.getByLabel("搜索模型").fill("no-such-model");
  await page.getByText("没有找到匹配的模型").waitFor();
  assert.equal(await page.locator(".picker-head button").isDisabled(), true);
  await page.getByRole("button", { name: "清空搜索" }).click();
  assert.equal(await page.getByLabel("搜索模型").inputValue(), "");
  assert.equal(await page.locator(".model").count(), 7);
  assert.deepEqual(await checkedIds(page), ["Claude-Opus-4-1"], "the selection survives the search");
  assertNoErrors(errors);
  await page.close();
});
