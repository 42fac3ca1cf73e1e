import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModules } from "./support/ui-files.mjs";
import { point, ready } from "./support/restore-points.mjs";

const { restore } = await uiModules();
const R = restore;

const loaded = (points, chosen, extra = {}) => ({ ...R.openDialogState(chosen), points, chosen, loading: false, ...extra });

test("opening takes the wizard's client, the Codex editions sharing one point", () => {
  assert.equal(R.openDialogState("codex-desktop").chosen, "codex");
  assert.equal(R.openDialogState("claude").chosen, "claude");
  assert.equal(R.openDialogState("claude").loading, true);
});

test("the choice after loading", () => {
  const points = [point("claude-desktop"), ready("claude"), point("claude-vscode", { error: "读不了" }), ready("codex")];
  assert.deepEqual(R.offeredClients(points).map((r) => r.client), ["claude", "claude-vscode", "codex"]);
  assert.equal(R.chooseAfterLoad(points, "codex"), "codex");
  assert.equal(R.chooseAfterLoad(points, "claude-vscode"), "claude-vscode", "a point with an error stays chosen");
  assert.equal(R.chooseAfterLoad(points, "claude-desktop"), "claude", "the first available point");
  const onlyError = [point("claude-desktop"), point("claude"), point("claude-vscode", { error: "坏了" }), point("codex")];
  assert.equal(R.chooseAfterLoad(onlyError, "codex"), "claude-vscode");
  assert.equal(R.chooseAfterLoad([], "codex"), "codex");
  assert.equal(R.chooseAfterLoad([point("claude")], "claude"), "claude");
});

test("a point edited after the import needs the confirmation", () => {
  const modified = ready("claude", { files: [{ modifiedSinceImport: false }, { modifiedSinceImport: true }] });
  const state = loaded([modified], "claude");
  assert.equal(R.isModified(state), true);
  assert.equal(R.canRestore(state), false);
  let view = R.restoreView(state, true);
  assert.equal(view.body.showConfirm, true);
  assert.equal(view.buttons.restoreDisabled, true);
  const confirmed = { ...state, confirm: true };
  assert.equal(R.canRestore(confirmed), true);
  view = R.restoreView(confirmed, true);
  assert.deepEqual([view.buttons.kind, view.buttons.restoreDisabled], ["restore", false]);
});

test("the body and buttons of each dialog state", () => {
  const loading = R.restoreView(R.openDialogState("claude"), true);
  assert.deepEqual([loading.body.kind, loading.buttons.kind, loading.buttons.restoreDisabled, loading.recheck], ["loading", "restore", true, false]);

  const empty = R.restoreView(loaded([point("claude"), point("codex")], "claude"), true);
  assert.deepEqual([empty.body, empty.buttons], [{ kind: "empty", text: "暂无可恢复的配置。" }, { kind: "acknowledge" }]);
  assert.equal(R.restoreView(loaded([], "claude"), false).body.text, "请在桌面应用中使用恢复功能。");

  const pending = R.restoreView(loaded([ready("codex", { pending: true })], "codex"), true);
  assert.deepEqual(
    [pending.body.kind, pending.body.pendingHint, pending.body.showConfirm, pending.body.exitHint, pending.buttons.restoreDisabled],
    ["choose", true, false, true, false],
  );

  const failing = R.restoreView(loaded([point("claude", { error: "清单损坏。" })], "claude"), true);
  assert.deepEqual([failing.body.kind, failing.body.exitHint, failing.error, failing.recheck, failing.buttons.restoreDisabled],
    ["choose", false, "清单损坏。", true, true]);

  const loadFailed = R.restoreView(loaded([], "claude", { error: "暂时无法检查配置，请重试。" }), true);
  assert.deepEqual([loadFailed.body.kind, loadFailed.buttons.kind, loadFailed.recheck], ["none", "restore", true]);

  const restoring = R.restoreView(loaded([ready("claude")], "claude", { restoring: true }), true);
  assert.deepEqual([restoring.closeDisabled, restoring.body.selectDisabled, restoring.buttons.restoreDisabled, restoring.recheckDisabled], [true, true, true, true]);
  assert.equal(R.canRestore(loaded([ready("claude", { reviewId: null })], "claude")), false);
});

test("the outcome view", () => {
  const done = R.restoreView(loaded([], "codex", { outcome: { client: "codex", wasPending: false } }), true);
  assert.deepEqual(done.body, { kind: "outcome", heading: "已恢复", line: "重新打开 Codex · 桌面与终端 即可生效。" });
  assert.deepEqual(done.buttons, { kind: "outcome", continue: false, continueDisabled: false });
  const refreshing = R.restoreView(loaded([], "codex", { outcome: { client: "codex", wasPending: true }, restoring: true }), true);
  assert.deepEqual([refreshing.buttons.continueDisabled, refreshing.closeDisabled], [true, true], "nothing leaves the outcome before the wizard has settled");
  const pending = R.restoreView(loaded([], "claude", { outcome: { client: "claude", wasPending: true }, error: "配置已恢复，请重新打开应用刷新状态。" }), true);
  assert.deepEqual(pending.body, { kind: "outcome", heading: "已撤回未完成的导入", line: "还可以继续恢复到最初导入前。" });
  assert.deepEqual([pending.buttons.continue, pending.error, pending.recheck], [true, "配置已恢复，请重新打开应用刷新状态。", false]);
});

test("the restore point shown before restoring: its time and each file with whether it was edited since", () => {
  const at = new Date(2025, 2, 4, 9, 5).getTime() / 1000;
  const files = [
    { label: "Claude Code 的 API、模型及原有设置", path: "/h/.claude/settings.json", existedBefore: true, modifiedSinceImport: true },
    { label: "VS Code 原有用户设置", path: "/h/.config/Code/User/settings.json", existedBefore: false, modifiedSinceImport: false },
  ];
  assert.deepEqual(R.pointDetails(ready("claude-vscode", { createdAt: at, files })), {
    when: "导入于 2025-03-04 09:05",
    files: [
      { label: files[0].label, path: files[0].path, state: "导入后有改动", modified: true },
      { label: files[1].label, path: files[1].path, state: "导入后未改动；导入前不存在，恢复时删除", modified: false },
    ],
  });
  assert.equal(R.pointDetails(ready("claude", { createdAt: at, pending: true, files: [] })).when, "未完成的导入于 2025-03-04 09:05");
  assert.equal(R.pointDetails(ready("claude", { createdAt: null, files: [] })).when, "导入时间未知");
  const view = R.restoreView(loaded([ready("claude", { createdAt: at, files })], "claude"), true);
  assert.equal(view.body.point.files.length, 2, "the chosen available point is shown");
  assert.equal(R.restoreView(loaded([point("claude", { error: "坏了" })], "claude"), true).body.point, null);
});
