// Every view at the smallest window, the default window and a maximised one,
// in both themes: nothing may stick out sideways. With ZENVRA_SCREENSHOTS set
// to a folder, every view is also saved there as a picture to look at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { openBrowser, openPage, defaultBackend, statusFor, modelList } from "../support/browser.mjs";
import { REPO_ROOT } from "../support/ui-files.mjs";
import { assertNoErrors, toClientStep, toKeyStep } from "../support/flows.mjs";

const SHOTS = process.env.ZENVRA_SCREENSHOTS ? resolve(REPO_ROOT, process.env.ZENVRA_SCREENSHOTS) : null;
const SIZES = [
  { name: "min", width: 380, height: 620 },
  { name: "default", width: 740, height: 800 },
  { name: "max", width: 1920, height: 1080 },
];

let browser;
before(async () => {
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const LONG = "a-very-long-model-identifier-from-a-relay-that-does-not-wrap-nicely-in-narrow-windows-2025";
const models = [
  { id: "claude-sonnet-4-5", name: "Claude Sonnet 4.5" },
  { id: "claude-opus-4-1", name: "Claude Opus 4.1" },
  { id: "gpt-4o", name: "gpt-4o" },
  { id: LONG, name: LONG },
  ...modelList(20),
];
const status = statusFor({
  "claude-desktop": {
    hasBackup: true,
    compatibility: {
      installed: true,
      version: "1.0.1234",
      warnings: ["写入所选编辑器的用户设置与 Profile，并同步 Claude Code 模型设置。Remote SSH 连接的服务器请在该服务器上导入；WSL 需要在对应环境配置。"],
      blocked: null,
    },
  },
});
const stations = JSON.stringify({
  version: 1,
  selected: "zenvra",
  custom: [{ id: "custom-1", name: "一个名字相当长的自建中转站示例名称", baseUrl: "https://api.some-really-long-relay-hostname.example.com/openai" }],
});

async function overflow(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const scroll = document.scrollingElement.scrollWidth;
    const outside = [...document.querySelectorAll("#app *")]
      .filter((el) => {
        const box = el.getBoundingClientRect();
        return box.width > 0 && (box.right > width + 0.5 || box.left < -0.5) && !el.closest(".sr-only, .sr-radio");
      })
      .map((el) => `${el.tagName.toLowerCase()}.${el.className?.baseVal ?? el.className}`);
    return { scroll, width, outside: outside.slice(0, 5) };
  });
}

async function check(page, label) {
  const { scroll, width, outside } = await overflow(page);
  assert.ok(scroll <= width, `${label}: page scrolls sideways (${scroll} > ${width})`);
  assert.deepEqual(outside, [], `${label}: elements outside the window`);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${label}.png`), fullPage: true, animations: "disabled" });
}

// The step's main button lies inside the window as the view comes up, and the document is the
// view's only scroll area: no list scrolls inside it.
async function checkReach(page, label, primary) {
  const { button, height, inner } = await page.evaluate((name) => {
    const candidates = [...document.querySelectorAll(".card .actions .btn-primary")];
    const found = candidates.find((el) => el.textContent.trim() === name);
    const box = found?.getBoundingClientRect();
    const scrolling = [...document.querySelectorAll(".page *")].filter((el) => {
      const style = getComputedStyle(el);
      return /(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight + 1;
    });
    return {
      button: box ? { top: box.top, bottom: box.bottom } : null,
      height: window.innerHeight,
      inner: scrolling.map((el) => `${el.tagName.toLowerCase()}.${el.className}`),
    };
  }, primary);
  assert.ok(button !== null, `${label}: no main button "${primary}"`);
  assert.ok(button.top >= 0 && button.bottom <= height, `${label}: "${primary}" at ${button.top}–${button.bottom}, outside the window's ${height}`);
  assert.deepEqual(inner, [], `${label}: a second scroll area`);
}

for (const theme of ["light", "dark"]) {
  for (const size of SIZES) {
    test(`${theme} ${size.width}×${size.height}: every step, the result and the dialogs fit`, async () => {
      const viewport = { width: size.width, height: size.height };
      const { page, errors } = await openPage(browser, {
        theme,
        viewport,
        storage: { "zenvra-connect.stations.v1": stations },
        backend: defaultBackend({
          status,
          models,
          points: [{ client: "claude-desktop", available: true, pending: true, createdAt: 1, files: [{ modifiedSinceImport: true }], reviewId: "f".repeat(64), error: null }],
        }),
      });
      const tag = `${size.name}-${theme}`;
      await check(page, `${tag}-1-station`);
      await checkReach(page, `${tag}-1-station`, "下一步");
      await page.getByRole("button", { name: /添加其他中转站/ }).click();
      await page.getByLabel("API 地址").fill("http://192.168.1.5");
      await page.getByRole("button", { name: "保存并选择" }).click();
      await page.locator(".dialog [role=alert]").waitFor();
      await check(page, `${tag}-dialog-station`);
      await page.keyboard.press("Escape");

      await toClientStep(page);
      await page.locator("label", { hasText: "Anthropic" }).click();
      await page.getByText("查看兼容性说明").click();
      await check(page, `${tag}-2-client`);
      await checkReach(page, `${tag}-2-client`, "下一步");
      await page.getByRole("button", { name: "中转站" }).click();
      await page.locator("label", { hasText: "一个名字相当长" }).click();
      // The long name wraps inside its card and the card still takes the choice.
      assert.equal(await page.getByRole("radio", { name: "一个名字相当长的自建中转站示例名称" }).isChecked(), true);
      await toKeyStep(page);
      await page.getByLabel("API 密钥", { exact: true }).fill("sk-1234567890abcdef1234567890abcdef1234567890abcdef");
      await check(page, `${tag}-3-key`);
      await checkReach(page, `${tag}-3-key`, "获取可用模型");
      await page.getByRole("button", { name: "获取可用模型" }).click();
      await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
      await page.getByRole("checkbox", { name: "导入 claude-sonnet-4-5", exact: true }).check();
      await page.getByRole("checkbox", { name: "导入 claude-opus-4-1", exact: true }).check();
      await check(page, `${tag}-4-models`);
      await checkReach(page, `${tag}-4-models`, "导入 Claude 桌面版");
      await page.getByRole("button", { name: "导入 Claude 桌面版" }).click();
      await page.getByRole("heading", { name: "确认要写入的改动" }).waitFor();
      await check(page, `${tag}-5-preview`);
      await checkReach(page, `${tag}-5-preview`, "确认写入");
      await page.getByRole("button", { name: "确认写入" }).click();
      await page.getByRole("heading", { name: "配置已写入，等待客户端重启" }).waitFor();
      await check(page, `${tag}-6-result`);
      await checkReach(page, `${tag}-6-result`, "配置另一个客户端");
      await page.getByRole("button", { name: "恢复原配置" }).click();
      await page.getByLabel("选择客户端").waitFor();
      await check(page, `${tag}-dialog-restore`);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "v0.1.0 · 关于" }).click();
      await check(page, `${tag}-dialog-about`);
      assertNoErrors(errors);
      await page.close();
    });
  }
}
