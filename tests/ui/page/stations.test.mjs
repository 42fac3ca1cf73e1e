import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage } from "../support/browser.mjs";
import { assertNoErrors, cardTitle } from "../support/flows.mjs";

const KEY = "zenvra-connect.stations.v1";
let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
const stationRadios = (page) =>
  page.getByRole("group", { name: "选择中转站（单选）" }).getByRole("radio").evaluateAll((radios) =>
    radios.map((r) => ({ id: r.value, checked: r.checked, text: r.closest("label").textContent })),
  );

async function addStation(page, name, url) {
  await page.getByRole("button", { name: /添加其他中转站/ }).click();
  const dialog = page.getByRole("dialog", { name: "添加中转站" });
  await dialog.getByLabel("站点名称").fill(name);
  await dialog.getByLabel("API 地址").fill(url);
  await dialog.getByRole("button", { name: "保存并选择" }).click();
  return dialog;
}

test("the built-in station comes first with its badge and address", async () => {
  const { page, errors } = await openPage(browser);
  assert.deepEqual(await stationRadios(page), [{ id: "zenvra", checked: true, text: "Zenvra默认relay.zenvra.example" }]);
  assert.equal(await page.locator(".station .emblem img").getAttribute("src"), "/zenvra.svg");
  assert.equal(await page.getByRole("button", { name: /^编辑/ }).count(), 0, "the built-in station cannot be edited");
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), null, "nothing is written before a change");
  assertNoErrors(errors);
  await page.close();
});

test("adding a station validates, selects it, stores it and focuses the name field first", async () => {
  const { page, errors } = await openPage(browser);
  await page.getByRole("button", { name: /添加其他中转站/ }).click();
  const dialog = page.getByRole("dialog", { name: "添加中转站" });
  assert.equal(await page.evaluate(() => document.activeElement.id), "station-name");
  await dialog.getByText("保存名称与 API 地址，方便下次选择。").waitFor();
  await dialog.getByText("填写服务商提供的 API 基础地址，可包含 /v1。").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "删除" }).count(), 0);

  const submit = dialog.getByRole("button", { name: "保存并选择" });
  const cases = [
    ["", "https://a.example.com", "请填写 1–32 个字符的站点名称。"],
    ["我的中转站", "http://192.168.1.5", "请使用 HTTPS 地址；本机调试可使用 HTTP。"],
    ["我的中转站", "https://relay.example.com/v1/messages", "请填写 API 基础地址，不要包含 /responses 或 /messages 等接口路径。"],
    ["我的中转站", "https://u:p@relay.example.com", "地址中不能包含账号、密钥、查询参数或锚点。"],
    ["我的中转站", "https://relay.zenvra.example/v1", "这个 API 地址已在列表中，请直接选择已有站点。"],
    ["zenvra", "https://relay.example.com", "这个名称已被使用，换一个更容易区分的名称吧。"],
  ];
  for (const [name, url, message] of cases) {
    await dialog.getByLabel("站点名称").fill(name);
    await dialog.getByLabel("API 地址").fill(url);
    await submit.click();
    assert.equal((await dialog.getByRole("alert").textContent()).trim(), message, `${name} ${url}`);
  }
  await dialog.getByLabel("API 地址").press("End");
  await dialog.getByLabel("API 地址").type("/");
  assert.equal(await dialog.getByRole("alert").count(), 0, "typing clears the error");

  await dialog.getByLabel("站点名称").fill("  我的中转站 ");
  await dialog.getByLabel("API 地址").fill("https://Relay.Example.com/v1/");
  await submit.click();
  await dialog.waitFor({ state: "detached" });
  const radios = await stationRadios(page);
  assert.equal(radios.length, 2);
  assert.match(radios[1].id, /^custom-[0-9a-f-]{36}$/);
  assert.deepEqual([radios[1].checked, radios[1].text], [true, "我的中转站relay.example.com"]);
  assert.deepEqual(await stored(page), {
    version: 1,
    selected: radios[1].id,
    custom: [{ id: radios[1].id, name: "我的中转站", baseUrl: "https://relay.example.com" }],
  });
  assert.equal(await page.evaluate(() => document.activeElement.textContent.includes("添加其他中转站")), true, "focus returns to the opener");
  assertNoErrors(errors);
  await page.close();
});

test("editing keeps the id and position; deleting selects the built-in station", async () => {
  const custom = [
    { id: "custom-1111", name: "My Relay", baseUrl: "https://one.example.com" },
    { id: "custom-2222", name: "Second", baseUrl: "http://localhost:8080" },
  ];
  const { page, errors } = await openPage(browser, {
    storage: { [KEY]: JSON.stringify({ version: 1, selected: "custom-2222", custom }) },
  });
  const radios = await stationRadios(page);
  assert.deepEqual(radios.map((r) => [r.id, r.checked]), [["zenvra", true], ["custom-1111", false], ["custom-2222", false]],
    "after a restart the built-in station is selected");
  await page.getByRole("button", { name: "编辑 My Relay" }).click();
  const dialog = page.getByRole("dialog", { name: "编辑中转站" });
  assert.equal(await dialog.getByLabel("站点名称").inputValue(), "My Relay");
  assert.equal(await dialog.getByLabel("API 地址").inputValue(), "https://one.example.com");
  await dialog.getByText("删除仅移除列表记录，已导入的客户端配置不受影响。").waitFor();
  await dialog.getByLabel("站点名称").fill("second");
  await dialog.getByRole("button", { name: "保存修改" }).click();
  assert.equal((await dialog.getByRole("alert").textContent()).trim(), "这个名称已被使用，换一个更容易区分的名称吧。");
  await dialog.getByLabel("站点名称").fill("my relay");
  await dialog.getByRole("button", { name: "保存修改" }).click();
  await dialog.waitFor({ state: "detached" });
  let list = await stored(page);
  assert.deepEqual(list.custom.map((s) => [s.id, s.name]), [["custom-1111", "my relay"], ["custom-2222", "Second"]]);
  assert.equal(list.selected, "custom-1111");

  await page.getByRole("button", { name: "编辑 Second" }).click();
  await page.getByRole("dialog", { name: "编辑中转站" }).getByRole("button", { name: "删除" }).click();
  list = await stored(page);
  assert.deepEqual([list.selected, list.custom.map((s) => s.id)], ["zenvra", ["custom-1111"]]);
  assert.equal((await stationRadios(page)).find((r) => r.checked).id, "zenvra");
  assertNoErrors(errors);
  await page.close();
});

test("Escape and the close button dismiss the dialog without saving", async () => {
  const { page } = await openPage(browser);
  await page.getByRole("button", { name: /添加其他中转站/ }).click();
  await page.getByLabel("站点名称").fill("临时");
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog").count(), 0);
  await page.getByRole("button", { name: /添加其他中转站/ }).click();
  assert.equal(await page.getByLabel("站点名称").inputValue(), "", "the dialog's state lives only while it is open");
  await page.getByRole("button", { name: "关闭站点设置" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  await page.getByRole("button", { name: /添加其他中转站/ }).click();
  await page.getByRole("button", { name: "取消" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), null);
  // Tab stays inside the open dialog.
  await page.getByRole("button", { name: /添加其他中转站/ }).click();
  for (let i = 0; i < 8; i += 1) await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.querySelector(".dialog").contains(document.activeElement)), true);
  assert.equal(await page.locator(".page").getAttribute("inert"), "", "the page behind the dialog is inert");
  await page.close();
});

test("a full list refuses a 31st station", async () => {
  const custom = Array.from({ length: 30 }, (_, n) => ({ id: `custom-${n}`, name: `站点${n}`, baseUrl: `https://r${n}.example.com` }));
  const { page } = await openPage(browser, { storage: { [KEY]: JSON.stringify({ version: 1, selected: "zenvra", custom }) } });
  assert.equal((await stationRadios(page)).length, 31);
  const dialog = await addStation(page, "第三十一", "https://new.example.com");
  assert.equal((await dialog.getByRole("alert").textContent()).trim(), "最多保存 30 个自定义站点，请先删除不再使用的站点。");
  await page.close();
});

test("when storage refuses the write the choice holds for the session with a notice", async () => {
  const custom = [{ id: "custom-1", name: "One", baseUrl: "https://one.example.com" }];
  const { page } = await openPage(browser, { storage: { [KEY]: JSON.stringify({ version: 1, selected: "zenvra", custom }) } });
  await page.evaluate(() => {
    Storage.prototype.setItem = () => {
      throw new DOMException("full", "QuotaExceededError");
    };
  });
  await page.getByRole("radio", { name: /One/ }).check();
  assert.equal((await page.locator(".feedback [role=alert]").textContent()).trim(), "站点已在本次会话中选中，但无法保存到本机。");
  assert.equal((await stationRadios(page)).find((r) => r.checked).id, "custom-1");
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByRole("button", { name: "下一步" }).click();
  assert.equal((await page.locator(".card-line").textContent()).trim(), "使用 One 的密钥，获取你可以选择的模型。");
  assert.equal(await cardTitle(page), "输入你的 API 密钥");
  await page.close();
});
