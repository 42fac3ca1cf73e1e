// Steps through the wizard the way a user does.
import assert from "node:assert/strict";

export async function toClientStep(page) {
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByRole("heading", { name: "选择要导入的客户端" }).waitFor();
}

export async function toKeyStep(page) {
  await toClientStep(page);
  await page.getByRole("button", { name: "下一步" }).click();
  await page.getByRole("heading", { name: "输入你的 API 密钥" }).waitFor();
}

export async function toModelStep(page, key = "sk-test-key") {
  await toKeyStep(page);
  await page.getByLabel("API 密钥", { exact: true }).fill(key);
  await page.getByRole("button", { name: "获取可用模型" }).click();
  await page.getByRole("heading", { name: "选择要导入的模型" }).waitFor();
}

/** From the model step: the import button, its preview, the confirmation, the result. */
export async function importWithPreview(page, importLabel) {
  await page.getByRole("button", { name: importLabel }).click();
  await page.getByRole("heading", { name: "确认要写入的改动" }).waitFor();
  await page.getByRole("button", { name: "确认写入" }).click();
  await page.getByRole("heading", { name: "配置已写入，等待客户端重启" }).waitFor();
}

export async function cardTitle(page) {
  return (await page.locator("#card-title").textContent()).trim();
}

export async function focusedId(page) {
  return page.evaluate(() => document.activeElement?.id ?? "");
}

export async function stepButtons(page) {
  const nav = page.getByRole("navigation", { name: "配置步骤" });
  return nav.getByRole("button").evaluateAll((buttons) =>
    buttons.map((b) => ({
      label: b.querySelector(".step-label").textContent,
      mark: b.querySelector(".step-mark").textContent,
      checked: b.querySelector(".step-mark svg") !== null,
      disabled: b.disabled,
      current: b.getAttribute("aria-current") === "step",
    })),
  );
}

export async function alerts(page) {
  return page.locator(".feedback [role=alert], .feedback [role=status]").allTextContents();
}

export function assertNoErrors(errors) {
  assert.deepEqual(errors, [], "the page reported errors");
}
