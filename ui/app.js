// The page: one state, one render function, and the calls to the backend.
import { VERSION } from "./build-config.js";
import { h, patch } from "./dom.js";
import { createFocusPlan, focusElement, keepFocusInDialog } from "./focus.js";
import { inShell, invoke } from "./bridge.js";
import * as C from "./check-state.js";
import { FAMILIES, familyOf } from "./clients.js";
import * as I from "./icons.js";
import * as M from "./models.js";
import * as R from "./restore-state.js";
import * as S from "./stations.js";
import * as W from "./wizard-state.js";

const root = document.getElementById("app");
const shell = detectShell();

function detectShell() {
  try {
    return inShell() === true;
  } catch {
    return false;
  }
}

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readTheme() {
  try {
    return W.themeFromStored(storage()?.getItem(W.THEME_KEY) ?? null);
  } catch {
    return "light";
  }
}

function writeTheme(theme) {
  try {
    storage()?.setItem(W.THEME_KEY, theme);
  } catch {
    // The theme then lasts for this session only.
  }
}

let state = W.initialState({ stations: S.readStations(storage()), theme: readTheme() });
// The open dialog: { kind: "station" | "about" | "restore", opener, ...its own state }, or null.
let dialog = null;
const focusPlan = createFocusPlan();

// ---------------------------------------------------------------- updates

function setState(next) {
  const moved = next.step !== state.step || (next.result === null) !== (state.result === null);
  const freshMessage = next.message !== "" && next.message !== state.message;
  state = next;
  focusPlan.stateChanged({ moved, freshMessage, dialogOpen: dialog !== null });
  render();
}

function setDialog(next) {
  dialog = next;
  render();
}

function updateDialog(kind, changes) {
  if (dialog === null || dialog.kind !== kind) return;
  setDialog({ ...dialog, ...changes });
}

function beginBusy(next) {
  focusPlan.busyStarted();
  setState(next);
}

function endBusy(next) {
  setState(next);
  focusPlan.busyEnded({ dialogOpen: dialog !== null });
}

function persistStations(list) {
  const saved = S.writeStations(list, storage());
  const next = W.stationsChanged(state, list);
  setState(saved ? next : { ...next, message: S.MESSAGES.notPersisted });
}

// ---------------------------------------------------------------- actions

function goTo(step) {
  setState(W.goToStep(state, step));
}

function chooseStation(id) {
  if (id === state.stations.selected || state.busy !== null) return;
  persistStations(S.withSelected(state.stations, id));
}

function toggleTheme() {
  const theme = state.theme === "dark" ? "light" : "dark";
  writeTheme(theme);
  setState({ ...state, theme });
}

async function loadStatus() {
  if (!shell) return;
  try {
    const status = await invoke("app_status");
    setState({ ...state, status });
  } catch {
    setState({ ...state, message: W.TEXT.statusFailed });
  }
}

// The connection check runs beside the wizard without making it busy. The
// backend takes one operation at a time, so a discovery, an import or a
// restore started meanwhile waits here for the check instead of being refused.
let checkInFlight = null;

async function untilCheckEnds() {
  await checkInFlight;
}

async function checkConnection() {
  const model = state.selection.defaultId;
  if (state.busy !== null || state.discovery === null || model === "" || state.check?.running === true) return;
  if (!shell) {
    setState({ ...state, check: C.checkFailed(C.checkStarted(model), C.CHECK_TEXT.preview) });
    return;
  }
  const started = C.checkStarted(model);
  const discoveryId = state.discovery.discoveryId;
  setState({ ...state, check: started });
  const call = invoke("check_model", { discoveryId, model });
  checkInFlight = call.then(
    () => undefined,
    () => undefined,
  );
  let finished;
  try {
    finished = C.checkAnswered(started, await call);
  } catch (reason) {
    finished = C.checkFailed(started, reason);
  }
  checkInFlight = null;
  // A new discovery or a reset meanwhile made this outcome meaningless.
  if (state.check !== started) return;
  setState({ ...state, check: finished });
}

async function discover() {
  if (!W.canDiscover(state)) return;
  const reset = W.reset(state);
  if (!shell) {
    setState({ ...reset, message: W.TEXT.previewDiscover });
    return;
  }
  beginBusy({ ...reset, busy: "discover" });
  await untilCheckEnds();
  const input = {
    client: state.client,
    baseUrl: S.selectedStation(state.stations).baseUrl,
    apiKey: state.apiKey.trim(),
  };
  try {
    const discovery = await invoke("discover_models", { input });
    if (!Array.isArray(discovery?.models)) throw null;
    endBusy(W.discoverySucceeded({ ...state, busy: null }, discovery));
  } catch (reason) {
    endBusy({ ...state, busy: null, message: W.failureText(reason, W.TEXT.discoverFailed) });
  }
}

async function importSelection() {
  if (!W.canImport(state)) return;
  beginBusy({ ...state, busy: "import", message: "" });
  await untilCheckEnds();
  const input = {
    discoveryId: state.discovery.discoveryId,
    selectedModels: [...state.selection.ids],
    defaultModel: state.selection.defaultId,
  };
  let result;
  try {
    result = await invoke("import_config", { input });
  } catch (reason) {
    endBusy({ ...state, busy: null, message: W.failureText(reason, W.TEXT.importFailed) });
    return;
  }
  setState(W.importSucceeded(state, result));
  try {
    const status = await invoke("app_status");
    endBusy({ ...state, status, busy: null });
  } catch {
    endBusy({ ...state, busy: null, message: W.TEXT.refreshFailed });
  }
}

function changeSelection(selection) {
  setState({ ...state, selection });
}

function configureAnother() {
  if (state.busy !== null) return;
  setState(W.configureAnother(state));
}

// ---------------------------------------------------------------- dialogs

function openDialog(next, initialFocus) {
  focusPlan.dialogOpened(initialFocus);
  setDialog(next);
}

function closeDialog() {
  if (dialog === null || (dialog.kind === "restore" && dialog.restoring)) return;
  focusPlan.dialogClosed(dialog.opener);
  setDialog(null);
}

function openStationDialog(station, opener) {
  openDialog(
    {
      kind: "station",
      opener,
      editingId: station?.id ?? null,
      name: station?.name ?? "",
      baseUrl: station?.baseUrl ?? "",
      error: "",
    },
    focusElement("station-name"),
  );
}

function submitStation() {
  if (dialog?.kind !== "station") return;
  const { editingId, name, baseUrl } = dialog;
  try {
    const checked = S.validateStationForm(state.stations, { name, baseUrl }, editingId);
    if (!checked.ok) {
      updateDialog("station", { error: checked.error });
      return;
    }
    const id = editingId ?? S.newCustomId();
    const list = S.saveStation(state.stations, { id, name: checked.name, baseUrl: checked.baseUrl }, editingId);
    closeDialog();
    persistStations(list);
  } catch {
    updateDialog("station", { error: S.MESSAGES.unexpected });
  }
}

function deleteEditedStation() {
  if (dialog?.kind !== "station" || dialog.editingId === null) return;
  const list = S.deleteStation(state.stations, dialog.editingId);
  closeDialog();
  persistStations(list);
}

function openAbout(opener) {
  openDialog({ kind: "about", opener }, focusElement("about-ok"));
}

function openRestore(opener) {
  openDialog({ kind: "restore", opener, ...R.openDialogState(state.client) }, focusElement("restore-panel"));
  loadRestorePoints();
}

async function loadRestorePoints() {
  if (dialog?.kind !== "restore") return;
  const opened = dialog;
  const token = {};
  setDialog({ ...dialog, loading: true, error: "", confirm: false, token });
  let changes;
  if (!shell) {
    changes = { points: [], chosen: R.chooseAfterLoad([], opened.chosen) };
  } else {
    try {
      const answer = await invoke("restore_points");
      const points = Array.isArray(answer) ? answer : [];
      changes = { points, chosen: R.chooseAfterLoad(points, dialog?.chosen ?? opened.chosen) };
    } catch (reason) {
      changes = { error: W.failureText(reason, R.RESTORE_TEXT.loadFailed) };
    }
  }
  if (dialog?.token !== token) return;
  updateDialog("restore", { ...changes, loading: false });
}

async function restoreChosen() {
  if (dialog?.kind !== "restore" || !R.canRestore(dialog)) return;
  const point = R.chosenPoint(dialog);
  updateDialog("restore", { restoring: true, error: "" });
  const args = { client: dialog.chosen, reviewId: point.reviewId, overwriteModified: dialog.confirm };
  let answer;
  try {
    await untilCheckEnds();
    answer = await invoke("restore_config", args);
  } catch (reason) {
    updateDialog("restore", { restoring: false, error: W.failureText(reason, R.RESTORE_TEXT.restoreFailed) });
    return;
  }
  const outcome = { client: answer?.client ?? args.client, wasPending: answer?.wasPending === true };
  updateDialog("restore", { outcome });
  // The dialog stays restoring, and so cannot close, until the wizard's status
  // refresh has settled: its failure message must reach the user.
  let error = "";
  try {
    await restoredIntoWizard(outcome.client);
  } catch {
    error = R.RESTORE_TEXT.callbackFailed;
    // The wizard keeps it too: its status stays the one read before the restore.
    setState({ ...state, message: error });
  }
  updateDialog("restore", { restoring: false, error });
}

async function restoredIntoWizard(client) {
  setState(W.restoredClient(state, client));
  if (!shell) return;
  const status = await invoke("app_status");
  setState({ ...state, status });
}

function continueRestoring() {
  if (dialog?.kind !== "restore" || dialog.restoring) return;
  updateDialog("restore", { outcome: null });
  loadRestorePoints();
}

function onDocumentKeydown(event) {
  if (dialog === null) return;
  if (event.key === "Escape") {
    event.preventDefault();
    closeDialog();
  } else if (event.key === "Tab") {
    keepFocusInDialog(event);
  }
}

// ---------------------------------------------------------------- views

function button(props, ...children) {
  return h("button", { type: "button", ...props }, ...children);
}

function headerView(controls) {
  const dark = state.theme === "dark";
  return h(
    "header",
    { class: "top" },
    h(
      "div",
      { class: "brand" },
      h("img", { class: "brand-logo", src: "/zenvra.svg", alt: "", width: "30", height: "30" }),
      h("span", { class: "brand-name" }, "Zenvra"),
      h("span", { class: "brand-sub" }, "Zizadaz"),
    ),
    h(
      "div",
      { class: "top-actions" },
      button(
        { class: "btn btn-ghost btn-sm", disabled: controls.restoreDisabled, onClick: (e) => openRestore(e.currentTarget) },
        I.undo({ size: 16 }),
        h("span", null, "恢复原配置"),
      ),
      button(
        {
          class: "btn btn-icon",
          "aria-label": dark ? "切换浅色外观" : "切换深色外观",
          title: dark ? "浅色外观" : "深色外观",
          onClick: toggleTheme,
        },
        dark ? I.sun() : I.moon(),
      ),
    ),
  );
}

function introView() {
  const banner = W.bannerText(state, shell);
  return h(
    "section",
    { class: "intro" },
    h("div", { class: "intro-head" }, h("h1", { class: "intro-title" }, "连接你的 AI 工具"), h("span", { class: "tag" }, "本地配置")),
    h("p", { class: "intro-line" }, "从密钥到模型，按你的选择配置。"),
    banner && h("p", { class: "banner", key: "banner" }, I.info({ size: 16 }), h("span", null, banner)),
  );
}

function stepperView() {
  return h(
    "nav",
    { class: "stepper", "aria-label": "配置步骤" },
    h(
      "ol",
      { class: "steps" },
      W.stepperItems(state).map((item) =>
        h(
          "li",
          { key: `step-${item.index}`, class: `step${item.done ? " is-done" : ""}${item.current ? " is-current" : ""}` },
          button(
            {
              class: "step-button",
              disabled: item.disabled,
              "aria-current": item.current ? "step" : null,
              onClick: () => goTo(item.index),
            },
            h("span", { class: "step-mark", "aria-hidden": "true" }, item.done ? I.check({ size: 14 }) : String(item.index + 1)),
            h("span", { class: "step-label" }, item.label),
          ),
        ),
      ),
    ),
  );
}

function cardHeadView() {
  const heading = W.cardHeading(state);
  return h(
    "div",
    { class: "card-head", key: "head" },
    h("span", { class: "step-tag" }, heading.tag),
    h("h2", { id: "card-title", class: "card-title", tabindex: "-1" }, heading.title),
    h("p", { class: "card-line" }, heading.line),
  );
}

function stationEmblem(station, size = 36) {
  return station.builtin
    ? h("span", { class: "emblem emblem-logo" }, h("img", { src: "/zenvra.svg", alt: "", width: String(size), height: String(size) }))
    : h("span", { class: "emblem emblem-globe" }, I.globe({ size: Math.round(size * 0.55) }));
}

function stationStepView(controls) {
  const busy = controls.inputsDisabled;
  return h(
    "div",
    { class: "step-body", key: "step-0" },
    h(
      "fieldset",
      { class: "stations", disabled: busy },
      h("legend", { class: "sr-only" }, "选择中转站（单选）"),
      S.allStations(state.stations).map((station) => {
        const selected = station.id === state.stations.selected;
        return h(
          "div",
          { key: station.id, class: `station${selected ? " is-selected" : ""}` },
          h(
            "label",
            { class: "station-option" },
            h("input", {
              type: "radio",
              class: "radio",
              name: "station",
              value: station.id,
              checked: selected,
              onChange: () => chooseStation(station.id),
            }),
            stationEmblem(station),
            h(
              "span",
              { class: "station-text" },
              h(
                "span",
                { class: "station-name" },
                h("span", { class: "station-name-text" }, station.name),
                station.builtin && h("span", { class: "badge" }, "默认"),
              ),
              h("span", { class: "station-address" }, S.displayAddress(station)),
            ),
          ),
          !station.builtin &&
            button(
              {
                class: "btn btn-icon btn-sm station-edit",
                "aria-label": `编辑 ${station.name}`,
                title: "编辑",
                onClick: (e) => openStationDialog(station, e.currentTarget),
              },
              I.pencil({ size: 16 }),
            ),
        );
      }),
    ),
    button(
      { class: "add-station", disabled: busy, onClick: (e) => openStationDialog(null, e.currentTarget) },
      h("span", { class: "add-icon" }, I.plus({ size: 18 })),
      h("span", { class: "add-text" }, h("span", { class: "add-title" }, "添加其他中转站"), h("span", { class: "add-sub" }, "填写名称和 API 地址")),
    ),
  );
}

function clientStepView(controls) {
  const busy = controls.inputsDisabled;
  const family = familyOf(state.client);
  const detection = W.detectionLine(state, shell);
  const notes = W.clientNotes(state);
  return h(
    "div",
    { class: "step-body", key: "step-1" },
    h(
      "fieldset",
      { class: "group", disabled: busy },
      h("legend", { class: "group-title" }, "选择客户端"),
      h(
        "div",
        { class: "products" },
        FAMILIES.map((each) => {
          const selected = each.id === family;
          return h(
            "label",
            { key: each.id, class: `product${selected ? " is-selected" : ""}` },
            h("input", {
              type: "radio",
              class: "sr-radio",
              name: "family",
              value: each.id,
              checked: selected,
              onChange: () => setState(W.chooseFamily(state, each.id)),
            }),
            h("span", { class: `product-mark mark-${each.id}` }, I.familyMark(each.id, { size: 22 })),
            h(
              "span",
              { class: "product-text" },
              h("span", { class: "product-name" }, each.name, h("span", { class: "product-maker" }, each.maker)),
              h("span", { class: "product-hint" }, each.hint),
            ),
            h("span", { class: "product-check", "aria-hidden": "true" }, I.check({ size: 14 })),
          );
        }),
      ),
    ),
    h(
      "fieldset",
      { class: "group", disabled: busy },
      h("legend", { class: "group-title" }, "你使用哪个入口？"),
      h(
        "div",
        { class: "editions" },
        W.editionsOf(family).map((each) => {
          const selected = each.id === state.client;
          return h(
            "label",
            { key: each.id, class: `edition${selected ? " is-selected" : ""}` },
            h("input", {
              type: "radio",
              class: "radio",
              name: "edition",
              value: each.id,
              checked: selected,
              onChange: () => setState(W.chooseEdition(state, each.id)),
            }),
            h("span", { class: "edition-mark" }, I.editionMark(each.id, { size: 18 })),
            h("span", { class: "edition-text" }, h("span", { class: "edition-label" }, each.label), h("span", { class: "edition-hint" }, each.hint)),
          );
        }),
      ),
    ),
    h(
      "p",
      { class: `detect${detection.found ? " is-found" : ""}`, role: "status" },
      h("span", { class: "dot", "aria-hidden": "true" }),
      h("span", null, detection.text),
    ),
    notes.blocked && h("div", { class: "note note-danger", key: "blocked" }, I.alert({ size: 18 }), h("p", null, notes.blocked)),
    notes.warnings.length > 0 &&
      h(
        "details",
        { class: "details", key: "warnings" },
        h("summary", null, I.chevron({ size: 14, className: "details-chevron" }), "查看兼容性说明"),
        h("ul", { class: "details-list" }, notes.warnings.map((text) => h("li", null, text))),
      ),
    h("p", { class: "fine-print" }, I.info({ size: 14 }), h("span", null, "仅配置本机入口；Claude 网页版、手机端和云端任务不读取本机配置。")),
  );
}

function keyStepView(controls) {
  const busy = controls.inputsDisabled;
  const station = S.selectedStation(state.stations);
  const current = W.edition(state.client);
  return h(
    "form",
    {
      id: "key-form",
      class: "step-body",
      key: "step-2",
      novalidate: true,
      onSubmit: (event) => {
        event.preventDefault();
        discover();
      },
    },
    h(
      "div",
      { class: "route", "aria-label": `${station.name} → ${current.name}` },
      h("span", { class: "route-end" }, stationEmblem(station, 28), h("span", { class: "route-name" }, station.name)),
      h("span", { class: "route-arrow", "aria-hidden": "true" }, I.arrowRight({ size: 16 })),
      h(
        "span",
        { class: "route-end" },
        h("span", { class: `emblem emblem-client mark-${current.family}` }, I.familyMark(current.family, { size: 16 })),
        h("span", { class: "route-name" }, current.name),
      ),
    ),
    h(
      "div",
      { class: "field" },
      h("label", { class: "field-label", for: "api-key" }, "API Key"),
      h(
        "div",
        { class: "input-group" },
        h("span", { class: "input-icon", "aria-hidden": "true" }, I.key({ size: 16 })),
        h("input", {
          id: "api-key",
          class: "input input-key mono",
          type: state.keyVisible ? "text" : "password",
          placeholder: "粘贴你的 API 密钥",
          maxlength: "4096",
          autocomplete: "off",
          spellcheck: "false",
          autocapitalize: "off",
          autocorrect: "off",
          "aria-describedby": "api-key-hint",
          value: state.apiKey,
          disabled: busy,
          onInput: (event) => setState(W.typeKey(state, event.target.value)),
        }),
        button(
          {
            class: "btn btn-icon input-addon",
            "aria-label": state.keyVisible ? "隐藏密钥" : "显示密钥",
            title: state.keyVisible ? "隐藏密钥" : "显示密钥",
            disabled: busy,
            onClick: () => setState({ ...state, keyVisible: !state.keyVisible }),
          },
          state.keyVisible ? I.eyeOff({ size: 18 }) : I.eye({ size: 18 }),
        ),
      ),
      h(
        "p",
        { class: "field-hint", id: "api-key-hint" },
        I.shield({ size: 14 }),
        h("span", null, "密钥仅发送至 ", h("span", { class: "mono address" }, S.displayAddress(station))),
      ),
    ),
    h(
      "div",
      { class: "next-note" },
      h("span", { class: "next-label" }, "下一步"),
      h("p", { class: "next-lines" }, h("span", null, "读取当前密钥的模型列表，"), h("span", null, "由你决定导入哪些模型。")),
    ),
  );
}

function modelStepView(controls) {
  const busy = state.busy !== null;
  const models = state.discovery?.models ?? [];
  const view = M.pickerView({ models, search: state.search, selection: state.selection, client: state.client, busy });
  const summary = M.selectionSummary(state.selection);
  return h(
    "div",
    { class: "step-body picker", key: "step-3" },
    h(
      "div",
      { class: "picker-tools" },
      h(
        "div",
        { class: "search" },
        h("label", { class: "sr-only", for: "model-search" }, "搜索模型"),
        h("span", { class: "input-icon", "aria-hidden": "true" }, I.search({ size: 16 })),
        h("input", {
          id: "model-search",
          class: "input",
          type: "search",
          placeholder: "搜索模型名称…",
          autocomplete: "off",
          spellcheck: "false",
          value: state.search,
          disabled: controls.inputsDisabled,
          onInput: (event) => setState({ ...state, search: event.target.value }),
        }),
      ),
      h("span", { class: "picker-count" }, `${view.total} 个模型`),
    ),
    h(
      "div",
      { class: "picker-head" },
      h("h3", { class: "picker-heading" }, view.heading),
      button(
        { class: "btn btn-ghost btn-sm", disabled: view.bulkDisabled, onClick: () => changeSelection(M.applyBulk(state.selection, view)) },
        view.bulkLabel,
      ),
    ),
    h(
      "div",
      { class: "model-list", role: "group", "aria-label": "勾选要导入的模型" },
      view.rows.length === 0
        ? h(
            "div",
            { class: "empty", key: "empty" },
            I.search({ size: 22 }),
            h("p", null, "没有找到匹配的模型"),
            button(
              { class: "btn btn-secondary btn-sm", disabled: controls.inputsDisabled, onClick: () => setState({ ...state, search: "" }) },
              "清空搜索",
            ),
          )
        : view.rows.map((row) =>
            h(
              "div",
              {
                key: `model:${row.id}`,
                class: `model${row.checked ? " is-checked" : ""}${row.usable ? "" : " is-unusable"}`,
              },
              h(
                "label",
                { class: "model-main" },
                h("input", {
                  type: "checkbox",
                  class: "checkbox",
                  "aria-label": `导入 ${row.id}`,
                  checked: row.checked,
                  disabled: row.disabled,
                  onChange: (event) => changeSelection(M.toggleModel(state.selection, row.id, event.target.checked)),
                }),
                h(
                  "span",
                  { class: "model-text" },
                  h("span", { class: "model-name" }, row.name),
                  row.showId && h("span", { class: "model-id mono" }, row.id),
                ),
              ),
              !row.usable && h("span", { class: "tag tag-warn" }, "不兼容桌面版"),
              row.checked &&
                button(
                  {
                    class: `default-button${row.isDefault ? " is-default" : ""}`,
                    "aria-label": `将 ${row.id} 设为默认模型`,
                    "aria-pressed": row.isDefault ? "true" : "false",
                    disabled: busy,
                    onClick: () => changeSelection(M.setDefaultModel(state.selection, row.id)),
                  },
                  row.isDefault ? [I.star({ size: 13 }), h("span", null, "默认模型")] : h("span", null, "设为默认"),
                ),
            ),
          ),
    ),
    h(
      "p",
      { class: "summary", "aria-live": "polite" },
      h("span", { class: "summary-count" }, summary.count),
      h("span", { class: "summary-detail" }, summary.detail),
    ),
    checkRowView(),
    h("p", { class: "fine-print" }, I.info({ size: 14 }), h("span", null, M.interfaceNote(state.client))),
  );
}

function checkRowView() {
  const view = C.checkView({ check: state.check, defaultId: state.selection.defaultId, busy: state.busy });
  return h(
    "div",
    { class: "check", key: "check" },
    h(
      "div",
      { class: "check-head" },
      button(
        { class: "btn btn-secondary btn-sm", disabled: view.disabled, "aria-describedby": "check-note", onClick: checkConnection },
        view.running ? [I.spinner(), h("span", null, view.label)] : h("span", null, view.label),
      ),
      h(
        "p",
        { class: "check-note", id: "check-note" },
        view.subject && h("span", { class: "check-subject mono", key: "subject" }, view.subject),
        h("span", { key: "cost" }, view.note),
      ),
    ),
    h(
      "div",
      { class: "check-outcome", role: "status" },
      view.outcome &&
        h(
          "p",
          { class: `check-result check-${view.outcome.kind}`, key: view.outcome.kind },
          view.outcome.kind === "ok" ? I.check({ size: 16 }) : I.alert({ size: 16 }),
          h("span", null, view.outcome.text),
        ),
    ),
  );
}

function actionBarView(controls) {
  const step = state.step;
  const current = W.edition(state.client);
  return h(
    "div",
    { class: "actions", key: "actions" },
    step === 0
      ? h("p", { class: "actions-hint", key: "hint" }, "每次连接只使用一个中转站")
      : button(
          { key: "back", class: "btn btn-secondary", disabled: controls.backDisabled, onClick: () => goTo(step - 1) },
          I.arrowLeft({ size: 16 }),
          h("span", null, "上一步"),
        ),
    step <= 1 &&
      button(
        { key: "next", class: "btn btn-primary", disabled: controls.nextDisabled, onClick: () => goTo(step + 1) },
        h("span", null, "下一步"),
        I.arrowRight({ size: 16 }),
      ),
    step === 2 &&
      h(
        "button",
        { key: "discover", type: "submit", form: "key-form", class: "btn btn-primary", disabled: controls.discoverDisabled },
        state.busy === "discover" ? [I.spinner(), h("span", null, "正在获取模型…")] : h("span", null, "获取可用模型"),
      ),
    step === 3 &&
      button(
        { key: "import", class: "btn btn-primary", disabled: controls.importDisabled, onClick: importSelection },
        state.busy === "import" ? [I.spinner(), h("span", null, "正在导入…")] : h("span", null, `导入 ${current.name}`),
      ),
  );
}

function resultView(controls) {
  const result = state.result;
  const current = W.edition(state.client);
  const selected = Array.isArray(result.selectedModels) ? result.selectedModels : [];
  const nextSteps = Array.isArray(result.nextSteps) ? result.nextSteps : [];
  const warnings = Array.isArray(result.warnings) ? result.warnings : [];
  const item = (label, value, mono = false) =>
    h("div", { class: "summary-item" }, h("dt", null, label), h("dd", { class: mono ? "mono" : null, title: value }, value));
  return [
    h(
      "div",
      { class: "result-head", key: "result-head" },
      h("span", { class: "result-check", "aria-hidden": "true" }, I.check({ size: 26 })),
      h("h2", { id: "card-title", class: "card-title", tabindex: "-1" }, "配置已写入，等待客户端重启"),
      h("p", { class: "card-line" }, `${current.name} · 已保存中转站和所选模型`),
    ),
    h(
      "div",
      { class: "step-body result", key: "result-body" },
      h(
        "dl",
        { class: "result-summary" },
        item("中转站", S.selectedStation(state.stations).name),
        item("默认模型", String(result.model ?? ""), true),
        item("已导入模型", `${selected.length} 个`),
      ),
      h("ul", { class: "chips", "aria-label": "已导入模型" }, selected.map((id) => h("li", { class: "chip mono" }, id))),
      h(
        "div",
        { class: "next-steps" },
        h("h3", { class: "section-title" }, "接下来"),
        h("ol", { class: "numbered" }, nextSteps.map((text) => h("li", null, text))),
        h("p", { class: "fine-print" }, I.info({ size: 14 }), h("span", null, "已验证配置写入；尚未验证客户端实际发出请求。")),
      ),
      warnings.length > 0 &&
        h(
          "details",
          { class: "details" },
          h("summary", null, I.chevron({ size: 14, className: "details-chevron" }), "兼容性提示"),
          h("ul", { class: "details-list" }, warnings.map((text) => h("li", null, text))),
        ),
    ),
    h(
      "div",
      { class: "actions", key: "result-actions" },
      h("p", { class: "actions-hint" }, I.shield({ size: 14 }), h("span", null, "原配置已备份")),
      button({ class: "btn btn-primary", disabled: controls.configureAnotherDisabled, onClick: configureAnother }, "配置另一个客户端"),
    ),
  ];
}

function cardView(controls) {
  const bodies = [stationStepView, clientStepView, keyStepView, modelStepView];
  return h(
    "section",
    { class: "card", "aria-labelledby": "card-title" },
    state.result !== null ? resultView(controls) : [cardHeadView(), bodies[state.step](controls), actionBarView(controls)],
  );
}

function feedbackView() {
  const items = W.feedbackItems(state);
  return h(
    "div",
    { class: "feedback" },
    items.map((item) => {
      if (item.kind === "pending") {
        return h("div", { key: "pending", class: "alert alert-warn", role: "alert" }, I.alert({ size: 18 }), h("p", null, item.text));
      }
      if (item.kind === "message") {
        return h(
          "div",
          { key: "message", class: "alert alert-error", role: "alert" },
          I.alert({ size: 18 }),
          h("p", null, item.text),
          button({ class: "btn btn-icon btn-sm alert-close", "aria-label": "关闭提示", onClick: () => setState({ ...state, message: "" }) }, I.close({ size: 16 })),
        );
      }
      return h("div", { key: "restored", class: "alert alert-ok", role: "status" }, I.check({ size: 18 }), h("p", null, item.text));
    }),
  );
}

function stripView(controls) {
  const strip = W.strip(state);
  return h(
    "div",
    { class: "strip" },
    h("span", { class: "strip-text" }, I.shield({ size: 16 }), h("span", null, strip.text)),
    strip.restoreLabel &&
      button(
        { class: "btn btn-link", disabled: controls.restoreDisabled, onClick: (e) => openRestore(e.currentTarget) },
        I.undo({ size: 15 }),
        h("span", null, strip.restoreLabel),
      ),
  );
}

function footerView() {
  return h(
    "footer",
    { class: "footer" },
    h("span", null, "Zenvra Zizadaz"),
    button({ class: "btn btn-link btn-sm", onClick: (e) => openAbout(e.currentTarget) }, `v${VERSION} · 关于`),
  );
}

function dialogFrame({ id, title, closeLabel, closeDisabled = false, body }) {
  return h(
    "div",
    { class: "overlay", key: `overlay-${id}` },
    h(
      "div",
      {
        id: `${id}-panel`,
        class: `dialog dialog-${id}`,
        role: "dialog",
        "aria-modal": "true",
        "aria-labelledby": `${id}-title`,
        tabindex: "-1",
      },
      h(
        "div",
        { class: "dialog-head" },
        h("h2", { id: `${id}-title`, class: "dialog-title" }, title),
        button({ class: "btn btn-icon dialog-close", "aria-label": closeLabel, disabled: closeDisabled, onClick: closeDialog }, I.close({ size: 18 })),
      ),
      body,
    ),
  );
}

function stationDialogView() {
  const editing = dialog.editingId !== null;
  const edit = (changes) => updateDialog("station", { ...changes, error: "" });
  return dialogFrame({
    id: "station",
    title: editing ? "编辑中转站" : "添加中转站",
    closeLabel: "关闭站点设置",
    body: h(
      "form",
      {
        class: "dialog-body",
        novalidate: true,
        onSubmit: (event) => {
          event.preventDefault();
          submitStation();
        },
      },
      h("p", { class: "dialog-intro" }, "保存名称与 API 地址，方便下次选择。"),
      h(
        "div",
        { class: "field" },
        h("label", { class: "field-label", for: "station-name" }, "站点名称"),
        h("input", {
          id: "station-name",
          class: "input",
          type: "text",
          placeholder: "例如：我的中转站",
          maxlength: "32",
          autocomplete: "off",
          value: dialog.name,
          onInput: (event) => edit({ name: event.target.value }),
        }),
      ),
      h(
        "div",
        { class: "field" },
        h("label", { class: "field-label", for: "station-url" }, "API 地址"),
        h("input", {
          id: "station-url",
          class: "input mono",
          type: "text",
          inputmode: "url",
          placeholder: "https://api.example.com",
          maxlength: "2048",
          autocomplete: "off",
          spellcheck: "false",
          autocapitalize: "off",
          autocorrect: "off",
          "aria-describedby": "station-url-hint",
          value: dialog.baseUrl,
          onInput: (event) => edit({ baseUrl: event.target.value }),
        }),
        h("p", { class: "field-hint", id: "station-url-hint" }, "填写服务商提供的 API 基础地址，可包含 /v1。"),
      ),
      dialog.error && h("div", { class: "alert alert-error", role: "alert", key: "error" }, I.alert({ size: 18 }), h("p", null, dialog.error)),
      editing && h("p", { class: "fine-print", key: "delete-note" }, I.info({ size: 14 }), h("span", null, "删除仅移除列表记录，已导入的客户端配置不受影响。")),
      h(
        "div",
        { class: "dialog-actions" },
        editing && button({ key: "delete", class: "btn btn-danger", onClick: deleteEditedStation }, "删除"),
        h("span", { class: "spacer", key: "spacer" }),
        button({ key: "cancel", class: "btn btn-secondary", onClick: closeDialog }, "取消"),
        h("button", { key: "submit", type: "submit", class: "btn btn-primary" }, editing ? "保存修改" : "保存并选择"),
      ),
    ),
  });
}

function aboutDialogView() {
  return dialogFrame({
    id: "about",
    title: "Zenvra Zizadaz",
    closeLabel: "关闭对话框",
    body: h(
      "div",
      { class: "dialog-body about" },
      h("img", { class: "about-logo", src: "/zenvra.svg", alt: "", width: "56", height: "56" }),
      h("p", { class: "about-version" }, `v${VERSION} · 本地 API 配置器`),
      h("p", { class: "about-text" }, "仅保存站点名称和地址。密钥仅用于所选站点的请求及客户端配置，不写入浏览器存储。"),
      h("div", { class: "dialog-actions" }, h("span", { class: "spacer" }), button({ id: "about-ok", class: "btn btn-primary", onClick: closeDialog }, "知道了")),
    ),
  });
}

function restoreBodyView(view) {
  const body = view.body;
  if (body.kind === "outcome") {
    return h(
      "div",
      { class: "outcome", key: "outcome" },
      h("span", { class: "result-check", "aria-hidden": "true" }, I.check({ size: 24 })),
      h("h3", { class: "outcome-title" }, body.heading),
      h("p", { class: "outcome-line" }, body.line),
    );
  }
  if (body.kind === "loading") {
    return h("p", { class: "loading", role: "status", key: "loading" }, I.spinner(), h("span", null, "正在检查配置…"));
  }
  if (body.kind === "choose") {
    return h(
      "div",
      { class: "restore-choose", key: "choose" },
      h("p", { class: "dialog-intro" }, "撤回连接器的修改，回到导入前。"),
      h(
        "div",
        { class: "field" },
        h("label", { class: "field-label", for: "restore-client" }, "选择客户端"),
        h(
          "div",
          { class: "select-wrap" },
          h(
            "select",
            {
              id: "restore-client",
              class: "input select",
              disabled: body.selectDisabled,
              value: dialog.chosen,
              onChange: (event) => updateDialog("restore", { chosen: event.target.value, confirm: false, error: "" }),
            },
            body.offered.map((row) => h("option", { key: row.client, value: row.client, selected: row.client === dialog.chosen }, row.name)),
          ),
          I.chevron({ size: 14, className: "select-chevron" }),
        ),
      ),
      body.pendingHint && h("div", { class: "note note-warn", key: "pending" }, I.alert({ size: 16 }), h("p", null, "上次导入未完成，将先撤回那次修改。")),
      body.showConfirm &&
        h(
          "label",
          { class: "confirm", key: "confirm" },
          h("input", {
            type: "checkbox",
            class: "checkbox",
            checked: dialog.confirm,
            disabled: dialog.restoring,
            onChange: (event) => updateDialog("restore", { confirm: event.target.checked }),
          }),
          h("span", null, "同时撤销导入后的配置改动"),
        ),
      body.exitHint && h("p", { class: "fine-print", key: "exit" }, I.info({ size: 14 }), h("span", null, "请先退出对应客户端，恢复后重新打开。")),
    );
  }
  if (body.kind === "empty") return h("p", { class: "empty-text", key: "empty" }, body.text);
  return null;
}

function restoreDialogView() {
  const view = R.restoreView(dialog, shell);
  let buttons;
  if (view.buttons.kind === "outcome") {
    buttons = [
      view.buttons.continue &&
        button({ key: "continue", class: "btn btn-secondary", disabled: view.buttons.continueDisabled, onClick: continueRestoring }, "继续恢复"),
      button({ key: "done", class: "btn btn-primary", disabled: view.closeDisabled, onClick: closeDialog }, "完成"),
    ];
  } else if (view.buttons.kind === "acknowledge") {
    buttons = [button({ key: "ack", class: "btn btn-primary", disabled: view.closeDisabled, onClick: closeDialog }, "知道了")];
  } else {
    buttons = [
      button({ key: "cancel", class: "btn btn-secondary", disabled: view.closeDisabled, onClick: closeDialog }, "取消"),
      button(
        { key: "restore", class: "btn btn-primary", disabled: view.buttons.restoreDisabled, onClick: restoreChosen },
        dialog.restoring ? [I.spinner(), h("span", null, "正在恢复…")] : h("span", null, "恢复"),
      ),
    ];
  }
  return dialogFrame({
    id: "restore",
    title: "恢复原配置",
    closeLabel: "关闭恢复窗口",
    closeDisabled: view.closeDisabled,
    body: h(
      "div",
      { class: "dialog-body" },
      restoreBodyView(view),
      view.error &&
        h(
          "div",
          { class: "alert alert-error", role: "alert", key: "error" },
          I.alert({ size: 18 }),
          h("p", null, view.error),
          view.recheck &&
            button({ class: "btn btn-secondary btn-sm alert-action", disabled: view.recheckDisabled, onClick: loadRestorePoints }, "重新检查"),
        ),
      h("div", { class: "dialog-actions", key: "actions" }, h("span", { class: "spacer" }), buttons),
    ),
  });
}

function dialogView() {
  if (dialog === null) return null;
  if (dialog.kind === "station") return stationDialogView();
  if (dialog.kind === "about") return aboutDialogView();
  return restoreDialogView();
}

function render() {
  document.documentElement.setAttribute("data-theme", state.theme);
  const controls = W.controls(state);
  patch(root, [
    h(
      "div",
      { class: "page", key: "page", inert: dialog !== null, "aria-busy": state.busy !== null ? "true" : null },
      headerView(controls),
      h("main", { class: "main" }, introView(), stepperView(), cardView(controls), feedbackView(), stripView(controls)),
      footerView(),
    ),
    dialogView(),
  ]);
  focusPlan.rendered();
}

document.addEventListener("keydown", onDocumentKeydown);
render();
loadStatus();
