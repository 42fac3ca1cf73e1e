import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, defaultBackend, statusFor, modelList, deferred, PREVIEW_FILES } from "../support/browser.mjs";
import { alerts, assertNoErrors, cardTitle, focusedId, importWithPreview, stepButtons, toClientStep, toKeyStep, toModelStep } from "../support/flows.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const compat = (overrides = {}) => ({ installed: true, version: "1.0.0", warnings: [], blocked: null, ...overrides });

test("the frame: document, header, intro, stepper, strip and footer", async () => {
  const { page, calls, errors } = await openPage(browser);
  assert.equal(await page.title(), "Zenvra Zizadaz");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
  assert.equal(await page.locator("link[rel=icon]").getAttribute("href"), "/zenvra.svg");
  assert.equal(await page.evaluate(() => document.body.children.length), 1, "one root element holds the interface");
  assert.equal(await page.locator("header img").getAttribute("src"), "/zenvra.svg");
  assert.equal((await page.locator("header").textContent()).replace(/\s+/g, ""), "ZenvraZizadaz恢复原配置");
  await page.getByRole("heading", { name: "连接你的 AI 工具" }).waitFor();
  await page.getByText("从密钥到模型，按你的选择配置。").waitFor();
  await page.getByText("本地配置", { exact: true }).waitFor();
  assert.equal(await page.locator(".banner").count(), 0, "inside the shell without sandbox there is no banner");
  assert.deepEqual(await stepButtons(page), [
    { label: "中转站", mark: "1", checked: false, disabled: false, current: true },
    { label: "客户端", mark: "2", checked: false, disabled: true, current: false },
    { label: "API 密钥", mark: "3", checked: false, disabled: true, current: false },
    { label: "选择模型", mark: "4", checked: false, disabled: true, current: false },
  ]);
  assert.equal((await page.locator(".step-tag").textContent()).trim(), "第 1 步，共 4 步");
  assert.equal(await cardTitle(page), "选择中转站");
  await page.getByText("默认使用 Zenvra，也可以选择其他中转站。").waitFor();
  await page.getByText("每次连接只使用一个中转站").waitFor();
  await page.getByText("导入前自动备份原配置").waitFor();
  assert.equal((await page.locator("footer").textContent()).trim(), "Zenvra Zizadazv0.1.0 · 关于");
  assert.deepEqual(calls.map((c) => c.command), ["list_machines", "client_table", "app_status"]);
  assertNoErrors(errors);
  await page.close();
});

test("the about dialog", async () => {
  const { page } = await openPage(browser);
  await page.getByRole("button", { name: "v0.1.0 · 关于" }).click();
  const dialog = page.getByRole("dialog", { name: "Zenvra Zizadaz" });
  await dialog.getByText("v0.1.0 · 本地 API 配置器").waitFor();
  await dialog.getByText("仅保存站点名称和地址。密钥仅用于所选站点的请求及客户端配置，不写入浏览器存储。").waitFor();
  await dialog.getByRole("button", { name: "关闭对话框" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  await page.getByRole("button", { name: "v0.1.0 · 关于" }).click();
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "v0.1.0 · 关于", "focus returns to the opener");
  await page.getByRole("button", { name: "v0.1.0 · 关于" }).click();
  await page.getByRole("button", { name: "知道了" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  await page.close();
});

test("the theme follows storage and the toggle", async () => {
  for (const [stored, expected] of [["dark", "dark"], ["light", "light"], ["Dark", "light"], ["x", "light"]]) {
    const { page } = await openPage(browser, { theme: stored });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), expected, stored);
    await page.close();
  }
  const { page } = await openPage(browser);
  const toDark = page.getByRole("button", { name: "切换深色外观" });
  assert.equal(await toDark.getAttribute("title"), "深色外观");
  await toDark.click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  assert.equal(await page.evaluate(() => localStorage.getItem("zenvra-connect.theme")), "dark");
  const toLight = page.getByRole("button", { name: "切换浅色外观" });
  assert.equal(await toLight.getAttribute("title"), "浅色外观");
  await toLight.click();
  assert.equal(await page.evaluate(() => localStorage.getItem("zenvra-connect.theme")), "light");
  await page.close();
});

test("banners: preview outside the shell, test mode for a sandbox", async () => {
  const preview = await openPage(browser, { shell: false });
  assert.equal((await preview.page.locator(".banner").textContent()).trim(), "界面预览 · 获取模型和导入需使用桌面版");
  assert.deepEqual(preview.calls, [], "no command is called outside the shell");
  await toClientStep(preview.page);
  assert.equal((await preview.page.locator(".detect").textContent()).trim(), "桌面应用会自动检测安装情况");
  assert.equal(await preview.page.getByRole("radio", { checked: true }).count(), 0, "nothing detected, nothing preselected");
  // The clients come from the program: a preview has none to offer, and says so.
  assert.equal(await preview.page.getByRole("radio").count(), 0);
  assert.equal((await preview.page.locator(".products-empty").textContent()).trim(), "界面预览不含客户端列表，请在桌面应用中选择客户端。");
  assert.deepEqual(preview.calls, []);
  assertNoErrors(preview.errors);
  await preview.page.close();

  const sandbox = await openPage(browser, { backend: defaultBackend({ status: statusFor({}, { sandbox: true }) }) });
  await sandbox.page.locator(".banner").waitFor();
  assert.equal((await sandbox.page.locator(".banner").textContent()).trim(), "测试模式 · 使用独立配置目录");
  await sandbox.page.close();
});

test("a failed status shows its notice and the wizard keeps working", async () => {
  const { page } = await openPage(browser, { backend: async () => ({ error: null }) });
  await page.locator(".feedback [role=alert]").waitFor();
  assert.deepEqual(await alerts(page), ["无法读取客户端状态，请重新打开应用。"]);
  await page.getByRole("button", { name: "关闭提示" }).click();
  assert.deepEqual(await alerts(page), []);
  await toClientStep(page);
  assert.equal((await page.locator(".detect").textContent()).trim(), "正在检查客户端…");
  await page.close();
});

test("the client step: families, editions, detection, warnings and a blocked client", async () => {
  const status = statusFor({
    "codex-desktop": { compatibility: compat({ installed: false, version: null }) },
    claude: { compatibility: compat({ version: "2.1.0", warnings: ["第一条说明", "第二条说明"] }) },
    "claude-desktop": { compatibility: compat({ version: null, blocked: "Claude 桌面版的推理服务由组织管理，本地导入不会生效。请由管理员调整网关配置。" }) },
  });
  const { page, errors } = await openPage(browser, { backend: defaultBackend({ status }) });
  await toClientStep(page);
  assert.equal(await focusedId(page), "card-title", "a step change focuses the card title");
  await page.getByText("先选择产品，再选择你实际使用的入口。").waitFor();
  const families = page.getByRole("group", { name: "选择客户端" });
  const editions = page.getByRole("group", { name: "你使用哪个入口？" });
  assert.equal(await families.getByRole("radio", { name: /Codex/ }).isChecked(), true);
  assert.deepEqual(await editions.locator("label").allTextContents(), ["桌面版本地会话，与终端共用配置", "终端版CLI，与桌面版共用配置"]);
  // Codex 桌面版 was not found: the first client that was is preselected.
  assert.equal(await editions.getByRole("radio", { name: /^终端版/ }).isChecked(), true);
  assert.equal((await page.locator(".detect").textContent()).trim(), "已检测到 Codex 终端版 1.0.0");
  assert.equal(await page.locator(".detect.is-found").count(), 1);
  await page.getByText("仅配置本机入口；ChatGPT 网页版、手机端和 Codex 云端任务不读取本机配置。").waitFor();
  await editions.getByRole("radio", { name: /^桌面版/ }).check();
  assert.equal((await page.locator(".detect").textContent()).trim(), "未在常用位置检测到，可先保存配置");
  assert.equal(await page.locator(".detect.is-found").count(), 0);

  await families.locator("label", { hasText: "Claude" }).click();
  assert.equal(await editions.getByRole("radio", { name: /^桌面版/ }).isChecked(), true, "the Claude card picks Claude 桌面版");
  await page.getByText("仅配置本机入口；Claude 网页版、手机端和云端任务不读取本机配置。").waitFor();
  assert.deepEqual(await editions.locator(".edition-label").allTextContents(), ["桌面版", "终端版", "VS Code 扩展"]);
  assert.equal((await page.locator(".detect").textContent()).trim(), "已检测到 Claude 桌面版");
  await page.getByText("Claude 桌面版的推理服务由组织管理，本地导入不会生效。请由管理员调整网关配置。").waitFor();
  assert.equal(await page.getByRole("button", { name: "下一步" }).isDisabled(), true, "a blocked client cannot leave the step");

  await editions.getByRole("radio", { name: /^终端版/ }).check();
  assert.equal((await page.locator(".detect").textContent()).trim(), "已检测到 Claude Code 终端版 2.1.0");
  assert.equal(await page.locator(".detect.is-found").count(), 1);
  assert.equal(await page.getByRole("button", { name: "下一步" }).isDisabled(), false);
  const details = page.locator("details");
  assert.equal(await details.getAttribute("open"), null, "the warnings start collapsed");
  await page.getByText("查看兼容性说明").click();
  assert.deepEqual(await details.locator("li").allTextContents(), ["第一条说明", "第二条说明"]);

  await families.locator("label", { hasText: "Codex" }).click();
  assert.equal(await editions.getByRole("radio", { name: /^桌面版/ }).isChecked(), true, "the Codex card picks Codex 桌面版");
  assert.deepEqual((await stepButtons(page)).map((s) => s.disabled), [false, false, true, true], "picking an edition sets reached to 1");
  assertNoErrors(errors);
  await page.close();
});

test("the key step: route, hidden key, address note and the discovery call", async () => {
  const hold = deferred();
  const base = defaultBackend();
  const { page, calls, errors } = await openPage(browser, {
    backend: async (command, args) => (command === "discover_models" ? (await hold.promise, base(command, args)) : base(command, args)),
  });
  await toKeyStep(page);
  await page.getByText("使用 Zenvra 的密钥，获取你可以选择的模型。").waitFor();
  assert.equal((await page.locator(".route").textContent()).replace(/\s+/g, ""), "ZenvraCodex桌面版");
  const key = page.getByLabel("API 密钥", { exact: true });
  assert.deepEqual(
    await key.evaluate((el) => [el.type, el.placeholder, el.maxLength, el.autocomplete, el.spellcheck, el.getAttribute("autocapitalize")]),
    ["password", "粘贴你的 API 密钥", 4096, "off", false, "off"],
  );
  assert.equal((await page.locator(".field-hint").textContent()).trim(), "密钥仅发送至 relay.zenvra.example");
  assert.equal((await page.locator(".next-note").innerText()).replace(/\n+/g, "\n").trim(), "下一步\n读取当前密钥的模型列表，\n由你决定导入哪些模型。");
  const submit = page.getByRole("button", { name: "获取可用模型" });
  assert.equal(await submit.isDisabled(), true);
  await key.fill("   ");
  assert.equal(await submit.isDisabled(), true, "a blank key cannot be sent");
  await key.fill("  sk-live-123  ");
  await page.getByRole("button", { name: "显示密钥" }).click();
  assert.equal(await key.getAttribute("type"), "text");
  await page.getByRole("button", { name: "隐藏密钥" }).click();
  assert.equal(await key.getAttribute("type"), "password");

  await key.press("Enter");
  await page.getByRole("button", { name: "正在获取模型…" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "正在获取模型…" }).isDisabled(), true);
  assert.equal(await key.isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "上一步" }).isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "恢复原配置" }).isDisabled(), true);
  assert.ok((await stepButtons(page)).every((s) => s.disabled), "the stepper is disabled while busy");
  assert.deepEqual(calls.at(-1), {
    command: "discover_models",
    args: { input: { client: "codex-desktop", baseUrl: "https://relay.zenvra.example", apiKey: "sk-live-123" } },
  });
  hold.resolve();
  await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
  assert.equal(await focusedId(page), "card-title");
  assert.equal(await page.evaluate(() => JSON.stringify(localStorage).includes("sk-live")), false, "the key never reaches storage");
  assertNoErrors(errors);
  await page.close();
});

test("discovery failures show the backend's text or the fallback", async () => {
  for (const [reply, expected] of [
    [{ error: "API 密钥无效或已过期。" }, "API 密钥无效或已过期。"],
    [{ error: { code: 1 } }, "获取失败，请稍后重试。"],
  ]) {
    const base = defaultBackend();
    const { page } = await openPage(browser, { backend: async (c, a) => (c === "discover_models" ? reply : base(c, a)) });
    await toKeyStep(page);
    await page.getByLabel("API 密钥", { exact: true }).fill("sk-1");
    await page.getByRole("button", { name: "获取可用模型" }).click();
    await page.locator(".feedback [role=alert]").waitFor();
    assert.deepEqual(await alerts(page), [expected]);
    assert.equal(await cardTitle(page), "输入你的 API 密钥", "a failed call leaves the wizard on its step");
    assert.equal(await page.getByLabel("API 密钥", { exact: true }).inputValue(), "sk-1");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "获取可用模型", "focus comes back after the call");
    await page.close();
  }
});

test("changing the key, the client or the station drops the models", async () => {
  const { page } = await openPage(browser);
  await toModelStep(page);
  const modelsDisabled = async () => (await stepButtons(page))[3].disabled;
  assert.equal(await modelsDisabled(), false);
  await page.getByRole("button", { name: "API 密钥" }).click();
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-other");
  assert.equal(await modelsDisabled(), true);
  assert.deepEqual((await stepButtons(page)).map((s) => s.disabled), [false, false, false, true]);

  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
  await page.getByRole("button", { name: "客户端" }).click();
  await page.getByRole("radio", { name: /^终端版/ }).check();
  assert.equal(await modelsDisabled(), true);
  assert.deepEqual((await stepButtons(page)).map((s) => s.disabled), [false, false, true, true]);
  await page.getByRole("button", { name: "下一步" }).click();
  assert.equal(await page.getByLabel("API 密钥", { exact: true }).inputValue(), "", "changing the client clears the key");
  await page.close();
});

test("import: the preview of every file, and only the confirmation writes it; result view and configuring another client", async () => {
  const hold = deferred();
  const base = defaultBackend({ models: modelList(5) });
  const { page, calls, errors } = await openPage(browser, {
    backend: async (c, a) => (c === "commit_import" ? (await hold.promise, base(c, a)) : base(c, a)),
  });
  await toModelStep(page);
  const importButton = page.getByRole("button", { name: "导入 Codex 桌面版" });
  assert.equal(await importButton.isDisabled(), true, "nothing selected yet");
  for (const id of ["model-003", "model-001"]) await page.getByRole("checkbox", { name: `导入 ${id}`, exact: true }).check();
  await page.getByRole("button", { name: "将 model-001 设为默认模型", exact: true }).click();
  await importButton.click();
  await page.getByRole("heading", { name: "确认要写入的改动" }).waitFor();
  assert.equal(await focusedId(page), "card-title");
  const input = { discoveryId: "19a2b-1", selectedModels: ["model-003", "model-001"], defaultModel: "model-001" };
  assert.deepEqual(calls.filter((c) => c.command === "preview_import").map((c) => c.args), [{ input }]);
  await page.getByText("将为 Codex 桌面版 写入 2 个文件。密钥已隐藏。").waitFor();
  assert.deepEqual(await page.locator(".preview-file-label").allTextContents(), PREVIEW_FILES.map((f) => f.label));
  assert.deepEqual(await page.locator(".preview-file-path").allTextContents(), PREVIEW_FILES.map((f) => f.path));
  assert.deepEqual(await page.locator(".preview-file").first().locator(".tag").allTextContents(), ["新建"]);
  assert.equal(await page.locator(".preview-file").nth(1).locator(".tag").count(), 0);
  const changed = page.locator(".preview-file").nth(1);
  assert.deepEqual(await changed.locator(".diff-del").allTextContents(), ['-model = "gpt-4o"\n']);
  assert.deepEqual(await changed.locator(".diff-add").allTextContents(), ['+model = "gpt-5.1"\n']);
  assert.equal(await changed.locator(".diff").isVisible(), true);

  // Back to the models: nothing written, the selection kept; a second look is a new preview.
  await page.getByRole("button", { name: "返回修改" }).click();
  assert.equal(await cardTitle(page), "选择要导入的模型");
  assert.equal(await page.getByRole("checkbox", { name: "导入 model-003", exact: true }).isChecked(), true);
  await importButton.click();
  await page.getByRole("button", { name: "确认写入" }).click();
  await page.getByRole("button", { name: "正在写入…" }).waitFor();
  assert.deepEqual(calls.filter((c) => c.command === "commit_import").map((c) => c.args), [{ previewId: "19a2b-1.2" }]);
  hold.resolve();
  await page.getByRole("heading", { name: "配置已写入，等待客户端重启" }).waitFor();
  assert.equal(await focusedId(page), "card-title");
  await page.getByText("Codex 桌面版 · 已保存中转站和所选模型").waitFor();
  assert.deepEqual(await page.locator(".summary-item").allInnerTexts(), ["中转站\nZenvra", "默认模型\nmodel-001", "已导入模型\n2 个"]);
  assert.deepEqual(await page.locator(".chip").allTextContents(), ["model-003", "model-001"]);
  assert.deepEqual(await page.locator(".written-path").allTextContents(), PREVIEW_FILES.map((f) => f.path), "every file written is named");
  await page.getByText("要撤销这次导入：点击顶部的“恢复原配置”，选择 Codex · 桌面与终端，即可回到导入前的配置。").waitFor();
  assert.deepEqual(await page.locator(".numbered li").allTextContents(), ["完全退出 Codex 桌面版。", "重新打开后在模型菜单中选择模型。"]);
  await page.getByText("已验证配置写入；尚未验证客户端实际发出请求。").waitFor();
  await page.getByText("原配置已备份").waitFor();
  assert.equal(await page.locator("details").count(), 0, "no warnings, no section");
  assert.deepEqual((await stepButtons(page)).map((s) => [s.checked, s.disabled, s.current]), Array(4).fill([true, true, false]));
  assert.deepEqual(calls.map((c) => c.command), ["list_machines", "client_table", "app_status", "discover_models", "preview_import", "preview_import", "commit_import", "app_status"]);

  await page.getByRole("button", { name: "配置另一个客户端" }).click();
  assert.equal(await cardTitle(page), "选择中转站");
  assert.equal(await focusedId(page), "card-title");
  assert.deepEqual((await stepButtons(page)).map((s) => s.disabled), [false, true, true, true]);
  assertNoErrors(errors);
  await page.close();
});

test("an import that changes nothing says so before and after", async () => {
  const { page } = await openPage(browser, { backend: defaultBackend({ models: modelList(2), files: [] }) });
  await toModelStep(page);
  await page.getByRole("checkbox", { name: "导入 model-000", exact: true }).check();
  await page.getByRole("button", { name: "导入 Codex 桌面版" }).click();
  await page.getByText("Codex 桌面版 的配置已是所选内容，导入不会改动任何文件。").waitFor();
  await page.getByRole("button", { name: "确认导入" }).click();
  await page.getByRole("heading", { name: "配置已写入，等待客户端重启" }).waitFor();
  await page.getByText("配置已是所选内容，没有改动任何文件。").waitFor();
  assert.equal(await page.locator(".written-path").count(), 0);
  await page.close();
});

test("preview and import failures show their texts; a failed refresh shows its text", async () => {
  const base = defaultBackend({ models: modelList(2) });
  let previewReply = null;
  let commitReply = null;
  let statusCalls = 0;
  const { page } = await openPage(browser, {
    backend: async (c, a) => {
      if (c === "preview_import" && previewReply) return previewReply;
      if (c === "commit_import" && commitReply) return commitReply;
      if (c === "app_status" && ++statusCalls > 1) return { error: "x" };
      const answer = await base(c, a);
      if (c === "commit_import") answer.ok.warnings = ["兼容性提示一"];
      return answer;
    },
  });
  await toModelStep(page);
  await page.getByRole("checkbox", { name: "导入 model-000", exact: true }).check();
  const importButton = page.getByRole("button", { name: "导入 Codex 桌面版" });
  previewReply = { error: "请从已勾选模型中指定一个默认模型。" };
  await importButton.click();
  await page.locator(".feedback [role=alert]").waitFor();
  assert.deepEqual(await alerts(page), ["请从已勾选模型中指定一个默认模型。"]);
  previewReply = { error: 42 };
  await importButton.click();
  await page.getByText("无法生成改动预览，请稍后重试。").waitFor();
  previewReply = null;

  // A file edited since the preview: the backend wrote nothing, and the user goes back to look again.
  const edited = "预览之后文件已被修改：/home/user/.codex/config.toml。请重新运行以查看新的改动。";
  commitReply = { error: edited };
  await importButton.click();
  await page.getByRole("button", { name: "确认写入" }).click();
  await page.getByText(edited).waitFor();
  assert.equal(await cardTitle(page), "选择要导入的模型");
  commitReply = { error: 42 };
  await importButton.click();
  await page.getByRole("button", { name: "确认写入" }).click();
  await page.getByText("导入失败，请稍后重试。").waitFor();
  commitReply = null;
  await importWithPreview(page, "导入 Codex 桌面版");
  await page.getByText("配置已导入，但状态刷新失败。请重新打开应用查看备份。").waitFor();
  await page.getByText("兼容性提示", { exact: true }).click();
  assert.deepEqual(await page.locator("details li").allTextContents(), ["兼容性提示一"]);
  await page.close();
});

test("an interrupted import blocks importing and offers the restore entry", async () => {
  const status = statusFor({ "codex-desktop": { pending: true, hasBackup: true }, codex: { pending: true, hasBackup: true } });
  const { page } = await openPage(browser, { backend: defaultBackend({ status }) });
  await page.locator(".feedback [role=alert]").waitFor();
  assert.deepEqual(await alerts(page), ["上次导入被中断，请先通过下方入口恢复配置。"]);
  await page.getByRole("button", { name: "恢复 Codex 桌面版 配置" }).waitFor();
  await toModelStep(page);
  await page.getByRole("checkbox", { name: "导入 model-000", exact: true }).check();
  assert.equal(await page.getByRole("button", { name: "导入 Codex 桌面版" }).isDisabled(), true);
  await page.close();
});

/** The controls of the page that are enabled now; the theme and about buttons never depend on a call. */
async function enabledControls(page) {
  return page.locator(".page").evaluate((root) =>
    [...root.querySelectorAll("button, input, select, textarea")]
      .filter((el) => !el.matches(":disabled"))
      .map((el) => el.getAttribute("aria-label") ?? el.textContent.trim())
      .filter((name) => !["切换深色外观", "切换浅色外观", "v0.1.0 · 关于"].includes(name)),
  );
}

test("every control is disabled while a discovery, a preview or an import runs, but the fetch can be cancelled", async () => {
  const discovering = deferred();
  const previewing = deferred();
  const importing = deferred();
  const refreshing = deferred();
  const base = defaultBackend({ status: statusFor({ "codex-desktop": { hasBackup: true } }) });
  let statusCalls = 0;
  const { page, errors } = await openPage(browser, {
    backend: async (c, a) => {
      if (c === "discover_models") await discovering.promise;
      if (c === "preview_import") await previewing.promise;
      if (c === "commit_import") await importing.promise;
      if (c === "app_status" && ++statusCalls > 1) await refreshing.promise;
      return base(c, a);
    },
  });
  await toKeyStep(page);
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-test-key");
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("button", { name: "正在获取模型…" }).waitFor();
  assert.deepEqual(await enabledControls(page), ["取消获取"], "while discovering");
  discovering.resolve();

  await page.getByRole("checkbox", { name: "导入 model-000", exact: true }).check();
  await page.getByLabel("搜索模型").fill("no such model");
  await page.getByRole("button", { name: "清空搜索" }).waitFor();
  await page.getByRole("button", { name: "导入 Codex 桌面版" }).click();
  await page.getByRole("button", { name: "正在准备改动预览…" }).waitFor();
  assert.deepEqual(await enabledControls(page), [], "while previewing, 清空搜索 included");
  previewing.resolve();
  await page.getByRole("button", { name: "确认写入" }).click();
  await page.getByRole("button", { name: "正在写入…" }).waitFor();
  assert.deepEqual(await enabledControls(page), [], "while importing");
  importing.resolve();

  await page.getByRole("heading", { name: "配置已写入，等待客户端重启" }).waitFor();
  assert.deepEqual(await enabledControls(page), [], "while the status refresh after the import runs");
  refreshing.resolve();
  await page.getByRole("button", { name: "配置另一个客户端" }).and(page.locator(":enabled")).waitFor();
  assert.deepEqual(await enabledControls(page), ["恢复原配置", "添加服务器…", "配置另一个客户端", "恢复 Codex 桌面版 配置"]);
  assertNoErrors(errors);
  await page.close();
});

test("a model fetch can be cancelled: its answer is dropped and the next fetch waits for it", async () => {
  const first = deferred();
  let fetches = 0;
  const base = defaultBackend();
  const { page, calls, errors } = await openPage(browser, {
    backend: async (c, a) => {
      if (c !== "discover_models") return base(c, a);
      if (++fetches === 1) {
        await first.promise;
        return { ok: { discoveryId: "old-1", client: a.input.client, baseUrl: a.input.baseUrl, models: modelList(1, () => "stale-model") } };
      }
      return base(c, a);
    },
  });
  await toKeyStep(page);
  await page.getByLabel("API 密钥", { exact: true }).fill("sk-test-key");
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("button", { name: "取消获取" }).click();
  assert.deepEqual(await alerts(page), ["已取消获取模型。"]);
  assert.equal(await page.getByLabel("API 密钥", { exact: true }).isEnabled(), true, "the controls are free again");
  assert.equal(await cardTitle(page), "输入你的 API 密钥");

  // The backend is still busy with the first request: the second is sent only once it ended.
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("button", { name: "正在获取模型…" }).waitFor();
  assert.equal(calls.filter((c) => c.command === "discover_models").length, 1);
  first.resolve();
  await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
  assert.equal(calls.filter((c) => c.command === "discover_models").length, 2);
  assert.equal(await page.getByRole("checkbox", { name: "导入 stale-model", exact: true }).count(), 0, "the cancelled answer is dropped");
  await page.getByRole("checkbox", { name: "导入 model-000", exact: true }).waitFor();
  assertNoErrors(errors);
  await page.close();
});

test("the key field and its eye button speak Chinese and follow their state", async () => {
  const { page } = await openPage(browser);
  await toKeyStep(page);
  const show = page.getByRole("button", { name: "显示密钥" });
  assert.equal(await show.getAttribute("title"), "显示密钥");
  await show.click();
  const hide = page.getByRole("button", { name: "隐藏密钥" });
  assert.equal(await hide.getAttribute("title"), "隐藏密钥");
  assert.equal(await page.getByLabel("API 密钥", { exact: true }).getAttribute("type"), "text");
  assert.equal(await page.getByText("API Key").count(), 0);
  await page.close();
});

test("without a detected client none is preselected, and the client step's note names the chosen product's apps", async () => {
  const none = statusFor(Object.fromEntries(["codex-desktop", "codex", "claude-desktop", "claude", "claude-vscode"].map((id) => [id, { compatibility: compat({ installed: false }) }])));
  const { page } = await openPage(browser, { backend: defaultBackend({ status: none }) });
  await toClientStep(page);
  assert.equal(await page.getByRole("radio", { checked: true }).count(), 0);
  await page.getByText("未检测到已安装的客户端，请选择你使用的产品").waitFor();
  assert.equal(await page.getByRole("button", { name: "下一步" }).isDisabled(), true);
  await page.locator("label", { hasText: "OpenAI" }).click();
  await page.getByText("仅配置本机入口；ChatGPT 网页版、手机端和 Codex 云端任务不读取本机配置。").waitFor();
  assert.equal(await page.getByRole("button", { name: "下一步" }).isEnabled(), true);
  await page.locator("label", { hasText: "Anthropic" }).click();
  await page.getByText("仅配置本机入口；Claude 网页版、手机端和云端任务不读取本机配置。").waitFor();
  await page.close();
});

test("the theme follows the system until the user picks one", async () => {
  const { page } = await openPage(browser);
  await page.emulateMedia({ colorScheme: "dark" });
  await page.reload();
  await page.locator(".card").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark", "the system's dark");
  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  await page.getByRole("button", { name: "切换深色外观" }).click();
  // The page's own listener was added first, so it has run when this one hears the change.
  await page.evaluate(() => {
    window.schemeChanged = new Promise((done) => matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => done(), { once: true }));
  });
  await page.emulateMedia({ colorScheme: "dark" });
  await page.evaluate(() => window.schemeChanged);
  await page.evaluate(() => {
    window.schemeChanged = new Promise((done) => matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => done(), { once: true }));
  });
  await page.emulateMedia({ colorScheme: "light" });
  await page.evaluate(() => window.schemeChanged);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark", "the user's choice stands");
  await page.reload();
  await page.locator(".card").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  await page.close();
});
