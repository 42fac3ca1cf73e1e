// The restore dialog as data: which clients it offers, which one it picks
// after loading, and what it shows and allows in each state.
import { configurationName, configurationOf, configurations } from "./clients.js";

export const RESTORE_TEXT = Object.freeze({
  loadFailed: "暂时无法检查配置，请重试。",
  restoreFailed: "恢复未完成，请重新检查后重试。",
  callbackFailed: "配置已恢复，请重新打开应用刷新状态。",
});

export function openDialogState(wizardClient) {
  return {
    points: [],
    chosen: configurationOf(wizardClient),
    loading: true,
    restoring: false,
    error: "",
    confirm: false,
    outcome: null,
  };
}

function pointFor(points, clientId) {
  return points.find((point) => point?.client === clientId) ?? null;
}

function hasError(point) {
  return typeof point?.error === "string" && point.error !== "";
}

export function offeredClients(points) {
  return configurations().filter((row) => {
    const point = pointFor(points, row.client);
    return point !== null && (point.available === true || hasError(point));
  });
}

/** The client chosen after the points arrive. */
export function chooseAfterLoad(points, previous) {
  if (offeredClients(points).some((row) => row.client === previous)) return previous;
  const available = points.find((point) => point?.available === true);
  if (available) return available.client;
  const failing = points.find((point) => hasError(point));
  if (failing) return failing.client;
  return previous;
}

export function chosenPoint(state) {
  return pointFor(state.points, state.chosen);
}

export function isModified(state) {
  const files = chosenPoint(state)?.files;
  return Array.isArray(files) && files.some((file) => file?.modifiedSinceImport === true);
}

export function shownError(state) {
  if (state.error !== "") return state.error;
  const point = chosenPoint(state);
  return hasError(point) ? point.error : "";
}

/** Whether pressing "恢复" may call the backend now. */
export function canRestore(state) {
  const point = chosenPoint(state);
  if (state.restoring || state.loading) return false;
  if (point === null || point.available !== true || typeof point.reviewId !== "string" || point.reviewId === "") {
    return false;
  }
  return !(isModified(state) && !state.confirm);
}

/** A local date and time, "2025-03-04 09:05", from whole seconds since the epoch. */
export function importTime(seconds) {
  const at = new Date(seconds * 1000);
  const two = (n) => String(n).padStart(2, "0");
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** What the restore puts back: when the import ran, and each file with whether it was edited since. */
export function pointDetails(point) {
  const files = Array.isArray(point?.files) ? point.files : [];
  const at = Number.isInteger(point?.createdAt) && point.createdAt > 0 ? importTime(point.createdAt) : null;
  return {
    when: at === null ? "导入时间未知" : `${point.pending === true ? "未完成的导入" : "导入"}于 ${at}`,
    files: files.map((file) => ({
      label: typeof file?.label === "string" ? file.label : "",
      path: typeof file?.path === "string" ? file.path : "",
      state:
        (file?.modifiedSinceImport === true ? "导入后有改动" : "导入后未改动") +
        (file?.existedBefore === false ? "；导入前不存在，恢复时删除" : ""),
      modified: file?.modifiedSinceImport === true,
    })),
  };
}

/** Everything the dialog shows, derived from its state. */
export function restoreView(state, shell) {
  const offered = offeredClients(state.points);
  const point = chosenPoint(state);
  const error = shownError(state);
  const modified = isModified(state);
  let body;
  if (state.outcome !== null) {
    body = {
      kind: "outcome",
      heading: state.outcome.wasPending ? "已撤回未完成的导入" : "已恢复",
      line: state.outcome.wasPending
        ? "还可以继续恢复到最初导入前。"
        : `重新打开 ${configurationName(state.chosen)} 即可生效。`,
    };
  } else if (state.loading) {
    body = { kind: "loading" };
  } else if (offered.length > 0) {
    const available = point?.available === true;
    body = {
      kind: "choose",
      offered,
      selectDisabled: state.restoring,
      pendingHint: available && point.pending === true,
      showConfirm: available && modified,
      exitHint: available,
      point: available ? pointDetails(point) : null,
    };
  } else if (error === "") {
    body = { kind: "empty", text: shell ? "暂无可恢复的配置。" : "请在桌面应用中使用恢复功能。" };
  } else {
    body = { kind: "none" };
  }
  let buttons;
  if (state.outcome !== null) {
    buttons = { kind: "outcome", continue: state.outcome.wasPending === true, continueDisabled: state.restoring };
  } else if (!state.loading && offered.length === 0 && error === "") {
    buttons = { kind: "acknowledge" };
  } else {
    buttons = {
      kind: "restore",
      restoreDisabled:
        state.restoring ||
        state.loading ||
        point?.available !== true ||
        error !== "" ||
        (modified && !state.confirm),
    };
  }
  return {
    body,
    buttons,
    error,
    recheck: error !== "" && state.outcome === null,
    recheckDisabled: state.restoring || state.loading,
    closeDisabled: state.restoring,
  };
}
