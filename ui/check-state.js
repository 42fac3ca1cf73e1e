// The connection check of the model step: one request with the default model,
// started only by the user. Pure functions over plain data; the check is
// { model, running, outcome } where outcome is null while it runs, then
// { ok: true, latencyMs, answeredModel } or { ok: false, message }.

export const CHECK_TEXT = Object.freeze({
  action: "测试连接",
  running: "正在测试…",
  cost: "会向中转站发送一次简短请求，可能消耗少量 token。",
  failed: "测试失败，请稍后重试。",
  preview: "这是界面预览，请在桌面应用中测试连接。",
});

export function checkStarted(model) {
  return { model, running: true, outcome: null };
}

/** The command's answer, read defensively: anything but a proper success is a failure. */
export function checkAnswered(check, answer) {
  const latency = answer?.latencyMs;
  if (answer?.ok !== true || !Number.isInteger(latency) || latency < 0) return checkFailed(check, null);
  const answeredModel = typeof answer.model === "string" && answer.model !== "" ? answer.model : null;
  return { ...check, running: false, outcome: { ok: true, latencyMs: latency, answeredModel } };
}

export function checkFailed(check, reason) {
  const message = typeof reason === "string" && reason !== "" ? reason : CHECK_TEXT.failed;
  return { ...check, running: false, outcome: { ok: false, message } };
}

function successText({ latencyMs, answeredModel }) {
  const answered = answeredModel === null ? "" : ` · 应答模型 ${answeredModel}`;
  return `连接正常 · 用时 ${latencyMs} ms${answered}`;
}

/**
 * What the check row shows for the current default model. A check of another
 * model (the default changed since) is not shown: its outcome says nothing
 * about this one.
 */
export function checkView({ check, defaultId, busy }) {
  const current = check !== null && check.model === defaultId ? check : null;
  const running = check?.running === true;
  let outcome = null;
  if (current?.outcome) {
    outcome = current.outcome.ok
      ? { kind: "ok", text: successText(current.outcome) }
      : { kind: "failed", text: current.outcome.message };
  }
  return {
    label: current?.running ? CHECK_TEXT.running : CHECK_TEXT.action,
    running: current?.running === true,
    disabled: busy !== null || defaultId === "" || running,
    subject: defaultId === "" ? "" : `默认模型 ${defaultId}`,
    note: CHECK_TEXT.cost,
    outcome,
  };
}
