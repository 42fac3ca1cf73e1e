// The model picker's rules: selection, compatibility with the client and the
// search filter. Pure functions over plain data.

import { families, familyOf } from "./clients.js";

export const SELECTION_LIMIT = 200;

// The Claude desktop app's gateway accepts only Claude model ids of the
// current families; an opening bracket marks a variant it cannot route.
const DESKTOP_COMPATIBLE = /^(anthropic\/)?claude-(sonnet|opus|haiku|fable)-[^\[]+$/i;

export function emptySelection() {
  return { ids: [], defaultId: "" };
}

/** Applied after every change: first occurrences, at most 200, the default kept when still selected. */
export function normalizeSelection(previous, ids) {
  const unique = [...new Set(ids)].slice(0, SELECTION_LIMIT);
  const defaultId = unique.includes(previous.defaultId) ? previous.defaultId : (unique[0] ?? "");
  return { ids: unique, defaultId };
}

export function isUsable(client, modelId) {
  return client !== "claude-desktop" || DESKTOP_COMPATIBLE.test(modelId);
}

export function filterModels(models, search) {
  const needle = search.trim().toLowerCase();
  return models.filter((model) => `${model.id} ${model.name}`.toLowerCase().includes(needle));
}

export function toggleModel(selection, id, checked) {
  const ids = checked ? [...selection.ids, id] : selection.ids.filter((each) => each !== id);
  return normalizeSelection(selection, ids);
}

export function setDefaultModel(selection, id) {
  return selection.ids.includes(id) ? { ...selection, defaultId: id } : selection;
}

/** Everything the picker shows that follows from the models, the filter and the selection. */
export function pickerView({ models, search, selection, client, busy }) {
  const shown = filterModels(models, search);
  const usableShown = shown.filter((model) => isUsable(client, model.id));
  const selected = new Set(selection.ids);
  const allUsableSelected = usableShown.length > 0 && usableShown.every((model) => selected.has(model.id));
  const searching = search !== "";
  const full = selection.ids.length >= SELECTION_LIMIT;
  return {
    total: models.length,
    heading: searching ? `找到 ${shown.length} 个` : "可用模型",
    bulkLabel: allUsableSelected ? "取消选择" : searching ? "选择搜索结果" : "全选",
    bulkRemoves: allUsableSelected,
    bulkDisabled: Boolean(busy) || usableShown.length === 0,
    rows: shown.map((model) => {
      const usable = isUsable(client, model.id);
      const checked = selected.has(model.id);
      return {
        id: model.id,
        name: model.name,
        showId: model.name !== model.id,
        usable,
        checked,
        disabled: !usable || Boolean(busy) || (!checked && full),
        isDefault: checked && selection.defaultId === model.id,
      };
    }),
    usableShownIds: usableShown.map((model) => model.id),
    full,
  };
}

/** The bulk button: removes the usable shown models when all are selected, otherwise appends them. */
export function applyBulk(selection, view) {
  if (view.bulkRemoves) {
    const remove = new Set(view.usableShownIds);
    return normalizeSelection(selection, selection.ids.filter((id) => !remove.has(id)));
  }
  return normalizeSelection(selection, [...selection.ids, ...view.usableShownIds]);
}

export function selectionSummary(selection) {
  const count = `已选择 ${selection.ids.length} 个模型${selection.ids.length >= SELECTION_LIMIT ? "（已达上限）" : ""}`;
  const detail = selection.ids.length === 0 ? "请至少勾选一个" : `默认：${selection.defaultId}`;
  return { count, detail };
}

export function interfaceNote(client) {
  const api = families().find((each) => each.id === familyOf(client))?.api ?? "Messages";
  return `模型列表来自当前密钥，实际调用需中转站支持 ${api} 接口。`;
}
