// The setup wizard as data: the page state, its transitions (each returns a
// new state) and what the view derives from it.
import { configurationOf, edition, editions, familyOf, families, firstEditionOf } from "./clients.js";
import { emptySelection } from "./models.js";
import { BUILTIN_STATION, selectedStation, startingSelection, withSelected } from "./stations.js";

// The edition lookups belong to the wizard's interface too.
export { edition, editionsOf } from "./clients.js";

export const THEME_KEY = "zenvra-connect.theme";

export const STEPS = Object.freeze([
  { label: "中转站", title: "选择中转站" },
  { label: "客户端", title: "选择要导入的客户端" },
  { label: "API 密钥", title: "输入你的 API 密钥" },
  { label: "选择模型", title: "选择要导入的模型" },
]);

export const TEXT = Object.freeze({
  statusFailed: "无法读取客户端状态，请重新打开应用。",
  refreshFailed: "配置已导入，但状态刷新失败。请重新打开应用查看备份。",
  discoverFailed: "获取失败，请稍后重试。",
  importFailed: "导入失败，请稍后重试。",
  previewDiscover: "这是界面预览，请在桌面应用中获取模型并导入。",
  pendingAlert: "上次导入被中断，请先通过下方入口恢复配置。",
  previewFailed: "无法生成改动预览，请稍后重试。",
  discoverCancelled: "已取消获取模型。",
  noTarget: "请至少选择一个编辑器设置",
  noExtension: "未检测到 Claude Code 扩展",
});

/** The client step's fine print: which apps of the chosen product never read this machine's files. */
const LOCAL_ONLY_UNCHOSEN = "仅配置本机入口；网页版、手机端和云端任务不读取本机配置。";

/** The theme the user chose in the app, or else the system's preference. */
export function themeFromStored(value, systemDark = false) {
  if (value === "dark" || value === "light") return value;
  return systemDark ? "dark" : "light";
}

export function initialState({ stations, theme = "light" }) {
  return {
    theme,
    step: 0,
    reached: 0,
    stations: withSelected(stations, startingSelection(stations)),
    // None until the status names an installed client or the user picks one.
    client: null,
    apiKey: "",
    keyVisible: false,
    status: null,
    busy: null,
    // The settings files of the client's editors the user left out; every other one is written.
    untickedTargets: [],
    ...derivedFromChoices(),
  };
}

// What the discovery, the preview and the import add to the state; empty before them.
function derivedFromChoices() {
  return {
    discovery: null,
    selection: emptySelection(),
    search: "",
    message: "",
    preview: null,
    result: null,
    written: [],
    restored: false,
    check: null,
  };
}

/** Drops everything that was derived from the previous choices. */
export function reset(state) {
  return { ...state, ...derivedFromChoices() };
}

function clearKey(state) {
  return { ...state, apiKey: "", keyVisible: false };
}

export function goToStep(state, step) {
  return { ...state, step, reached: Math.max(state.reached, step), message: "", preview: null };
}

/** The status as it arrives; the first installed client is chosen for a user who has chosen none. */
export function statusArrived(state, status) {
  if (state.client !== null || !Array.isArray(status?.clients)) return { ...state, status };
  const installed = new Set(status.clients.filter((entry) => entry?.compatibility?.installed === true).map((entry) => entry.client));
  const detected = editions().find((each) => installed.has(each.id));
  return { ...state, status, client: detected?.id ?? null };
}

/**
 * The page moved to another machine, whose status is `status` (null: not read yet):
 * the wizard starts over there, the key included. The stations stay: they are the page's own.
 */
export function machineChanged(state, status) {
  const fresh = { ...clearKey(reset(state)), step: 0, reached: 0, client: null, status: null, untickedTargets: [] };
  return status === null ? fresh : statusArrived(fresh, status);
}

/** A new station list after choosing, saving or deleting a station. */
export function stationsChanged(state, stations) {
  return { ...clearKey(reset(state)), stations, reached: 0 };
}

export function chooseEdition(state, clientId) {
  if (clientId === state.client) return state;
  return { ...clearKey(reset(state)), client: clientId, reached: 1, untickedTargets: [] };
}

export function chooseFamily(state, familyId) {
  if (state.client !== null && familyOf(state.client) === familyId) return state;
  const family = families().find((each) => each.id === familyId);
  if (family === undefined) return state;
  return chooseEdition(state, family.firstEdition);
}

export function typeKey(state, apiKey) {
  return { ...reset(state), apiKey, reached: 2 };
}

export function discoverySucceeded(state, discovery) {
  return goToStep({ ...state, discovery }, 3);
}

/** The plan the backend will write, shown until the user confirms or goes back. */
export function previewShown(state, preview) {
  return { ...state, preview };
}

export function importSucceeded(state, result) {
  return { ...clearKey(state), result, written: writtenFiles(result, state.preview), preview: null, discovery: null };
}

// The files the import wrote, in its order, each named as the preview named it.
function writtenFiles(result, preview) {
  const shown = Array.isArray(preview?.files) ? preview.files : [];
  if (!Array.isArray(result?.files)) return shown;
  return result.files.map((path) => ({ path: String(path), label: shown.find((file) => file?.path === path)?.label ?? "" }));
}

export function configureAnother(state) {
  return {
    ...clearKey(reset(state)),
    step: 0,
    reached: 0,
    stations: withSelected(state.stations, startingSelection(state.stations)),
    untickedTargets: [],
  };
}

export function restoredClient(state, clientId) {
  return {
    ...clearKey(reset(state)),
    client: firstEditionOf(clientId),
    status: withoutPending(state.status, clientId),
    restored: true,
    step: 0,
    reached: 0,
    untickedTargets: [],
  };
}

// A restore always retires the interrupted import of the configuration it
// restored, so the status read before it would wrongly keep warning about one
// until a fresh status arrives, or for good when that refresh fails.
function withoutPending(status, clientId) {
  if (!Array.isArray(status?.clients)) return status;
  const restored = configurationOf(clientId);
  return {
    ...status,
    clients: status.clients.map((entry) => (configurationOf(entry?.client) === restored ? { ...entry, pending: false } : entry)),
  };
}

export function clientStatus(state) {
  return state.status?.clients?.find((entry) => entry.client === state.client) ?? null;
}

function blockedReason(state) {
  const blocked = clientStatus(state)?.compatibility?.blocked;
  return typeof blocked === "string" ? blocked : null;
}

// Where in its editor a settings file lies, as the user knows it.
const TARGET_PLACES = Object.freeze({ user: "用户设置", server: "远程服务器设置" });

function targetPlace(target) {
  if (target.scope === "profile") return typeof target.profile === "string" ? target.profile : String(target.name);
  return TARGET_PLACES[target.scope] ?? "";
}

/**
 * The settings files the current client may write (the editors of the VS Code
 * family have several), as the client step lists them: a file the backend
 * cannot write is never ticked and cannot be.
 */
export function targetRows(state) {
  const targets = clientStatus(state)?.targets;
  if (!Array.isArray(targets)) return [];
  return targets
    .filter((target) => typeof target?.name === "string")
    .map((target) => {
      const problem = typeof target.problem === "string" && target.problem !== "" ? target.problem : null;
      return {
        name: target.name,
        editor: String(target.editor ?? ""),
        place: targetPlace(target),
        flatpak: target.flatpak === true,
        path: String(target.path ?? ""),
        problem,
        noExtension: target.extensionInstalled === false,
        ticked: problem === null && !state.untickedTargets.includes(target.name),
        disabled: problem !== null,
      };
    });
}

export function toggleTarget(state, name, ticked) {
  const others = state.untickedTargets.filter((each) => each !== name);
  return { ...state, untickedTargets: ticked ? others : [...others, name] };
}

/** The targets to name in the import: none while every writable one is ticked, so the backend's default holds. */
export function chosenTargets(state) {
  const writable = targetRows(state).filter((row) => !row.disabled);
  const ticked = writable.filter((row) => row.ticked);
  return ticked.length === writable.length ? null : ticked.map((row) => row.name);
}

/** The client has settings files to choose from and the user chose none of them. */
export function noTargetChosen(state) {
  const rows = targetRows(state);
  return rows.length > 0 && rows.every((row) => !row.ticked);
}

/** What the preview of the import sends: the discovery, the models and, when the user narrowed them, the targets. */
export function importInput(state) {
  const input = {
    discoveryId: state.discovery.discoveryId,
    selectedModels: [...state.selection.ids],
    defaultModel: state.selection.defaultId,
  };
  const targets = chosenTargets(state);
  return targets === null ? input : { ...input, targets };
}

export function isPending(state) {
  return clientStatus(state)?.pending === true;
}

export function stepperItems(state) {
  const showingResult = state.result !== null;
  return STEPS.map((step, index) => ({
    index,
    label: step.label,
    done: index < state.step || showingResult,
    current: index === state.step && !showingResult,
    disabled:
      state.busy !== null ||
      showingResult ||
      index > state.reached ||
      (index >= 2 && state.client === null) ||
      (index === 3 && state.discovery === null),
  }));
}

export function cardHeading(state) {
  const number = state.step + 1;
  const lines = [
    BUILTIN_STATION === null ? "选择你的中转站，或添加一个新的中转站。" : "默认使用 Zenvra，也可以选择其他中转站。",
    "先选择产品，再选择你实际使用的入口。",
    `使用 ${selectedStation(state.stations)?.name ?? "中转站"} 的密钥，获取你可以选择的模型。`,
    "勾选需要的模型，并指定一个默认模型。",
  ];
  return { tag: `第 ${number} 步，共 ${STEPS.length} 步`, title: STEPS[state.step].title, line: lines[state.step] };
}

export function bannerText(state, shell) {
  if (!shell) return "界面预览 · 获取模型和导入需使用桌面版";
  return state.status?.sandbox === true ? "测试模式 · 使用独立配置目录" : null;
}

/** The detection line of the client step: { text, found }. */
export function detectionLine(state, shell) {
  if (!shell) return { text: "桌面应用会自动检测安装情况", found: false };
  if (state.client === null) {
    return { text: state.status === null ? "正在检查客户端…" : "未检测到已安装的客户端，请选择你使用的产品", found: false };
  }
  const entry = clientStatus(state);
  if (entry === null) return { text: "正在检查客户端…", found: false };
  const compatibility = entry.compatibility ?? {};
  if (compatibility.installed === true) {
    const version = typeof compatibility.version === "string" && compatibility.version !== "" ? ` ${compatibility.version}` : "";
    return { text: `已检测到 ${edition(state.client).name}${version}`, found: true };
  }
  return { text: "未在常用位置检测到，可先保存配置", found: false };
}

/** What the client step says while it has no clients to offer: the list comes from the desktop app. */
export function clientListPending(shell) {
  return shell ? "正在读取客户端列表…" : "界面预览不含客户端列表，请在桌面应用中选择客户端。";
}

export function localOnlyNote(state) {
  const family = families().find((each) => each.id === familyOf(state.client));
  return family?.localOnly ?? LOCAL_ONLY_UNCHOSEN;
}

export function clientNotes(state) {
  const warnings = clientStatus(state)?.compatibility?.warnings;
  return { blocked: blockedReason(state), warnings: Array.isArray(warnings) ? warnings : [] };
}

/** Enabled and disabled states of the action bar and the header. */
export function controls(state) {
  const busy = state.busy !== null;
  return {
    backDisabled: busy,
    nextDisabled:
      busy ||
      (state.step === 0 && selectedStation(state.stations) === null) ||
      (state.step === 1 && (state.client === null || blockedReason(state) !== null)),
    discoverDisabled: busy || state.apiKey.trim() === "",
    importDisabled:
      busy ||
      state.discovery === null ||
      state.selection.ids.length === 0 ||
      isPending(state) ||
      blockedReason(state) !== null ||
      noTargetChosen(state),
    restoreDisabled: busy,
    inputsDisabled: busy,
    configureAnotherDisabled: busy,
    confirmDisabled: busy || isPending(state) || blockedReason(state) !== null,
    previewBackDisabled: busy,
  };
}

export function canDiscover(state) {
  return state.busy === null && state.apiKey.trim() !== "";
}

export function canImport(state) {
  return state.busy === null && state.discovery !== null && state.selection.ids.length > 0 && !noTargetChosen(state);
}

export function canConfirm(state) {
  return state.busy === null && typeof state.preview?.previewId === "string";
}

/** The feedback area under the card, in display order. */
export function feedbackItems(state) {
  const items = [];
  if (isPending(state)) items.push({ kind: "pending", text: TEXT.pendingAlert });
  if (state.message !== "") items.push({ kind: "message", text: state.message });
  if (state.restored) items.push({ kind: "restored", text: `已恢复 ${edition(state.client).name} 导入前的配置。` });
  return items;
}

export function strip(state) {
  const entry = clientStatus(state);
  return {
    text: "导入前自动备份原配置",
    restoreLabel: entry?.hasBackup === true ? `恢复 ${edition(state.client).name} 配置` : null,
  };
}

/** The rejection text of a command, or the page's own wording when it carries none. */
export function failureText(reason, fallback) {
  return typeof reason === "string" && reason !== "" ? reason : fallback;
}
