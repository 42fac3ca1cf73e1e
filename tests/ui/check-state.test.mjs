import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModules } from "./support/ui-files.mjs";

const { check } = await uiModules();
const { checkStarted, checkAnswered, checkFailed, checkView } = check;

const shown = (state, defaultId = "m", busy = null) => checkView({ check: state, defaultId, busy }).outcome;

test("only a proper success reads as one; anything else is the page's own failure text", () => {
  const started = checkStarted("m");
  const cases = [
    [{ ok: true, latencyMs: 0, model: "m-1" }, { kind: "ok", text: "连接正常 · 用时 0 ms · 应答模型 m-1" }],
    [{ ok: true, latencyMs: 12, model: null }, { kind: "ok", text: "连接正常 · 用时 12 ms" }],
    [{ ok: true, latencyMs: 12, model: "" }, { kind: "ok", text: "连接正常 · 用时 12 ms" }],
    [{ ok: true, latencyMs: 12 }, { kind: "ok", text: "连接正常 · 用时 12 ms" }],
    [{ ok: true, latencyMs: -1, model: "m" }, { kind: "failed", text: "测试失败，请稍后重试。" }],
    [{ ok: true, latencyMs: 1.5, model: "m" }, { kind: "failed", text: "测试失败，请稍后重试。" }],
    [{ ok: "true", latencyMs: 1, model: "m" }, { kind: "failed", text: "测试失败，请稍后重试。" }],
    [null, { kind: "failed", text: "测试失败，请稍后重试。" }],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(shown(checkAnswered(started, answer)), expected, JSON.stringify(answer));
  assert.deepEqual(shown(checkFailed(started, "中转站暂时出错。")), { kind: "failed", text: "中转站暂时出错。" });
  assert.deepEqual(shown(checkFailed(started, { message: "x" })), { kind: "failed", text: "测试失败，请稍后重试。" });
});

test("the row: what it checks, when it can run, and whose outcome it shows", () => {
  const done = checkAnswered(checkStarted("a"), { ok: true, latencyMs: 3, model: null });
  assert.deepEqual(checkView({ check: null, defaultId: "", busy: null }), {
    label: "测试连接",
    running: false,
    disabled: true,
    subject: "",
    note: "会向中转站发送一次简短请求，可能消耗少量 token。",
    outcome: null,
  });
  assert.equal(checkView({ check: done, defaultId: "a", busy: null }).disabled, false);
  assert.equal(checkView({ check: done, defaultId: "a", busy: "import" }).disabled, true);
  assert.equal(checkView({ check: done, defaultId: "b", busy: null }).outcome, null, "another model's outcome");
  assert.equal(checkView({ check: done, defaultId: "b", busy: null }).subject, "默认模型 b");
  // A check still running for a model that is no longer the default keeps the button from starting a second one.
  const running = checkView({ check: checkStarted("a"), defaultId: "b", busy: null });
  assert.deepEqual([running.label, running.running, running.disabled], ["测试连接", false, true]);
});
