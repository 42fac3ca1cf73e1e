import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModules } from "./support/ui-files.mjs";
import { target } from "./support/targets.mjs";

const { wizard } = await uiModules();
const W = wizard;

const fresh = () => W.initialState({ stations: { version: 1, selected: "custom-x", custom: [] } });
// A wizard whose client was detected: the start of most tests below.
const start = () => ({ ...fresh(), client: "codex-desktop" });
const compat = (overrides = {}) => ({ installed: true, version: "1.2.3", warnings: [], blocked: null, ...overrides });
const statusWith = (client, entry = {}) => ({
  sandbox: false,
  clients: ["codex-desktop", "codex", "claude-desktop", "claude", "claude-vscode"].map((id) => ({
    client: id,
    hasBackup: false,
    pending: false,
    configExists: false,
    configPath: `/home/u/${id}`,
    compatibility: compat(),
    ...(id === client ? entry : {}),
  })),
});
const discovery = { discoveryId: "d-1", client: "claude", baseUrl: "https://relay.zenvra.example", models: [{ id: "m", name: "m" }] };

test("the page starts on the first step with the built-in station, whatever was stored", () => {
  const state = fresh();
  assert.equal(state.stations.selected, "zenvra");
  assert.deepEqual([state.step, state.reached, state.client, state.busy], [0, 0, null, null]);
  assert.deepEqual(W.cardHeading(state), { tag: "第 1 步，共 4 步", title: "选择中转站", line: "默认使用 Zenvra，也可以选择其他中转站。" });
  assert.equal(W.cardHeading({ ...state, step: 2 }).line, "使用 Zenvra 的密钥，获取你可以选择的模型。");
  assert.equal(W.cardHeading({ ...state, step: 3 }).tag, "第 4 步，共 4 步");
});

test("the theme: the one chosen in the app, else the system's", () => {
  for (const [stored, systemDark, expected] of [
    ["dark", false, "dark"],
    ["light", true, "light"],
    [null, true, "dark"],
    [null, false, "light"],
    ["Dark", true, "dark"],
    ["", false, "light"],
  ]) {
    assert.equal(W.themeFromStored(stored, systemDark), expected, `${stored} ${systemDark}`);
  }
});

test("a client is preselected only when one was detected", () => {
  const installedOnly = (...ids) => ({
    sandbox: false,
    clients: ["codex-desktop", "codex", "claude-desktop", "claude", "claude-vscode"].map((client) => ({
      client,
      compatibility: compat({ installed: ids.includes(client) }),
    })),
  });
  assert.equal(W.statusArrived(fresh(), installedOnly()).client, null);
  assert.equal(W.statusArrived(fresh(), installedOnly("claude", "codex")).client, "codex", "the first in display order");
  const chosen = { ...fresh(), client: "claude-vscode" };
  assert.equal(W.statusArrived(chosen, installedOnly("codex")).client, "claude-vscode", "the user's choice stands");
  const none = W.goToStep(W.statusArrived(fresh(), installedOnly()), 1);
  assert.equal(W.controls(none).nextDisabled, true, "no next step without a client");
  assert.equal(W.detectionLine(none, true).text, "未检测到已安装的客户端，请选择你使用的产品");
  assert.equal(W.localOnlyNote(none), "仅配置本机入口；网页版、手机端和云端任务不读取本机配置。");
  const codex = W.chooseFamily(none, "codex");
  assert.equal(codex.client, "codex-desktop");
  assert.equal(W.controls(codex).nextDisabled, false);
  assert.equal(W.localOnlyNote(codex), "仅配置本机入口；ChatGPT 网页版、手机端和 Codex 云端任务不读取本机配置。");
  assert.equal(W.localOnlyNote(W.chooseFamily(none, "claude")), "仅配置本机入口；Claude 网页版、手机端和云端任务不读取本机配置。");
});

test("stepper buttons follow reached, busy, the discovery and the result", () => {
  const disabled = (state) => W.stepperItems(state).map((item) => item.disabled);
  let state = W.goToStep(W.goToStep(start(), 1), 2);
  assert.deepEqual(disabled(state), [false, false, false, true]);
  state = W.discoverySucceeded(state, discovery);
  assert.deepEqual([state.step, state.reached], [3, 3]);
  assert.deepEqual(disabled(state), [false, false, false, false]);
  assert.deepEqual(disabled({ ...state, busy: "import" }), [true, true, true, true]);
  const back = W.goToStep({ ...state, message: "x" }, 1);
  assert.deepEqual([back.step, back.reached, back.message], [1, 3, ""]);
  const items = W.stepperItems(back);
  assert.deepEqual(items.map((i) => [i.done, i.current]), [[true, false], [false, true], [false, false], [false, false]]);
  const imported = W.importSucceeded({ ...state, apiKey: "k", keyVisible: true }, { model: "m", selectedModels: ["m"] });
  assert.deepEqual(W.stepperItems(imported).map((i) => [i.done, i.current, i.disabled]), Array(4).fill([true, false, true]));
  assert.deepEqual([imported.apiKey, imported.keyVisible, imported.discovery], ["", false, null]);
  const again = W.configureAnother({ ...imported, stations: { ...imported.stations, selected: "custom-a" } });
  assert.deepEqual([again.step, again.reached, again.result, again.stations.selected, again.client], [0, 0, null, "zenvra", "codex-desktop"]);
});

test("changing the station, the client or the key drops the models", () => {
  const fetched = W.discoverySucceeded({ ...W.goToStep(start(), 2), apiKey: "sk-1", selection: { ids: ["m"], defaultId: "m" } }, discovery);
  const checks = [
    [W.stationsChanged(fetched, { version: 1, selected: "zenvra", custom: [] }), 0, ""],
    [W.chooseEdition(fetched, "codex"), 1, ""],
    [W.typeKey(fetched, "sk-2"), 2, "sk-2"],
  ];
  for (const [state, reached, key] of checks) {
    assert.equal(state.discovery, null);
    assert.deepEqual(state.selection, { ids: [], defaultId: "" });
    assert.equal(state.reached, reached);
    assert.equal(state.apiKey, key);
    assert.equal(W.stepperItems(state)[3].disabled, true);
  }
  assert.equal(W.chooseEdition(fetched, fetched.client), fetched, "picking the current edition changes nothing");
});

test("family cards pick the family's first edition", () => {
  let state = W.chooseFamily(start(), "claude");
  assert.equal(state.client, "claude-desktop");
  state = W.chooseEdition(state, "claude");
  assert.equal(W.chooseFamily(state, "claude").client, "claude");
  assert.equal(W.chooseFamily(state, "codex").client, "codex-desktop");
  assert.equal(W.edition("claude-vscode").name, "Claude Code · VS Code");
  assert.deepEqual(W.editionsOf("claude").map((e) => e.id), ["claude-desktop", "claude", "claude-vscode"]);
});

test("the detection line and the client notes", () => {
  const state = { ...start(), client: "claude" };
  assert.deepEqual(W.detectionLine(state, false), { text: "桌面应用会自动检测安装情况", found: false });
  assert.deepEqual(W.detectionLine(state, true), { text: "正在检查客户端…", found: false });
  assert.deepEqual(W.detectionLine({ ...state, status: statusWith("claude") }, true), { text: "已检测到 Claude Code 终端版 1.2.3", found: true });
  assert.deepEqual(W.detectionLine({ ...state, status: statusWith("claude", { compatibility: compat({ version: null }) }) }, true), {
    text: "已检测到 Claude Code 终端版",
    found: true,
  });
  assert.deepEqual(W.detectionLine({ ...state, status: statusWith("claude", { compatibility: compat({ installed: false }) }) }, true), {
    text: "未在常用位置检测到，可先保存配置",
    found: false,
  });
  const blocked = { ...state, step: 1, status: statusWith("claude", { compatibility: compat({ blocked: "组织管理", warnings: ["w1"] }) }) };
  assert.deepEqual(W.clientNotes(blocked), { blocked: "组织管理", warnings: ["w1"] });
  assert.equal(W.controls(blocked).nextDisabled, true);
  assert.equal(W.controls({ ...blocked, step: 0 }).nextDisabled, false);
  assert.equal(W.controls({ ...state, step: 1, status: statusWith("claude") }).nextDisabled, false);
});

test("the action buttons' enabled states", () => {
  const ready = { ...start(), client: "claude", step: 3, discovery, selection: { ids: ["m"], defaultId: "m" }, status: statusWith("claude") };
  assert.equal(W.controls(ready).importDisabled, false);
  const disabledWhen = [
    { busy: "discover" },
    { discovery: null },
    { selection: { ids: [], defaultId: "" } },
    { status: statusWith("claude", { pending: true, hasBackup: true }) },
    { status: statusWith("claude", { compatibility: compat({ blocked: "不行" }) }) },
  ];
  for (const change of disabledWhen) assert.equal(W.controls({ ...ready, ...change }).importDisabled, true, JSON.stringify(change));
  assert.equal(W.controls({ ...ready, apiKey: "  " }).discoverDisabled, true);
  assert.equal(W.controls({ ...ready, apiKey: " k " }).discoverDisabled, false);
  assert.equal(W.controls({ ...ready, apiKey: "k", busy: "import" }).discoverDisabled, true);
  assert.equal(W.controls({ ...ready, busy: "import" }).restoreDisabled, true);
  assert.equal(W.canDiscover({ ...ready, apiKey: " " }), false);
  assert.equal(W.canImport({ ...ready, busy: "discover" }), false);
});

test("the feedback area, the banner and the strip", () => {
  const state = { ...start(), client: "codex-desktop", message: "出错了", restored: true, status: statusWith("codex-desktop", { pending: true, hasBackup: true }) };
  assert.deepEqual(W.feedbackItems(state), [
    { kind: "pending", text: "上次导入被中断，请先通过下方入口恢复配置。" },
    { kind: "message", text: "出错了" },
    { kind: "restored", text: "已恢复 Codex 桌面版 导入前的配置。" },
  ]);
  assert.deepEqual(W.feedbackItems(start()), []);
  assert.deepEqual(W.strip(state), { text: "导入前自动备份原配置", restoreLabel: "恢复 Codex 桌面版 配置" });
  assert.equal(W.strip(start()).restoreLabel, null);
  assert.equal(W.bannerText(start(), false), "界面预览 · 获取模型和导入需使用桌面版");
  assert.equal(W.bannerText({ ...start(), status: { ...statusWith("x"), sandbox: true } }, true), "测试模式 · 使用独立配置目录");
  assert.equal(W.bannerText({ ...start(), status: statusWith("x") }, true), null);
  assert.equal(W.bannerText(start(), true), null);
});

test("after a restore the wizard returns to the start with the restored client", () => {
  const busyState = { ...start(), step: 3, reached: 3, apiKey: "k", keyVisible: true, discovery, message: "m" };
  const state = W.restoredClient(busyState, "codex");
  assert.deepEqual([state.client, state.restored, state.step, state.reached, state.apiKey, state.keyVisible, state.discovery, state.message],
    ["codex-desktop", true, 0, 0, "", false, null, ""]);
  assert.equal(W.restoredClient(busyState, "claude-vscode").client, "claude-vscode");
});

test("a restore retires the interrupted import of the configuration it restored, and only that one", () => {
  const pendingEverywhere = {
    ...start(),
    status: { sandbox: false, clients: ["codex-desktop", "codex", "claude-desktop", "claude"].map((client) => ({ client, pending: true, hasBackup: true })) },
  };
  const pendingOf = (state) => state.status.clients.map((entry) => [entry.client, entry.pending, entry.hasBackup]);
  assert.deepEqual(pendingOf(W.restoredClient(pendingEverywhere, "codex")), [
    ["codex-desktop", false, true],
    ["codex", false, true],
    ["claude-desktop", true, true],
    ["claude", true, true],
  ]);
  assert.deepEqual(pendingOf(W.restoredClient(pendingEverywhere, "claude")).map(([, pending]) => pending), [true, true, true, false]);
  assert.equal(W.restoredClient(start(), "claude").status, null, "no status read yet stays unknown");
});

test("failure texts fall back only when the rejection carries no text", () => {
  assert.equal(W.failureText("密钥无效。", "获取失败，请稍后重试。"), "密钥无效。");
  for (const reason of [undefined, null, "", new Error("x"), { message: "x" }]) {
    assert.equal(W.failureText(reason, "获取失败，请稍后重试。"), "获取失败，请稍后重试。");
  }
});

// The settings files of a VS Code-family client as the status lists them: two editors, a profile
// named with markup, a remote server and one file the backend refuses to write.
const TARGETS = [
  target("code", "VS Code", "user"),
  target("code/p1", "VS Code", "profile", { profile: "<b>工作</b>", exists: false }),
  target("code-flatpak", "VS Code", "user", { flatpak: true, extensionInstalled: false }),
  target("cursor", "Cursor", "user", { problem: "无法读取 /home/user/cursor/settings.json：权限不足。" }),
  target("vscode-server", "VS Code", "server"),
];
const editorsReady = () => ({
  ...start(),
  client: "claude-vscode",
  step: 3,
  discovery,
  selection: { ids: ["m"], defaultId: "m" },
  status: statusWith("claude-vscode", { targets: TARGETS }),
});

test("editor settings: every writable one ticked by default, a refused one never", () => {
  const state = editorsReady();
  assert.deepEqual(
    W.targetRows(state).map((row) => [row.name, row.editor, row.place, row.flatpak, row.ticked, row.disabled, row.problem, row.noExtension]),
    [
      ["code", "VS Code", "用户设置", false, true, false, null, false],
      ["code/p1", "VS Code", "<b>工作</b>", false, true, false, null, false],
      ["code-flatpak", "VS Code", "用户设置", true, true, false, null, true],
      ["cursor", "Cursor", "用户设置", false, false, true, "无法读取 /home/user/cursor/settings.json：权限不足。", false],
      ["vscode-server", "VS Code", "远程服务器设置", false, true, false, null, false],
    ],
  );
  assert.deepEqual(W.importInput(state), { discoveryId: "d-1", selectedModels: ["m"], defaultModel: "m" }, "all ticked: the backend's default");
  // Ticking the refused one is no choice the page can make.
  assert.deepEqual(W.importInput(W.toggleTarget(state, "cursor", true)), W.importInput(state));
  assert.equal(W.controls(state).importDisabled, false);
  assert.deepEqual(W.targetRows({ ...start(), client: "claude", status: statusWith("claude", { targets: [] }) }), []);
});

test("editor settings: unticking one sends exactly the other writable ones, and ticking it again sends none", () => {
  const state = W.toggleTarget(editorsReady(), "code/p1", false);
  assert.deepEqual(W.importInput(state).targets, ["code", "code-flatpak", "vscode-server"]);
  assert.equal(W.targetRows(state)[1].ticked, false);
  const both = W.toggleTarget(state, "vscode-server", false);
  assert.deepEqual(W.importInput(both).targets, ["code", "code-flatpak"]);
  assert.equal("targets" in W.importInput(W.toggleTarget(W.toggleTarget(both, "code/p1", true), "vscode-server", true)), false);
  // The choice survives typing a new key, and starts over with another client.
  assert.deepEqual(W.importInput({ ...W.typeKey(state, "k2"), discovery, selection: state.selection }).targets, ["code", "code-flatpak", "vscode-server"]);
  const away = W.chooseEdition(W.chooseEdition(state, "claude"), "claude-vscode");
  assert.deepEqual(away.untickedTargets, []);
  assert.deepEqual(W.restoredClient(state, "claude-vscode").untickedTargets, []);
  assert.deepEqual(W.configureAnother(state).untickedTargets, []);
});

test("editor settings: none ticked blocks the import", () => {
  let state = editorsReady();
  for (const name of ["code", "code/p1", "code-flatpak", "vscode-server"]) state = W.toggleTarget(state, name, false);
  assert.equal(W.noTargetChosen(state), true);
  assert.equal(W.controls(state).importDisabled, true);
  assert.equal(W.canImport(state), false);
  assert.equal(W.TEXT.noTarget, "请至少选择一个编辑器设置");
  const onlyRefused = { ...editorsReady(), status: statusWith("claude-vscode", { targets: [TARGETS[3]] }) };
  assert.equal(W.noTargetChosen(onlyRefused), true, "nothing that can be written");
  state = W.toggleTarget(state, "code", true);
  assert.equal(W.noTargetChosen(state), false);
  assert.equal(W.canImport(state), true);
  assert.deepEqual(W.importInput(state).targets, ["code"]);
});

test("the result lists the files the backend wrote, in its order, named as the preview named them", () => {
  const preview = {
    previewId: "p",
    files: [
      { path: "/a/settings.json", label: "VS Code 原有用户设置" },
      { path: "/b/settings.json", label: "Cursor 原有用户设置" },
    ],
  };
  const state = W.importSucceeded({ ...editorsReady(), preview }, { model: "m", changed: true, files: ["/b/settings.json", "/a/settings.json", "/c/x.json"] });
  assert.deepEqual(state.written, [
    { path: "/b/settings.json", label: "Cursor 原有用户设置" },
    { path: "/a/settings.json", label: "VS Code 原有用户设置" },
    { path: "/c/x.json", label: "" },
  ]);
  assert.deepEqual(W.importSucceeded({ ...editorsReady(), preview }, { model: "m", changed: false, files: [] }).written, []);
});
