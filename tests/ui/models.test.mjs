import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModules } from "./support/ui-files.mjs";

const { models } = await uiModules();
const { normalizeSelection, isUsable, filterModels, toggleModel, pickerView, applyBulk, selectionSummary, emptySelection } =
  models;

const listOf = (...ids) => ids.map((id) => ({ id, name: id }));
const view = (overrides) =>
  pickerView({ models: [], search: "", selection: emptySelection(), client: "claude", busy: null, ...overrides });

test("normalising keeps first occurrences, at most 200 ids and a default that is still selected", () => {
  assert.deepEqual(normalizeSelection({ ids: [], defaultId: "" }, ["b", "a", "b", "c", "a"]), { ids: ["b", "a", "c"], defaultId: "b" });
  assert.deepEqual(normalizeSelection({ ids: ["a", "c"], defaultId: "c" }, ["a", "c", "d"]), { ids: ["a", "c", "d"], defaultId: "c" });
  assert.deepEqual(normalizeSelection({ ids: ["a", "c"], defaultId: "c" }, ["a"]), { ids: ["a"], defaultId: "a" });
  assert.deepEqual(normalizeSelection({ ids: ["a"], defaultId: "a" }, []), { ids: [], defaultId: "" });
  const many = Array.from({ length: 250 }, (_, n) => `m${n}`);
  const cut = normalizeSelection({ ids: [], defaultId: "m210" }, many);
  assert.equal(cut.ids.length, 200);
  assert.equal(cut.ids.at(-1), "m199");
  assert.equal(cut.defaultId, "m0", "a default beyond the cut is not kept");
});

test("ticking keeps ticking order and the first ticked as default", () => {
  let selection = emptySelection();
  for (const id of ["c", "a", "b"]) selection = toggleModel(selection, id, true);
  assert.deepEqual(selection, { ids: ["c", "a", "b"], defaultId: "c" });
  selection = toggleModel(selection, "c", false);
  assert.deepEqual(selection, { ids: ["a", "b"], defaultId: "a" });
  assert.deepEqual(models.setDefaultModel(selection, "b"), { ids: ["a", "b"], defaultId: "b" });
  assert.deepEqual(models.setDefaultModel(selection, "zzz"), selection);
});

test("the desktop app accepts only current Claude families", () => {
  const usable = ["claude-sonnet-4", "anthropic/claude-sonnet-4", "Claude-Opus-4-1", "ANTHROPIC/CLAUDE-HAIKU-4-5", "claude-fable-x"];
  const unusable = ["gpt-4o", "claude-3-5-sonnet", "claude-sonnet-4[1m]", "claude-sonnet-", "claude-sonnet", "openai/claude-sonnet-4",
    "xclaude-sonnet-4", "anthropic/anthropic/claude-opus-4", "claude-opus4"];
  for (const id of usable) assert.equal(isUsable("claude-desktop", id), true, id);
  for (const id of unusable) assert.equal(isUsable("claude-desktop", id), false, id);
  for (const client of ["claude", "claude-vscode", "codex", "codex-desktop"]) assert.equal(isUsable(client, "gpt-4o"), true);
});

test("filtering matches id and name, ignoring case and surrounding spaces", () => {
  const list = [{ id: "claude-sonnet-4", name: "Claude Sonnet 4" }, { id: "gpt-4o", name: "GPT 4o" }, { id: "m1", name: "Fast Sonnet" }];
  assert.deepEqual(filterModels(list, "  SONNET ").map((m) => m.id), ["claude-sonnet-4", "m1"]);
  assert.deepEqual(filterModels(list, "sonnet gpt").map((m) => m.id), []);
  assert.deepEqual(filterModels(list, "gpt-4o gpt").map((m) => m.id), ["gpt-4o"], "id, a space and the name are searched together");
  assert.equal(filterModels(list, "").length, 3);
});

test("the bulk button selects all usable shown models, stopping at 200", () => {
  const all = listOf(...Array.from({ length: 250 }, (_, n) => `model-${n}`));
  const first = view({ models: all });
  assert.equal(first.bulkLabel, "全选");
  const selection = applyBulk(emptySelection(), first);
  assert.equal(selection.ids.length, 200);
  assert.deepEqual(selection.ids.slice(0, 2), ["model-0", "model-1"]);
  const after = view({ models: all, selection });
  assert.equal(after.full, true);
  assert.equal(after.rows[200].disabled, true, "unchecked rows cannot be ticked at the limit");
  assert.equal(after.rows[0].disabled, false, "checked rows can still be unticked");
  assert.equal(after.bulkLabel, "全选", "not every shown model is selected");
  assert.equal(selectionSummary(selection).count, "已选择 200 个模型（已达上限）");
});

test("searching narrows the bulk button to the matching usable models", () => {
  const list = listOf("gpt-4o", "claude-sonnet-4", "claude-opus-4", "claude-3-5-sonnet", "anthropic/claude-sonnet-4-5");
  let selection = toggleModel(emptySelection(), "claude-opus-4", true);
  const searching = view({ models: list, search: "sonnet", selection, client: "claude-desktop" });
  assert.equal(searching.heading, "找到 3 个");
  assert.equal(searching.bulkLabel, "选择搜索结果");
  selection = applyBulk(selection, searching);
  assert.deepEqual(selection, { ids: ["claude-opus-4", "claude-sonnet-4", "anthropic/claude-sonnet-4-5"], defaultId: "claude-opus-4" });
  const again = view({ models: list, search: "sonnet", selection, client: "claude-desktop" });
  assert.equal(again.bulkLabel, "取消选择");
  assert.deepEqual(applyBulk(selection, again), { ids: ["claude-opus-4"], defaultId: "claude-opus-4" });
  const row = again.rows.find((r) => r.id === "claude-3-5-sonnet");
  assert.deepEqual([row.usable, row.disabled], [false, true]);
});

test("the picker's derived states", () => {
  const list = [{ id: "a", name: "Alpha" }, { id: "b", name: "b" }];
  const selection = { ids: ["a"], defaultId: "a" };
  const shown = view({ models: list, selection });
  assert.deepEqual(shown.rows.map((r) => [r.id, r.showId, r.checked, r.isDefault, r.disabled]), [
    ["a", true, true, true, false],
    ["b", false, false, false, false],
  ]);
  assert.equal(shown.heading, "可用模型");
  const busy = view({ models: list, selection, busy: "import" });
  assert.equal(busy.bulkDisabled, true);
  assert.ok(busy.rows.every((r) => r.disabled));
  const nothing = view({ models: list, search: "zzz" });
  assert.deepEqual([nothing.rows.length, nothing.bulkDisabled, nothing.heading], [0, true, "找到 0 个"]);
  const unusable = view({ models: listOf("gpt-4o"), client: "claude-desktop" });
  assert.equal(unusable.bulkDisabled, true);
  assert.equal(unusable.bulkLabel, "全选");
  assert.deepEqual(selectionSummary(emptySelection()), { count: "已选择 0 个模型", detail: "请至少勾选一个" });
  assert.deepEqual(selectionSummary(selection), { count: "已选择 1 个模型", detail: "默认：a" });
  assert.equal(models.interfaceNote("codex-desktop"), "模型列表来自当前密钥，实际调用需中转站支持 Responses 接口。");
  assert.equal(models.interfaceNote("claude-vscode"), "模型列表来自当前密钥，实际调用需中转站支持 Messages 接口。");
});
