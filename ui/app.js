// The page's controller: one state, the actions that change it and call the
// backend, and one render function that hands both to the views.
import { patch } from "./dom.js";
import { createFocusPlan, focusElement, keepFocusInDialog } from "./focus.js";
import { inShell, invoke, invokeOn, setMachine } from "./bridge.js";
import { setClientTable } from "./clients.js";
import * as C from "./check-state.js";
import * as H from "./machines-state.js";
import * as M from "./models.js";
import * as R from "./restore-state.js";
import * as S from "./stations.js";
import * as W from "./wizard-state.js";
import { pageView } from "./views/frame.js";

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

const systemDark = (() => {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)");
  } catch {
    return null;
  }
})();

function storedTheme() {
  try {
    return storage()?.getItem(W.THEME_KEY) ?? null;
  } catch {
    return null;
  }
}

function readTheme() {
  return W.themeFromStored(storedTheme(), systemDark?.matches === true);
}

function writeTheme(theme) {
  try {
    storage()?.setItem(W.THEME_KEY, theme);
  } catch {
    // The theme then lasts for this session only.
  }
}

let state = W.initialState({ stations: S.readStations(storage()), theme: readTheme() });
// The open dialog: { kind: "station" | "about" | "restore" | "machines", opener, ...its own state }, or null.
let dialog = null;
// The servers the user added, and the machine the page works on.
let machines = H.initialMachines();
const focusPlan = createFocusPlan();

// ---------------------------------------------------------------- updates

function setState(next) {
  const moved =
    next.step !== state.step || (next.result === null) !== (state.result === null) || (next.preview === null) !== (state.preview === null);
  const freshMessage = next.message !== "" && next.message !== state.message;
  state = next;
  focusPlan.stateChanged({ moved, freshMessage, dialogOpen: dialog !== null });
  render();
}

function setMachines(next) {
  machines = next;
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

// The clients come first: the status report picks the detected one from them.
async function loadClientsAndStatus() {
  if (!shell) return;
  loadMachines();
  try {
    setClientTable(await invoke("client_table"));
    setState({ ...state });
    const status = await invoke("app_status");
    setState(W.statusArrived(state, status));
  } catch {
    setState({ ...state, message: W.TEXT.statusFailed });
  }
}

// ---------------------------------------------------------------- machines

// The window's list of servers. A list that cannot be read leaves the selector
// with this machine alone; the dialog says why when the user opens it.
async function loadMachines() {
  if (!shell) return "";
  try {
    setMachines(H.listArrived(machines, await invoke("list_machines")));
    return "";
  } catch (reason) {
    return W.failureText(reason, H.MACHINE_TEXT.listFailed);
  }
}

// The page moves to another machine only once it answered: its client list and
// its status. Until then the wizard stays as it was, and a failure leaves it there.
async function chooseMachine(host) {
  if (!shell || state.busy !== null || !H.isChange(machines, host)) return;
  setMachines(H.connectStarted(machines, host));
  beginBusy({ ...state, busy: "connect", message: "" });
  await untilCheckEnds();
  await untilDiscoveryEnds();
  let table;
  let status;
  try {
    table = await invokeOn(host, "client_table");
    status = await invokeOn(host, "app_status");
  } catch (reason) {
    setMachines(H.connectFailed(machines));
    endBusy({ ...state, busy: null, message: W.failureText(reason, H.MACHINE_TEXT.connectFailed) });
    return;
  }
  setMachine(host);
  setClientTable(table);
  machines = H.connected(machines, host);
  // A discovery, a preview and a check belong to the machine they ran on.
  discoveryToken = null;
  endBusy(W.machineChanged({ ...state, busy: null }, status));
}

function openMachinesDialog(opener) {
  if (state.busy !== null) return;
  openDialog({ kind: "machines", opener, ...H.openDialogState() }, focusElement("machine-host"));
  refreshMachinesDialog();
}

async function refreshMachinesDialog() {
  const error = await loadMachines();
  if (error !== "") updateDialog("machines", { error });
}

async function addMachine(text) {
  if (dialog?.kind !== "machines" || dialog.working) return;
  const typed = H.typedHost(text);
  if (!typed.ok) {
    updateDialog("machines", { error: typed.error });
    return;
  }
  updateDialog("machines", { working: true, error: "" });
  try {
    setMachines(H.listArrived(machines, await invoke("add_machine", { host: typed.host })));
    updateDialog("machines", { working: false, input: text === dialog?.input ? "" : (dialog?.input ?? "") });
  } catch (reason) {
    updateDialog("machines", { working: false, error: W.failureText(reason, H.MACHINE_TEXT.addFailed) });
  }
}

async function removeMachine(host) {
  if (dialog?.kind !== "machines" || dialog.working || state.busy !== null) return;
  updateDialog("machines", { working: true, error: "" });
  try {
    const list = await invoke("remove_machine", { host });
    const wasCurrent = machines.current === host;
    setMachines(H.listArrived(machines, list));
    updateDialog("machines", { working: false });
    // The page worked on that server: it goes back to this machine, afresh.
    if (wasCurrent) await backToThisMachine();
  } catch (reason) {
    updateDialog("machines", { working: false, error: W.failureText(reason, H.MACHINE_TEXT.removeFailed) });
  }
}

async function backToThisMachine() {
  setMachine(null);
  setState(W.machineChanged(state, null));
  try {
    setClientTable(await invoke("client_table"));
    setState(W.statusArrived(state, await invoke("app_status")));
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

// The discovery the user cancelled may still be running in the backend, which
// takes one operation at a time: the next call waits for it rather than being
// refused. Its answer is dropped.
let discoveryInFlight = null;
let discoveryToken = null;

async function untilDiscoveryEnds() {
  await discoveryInFlight;
}

async function discover() {
  if (!W.canDiscover(state)) return;
  const reset = W.reset(state);
  if (!shell) {
    setState({ ...reset, message: W.TEXT.previewDiscover });
    return;
  }
  const token = {};
  discoveryToken = token;
  beginBusy({ ...reset, busy: "discover" });
  await untilCheckEnds();
  await untilDiscoveryEnds();
  if (discoveryToken !== token) return;
  const input = {
    client: state.client,
    baseUrl: S.selectedStation(state.stations).baseUrl,
    apiKey: state.apiKey.trim(),
  };
  const call = invoke("discover_models", { input });
  discoveryInFlight = call.then(
    () => undefined,
    () => undefined,
  );
  let next;
  try {
    const discovery = await call;
    if (!Array.isArray(discovery?.models)) throw null;
    next = (current) => W.discoverySucceeded({ ...current, busy: null }, discovery);
  } catch (reason) {
    next = (current) => ({ ...current, busy: null, message: W.failureText(reason, W.TEXT.discoverFailed) });
  }
  if (discoveryInFlight !== null && discoveryToken === token) discoveryInFlight = null;
  if (discoveryToken !== token) return;
  discoveryToken = null;
  endBusy(next(state));
}

function cancelDiscovery() {
  if (state.busy !== "discover") return;
  discoveryToken = null;
  endBusy({ ...state, busy: null, message: W.TEXT.discoverCancelled });
}

// The import in two steps: the backend computes and keeps the plan and the page
// shows it; only the user's confirmation writes, and it writes that plan.
async function importSelection() {
  if (!W.canImport(state)) return;
  beginBusy({ ...state, busy: "preview", message: "" });
  await untilCheckEnds();
  const input = W.importInput(state);
  try {
    const preview = await invoke("preview_import", { input });
    if (!Array.isArray(preview?.files)) throw null;
    endBusy(W.previewShown({ ...state, busy: null }, preview));
  } catch (reason) {
    endBusy({ ...state, busy: null, message: W.failureText(reason, W.TEXT.previewFailed) });
  }
}

async function confirmImport() {
  if (!W.canConfirm(state)) return;
  beginBusy({ ...state, busy: "import", message: "" });
  await untilCheckEnds();
  let result;
  try {
    result = await invoke("commit_import", { previewId: state.preview.previewId });
  } catch (reason) {
    // The backend used the plan up: the user looks at a fresh one before importing.
    endBusy({ ...state, busy: null, preview: null, message: W.failureText(reason, W.TEXT.importFailed) });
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

function leavePreview() {
  if (state.busy !== null) return;
  setState({ ...state, preview: null });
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
  if (dialog === null || (dialog.kind === "restore" && dialog.restoring) || (dialog.kind === "machines" && dialog.working)) return;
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

// The backend's address rules, as the dialog needs them: the normalised address or the text to show.
async function checkAddress(baseUrl) {
  if (!shell) return { ok: false, error: S.MESSAGES.previewAddress };
  try {
    const answer = await invoke("check_address", { baseUrl });
    return { ok: true, baseUrl: answer.baseUrl };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : S.MESSAGES.unexpected };
  }
}

async function submitStation() {
  if (dialog?.kind !== "station") return;
  const opened = dialog;
  const { editingId, name, baseUrl } = dialog;
  try {
    const checked = await S.validateStationForm(state.stations, { name, baseUrl }, editingId, checkAddress);
    // The user may have closed or changed the dialog while the address was checked.
    if (dialog !== opened) return;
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
    await untilDiscoveryEnds();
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

// ---------------------------------------------------------------- render

// What the views may do. Each action reads the state as it is when the user
// acts, not as it was when the view was drawn.
const actions = Object.freeze({
  goTo,
  chooseStation,
  toggleTheme,
  chooseFamily: (familyId) => setState(W.chooseFamily(state, familyId)),
  chooseEdition: (clientId) => setState(W.chooseEdition(state, clientId)),
  toggleTarget: (name, ticked) => setState(W.toggleTarget(state, name, ticked)),
  typeKey: (apiKey) => setState(W.typeKey(state, apiKey)),
  toggleKeyVisible: () => setState({ ...state, keyVisible: !state.keyVisible }),
  discover,
  searchModels: (search) => setState({ ...state, search }),
  applyBulk: (view) => changeSelection(M.applyBulk(state.selection, view)),
  toggleModel: (id, checked) => changeSelection(M.toggleModel(state.selection, id, checked)),
  setDefaultModel: (id) => changeSelection(M.setDefaultModel(state.selection, id)),
  checkConnection,
  cancelDiscovery,
  importSelection,
  confirmImport,
  leavePreview,
  configureAnother,
  dismissMessage: () => setState({ ...state, message: "" }),
  openStationDialog,
  editStation: (changes) => updateDialog("station", { ...changes, error: "" }),
  submitStation,
  deleteEditedStation,
  openAbout,
  openRestore,
  chooseRestoreClient: (client) => updateDialog("restore", { chosen: client, confirm: false, error: "" }),
  confirmOverwrite: (confirm) => updateDialog("restore", { confirm }),
  loadRestorePoints,
  restoreChosen,
  continueRestoring,
  closeDialog,
  chooseMachine,
  openMachinesDialog,
  typeMachineHost: (input) => updateDialog("machines", { input, error: "" }),
  addMachine,
  removeMachine,
});

function render() {
  document.documentElement.setAttribute("data-theme", state.theme);
  patch(root, pageView({ state, dialog, shell, machines }, actions));
  focusPlan.rendered();
}

document.addEventListener("keydown", onDocumentKeydown);
// Until the user picks a theme here, the page follows the system's as it changes.
systemDark?.addEventListener?.("change", () => {
  const theme = readTheme();
  if (theme !== state.theme) setState({ ...state, theme });
});
render();
loadClientsAndStatus();
