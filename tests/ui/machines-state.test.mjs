import { test } from "node:test";
import assert from "node:assert/strict";
import { uiModules } from "./support/ui-files.mjs";

const { machines: H, wizard: W, stations: S } = await uiModules();

const labels = (machines) => H.selectorItems(machines).map((item) => [item.label, item.current, item.disabled]);

test("the window's list is taken as text, each host once, and a host gone from it leaves the page here", () => {
  const cases = [
    [null, [], []],
    [{ hosts: "a", configHosts: {} }, [], []],
    [{ hosts: ["a", 1, "", null, "a", "root@b"], configHosts: ["c", "a", 2, "<b>x</b>"] }, ["a", "root@b"], ["c", "<b>x</b>"]],
  ];
  for (const [list, hosts, configHosts] of cases) {
    const next = H.listArrived(H.initialMachines(), list);
    assert.deepEqual([next.hosts, next.configHosts], [hosts, configHosts], JSON.stringify(list));
  }
  const onB = H.connected(H.listArrived(H.initialMachines(), { hosts: ["a", "b"] }), "b");
  assert.equal(H.listArrived(onB, { hosts: ["a", "b"], configHosts: [] }).current, "b");
  assert.equal(H.listArrived(onB, { hosts: ["a"], configHosts: [] }).current, null);
});

test("the selector offers this machine, each added host and adding one; nothing while a host is reached", () => {
  const listed = H.listArrived(H.initialMachines(), { hosts: ["a", "user@b"], configHosts: [] });
  assert.deepEqual(labels(listed), [
    ["本机", true, false],
    ["a", false, false],
    ["user@b", false, false],
    ["添加服务器…", false, false],
  ]);
  assert.equal(H.placeTag(listed), "本地配置");
  assert.equal(H.connectingText(listed), null);

  const connecting = H.connectStarted(listed, "user@b");
  assert.deepEqual(labels(connecting).map(([, , disabled]) => disabled), [true, true, true, true]);
  assert.equal(H.connectingText(connecting), "正在连接 user@b…");
  assert.equal(H.isChange(connecting, "a"), false, "one connection at a time");
  assert.equal(H.connectFailed(connecting).current, null, "a failure leaves the page where it was");

  const there = H.connected(connecting, "user@b");
  assert.deepEqual(labels(there).map(([, current]) => current), [false, false, true, false]);
  assert.equal(H.placeTag(there), "服务器 user@b");
  assert.equal(H.isChange(there, "user@b"), false);
  assert.equal(H.isChange(there, null), true);
});

test("the dialog's field gives its host trimmed, or says what to type", () => {
  assert.deepEqual(H.typedHost("  root@example.com \n"), { ok: true, host: "root@example.com" });
  for (const empty of ["", "   ", undefined]) assert.deepEqual(H.typedHost(empty), { ok: false, error: H.MACHINE_TEXT.emptyHost });
  assert.equal(
    H.MACHINE_TEXT.hint,
    "窗口通过本机的 ssh 连接服务器，不能输入密码或口令：请先为服务器设置 SSH 密钥或 ssh-agent。服务器上需要安装终端版 zenvra-connect。",
  );
});

test("another machine starts the wizard over, key and discovery included, and keeps the stations", () => {
  let state = W.initialState({ stations: S.readStations(null) });
  state = W.chooseEdition(state, "codex");
  state = W.typeKey(W.goToStep(state, 2), "sk-secret");
  state = W.discoverySucceeded(state, { discoveryId: "d-1", models: [{ id: "m", name: "m" }] });
  state = { ...state, message: "old", status: { clients: [] } };
  const status = { clients: [{ client: "claude", compatibility: { installed: true } }] };
  const moved = W.machineChanged(state, status);
  assert.deepEqual(
    [moved.step, moved.reached, moved.apiKey, moved.discovery, moved.message, moved.preview, moved.check],
    [0, 0, "", null, "", null, null],
  );
  assert.equal(moved.status, status);
  assert.equal(moved.client, "claude", "the client installed there is chosen");
  assert.equal(moved.stations, state.stations);
  assert.equal(W.machineChanged(state, null).client, null, "no status yet: no client chosen");
});
