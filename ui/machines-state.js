// The machine the page works on, as data: this machine or one of the servers
// the user added, which the window reaches through the user's own ssh.
//
// A host is the user's own text (a Host name of ~/.ssh/config or
// user@host): the views show it as text, never as markup.

export const LOCAL_LABEL = "本机";
export const ADD_LABEL = "添加服务器…";

export const MACHINE_TEXT = Object.freeze({
  hint: "窗口通过本机的 ssh 连接服务器，不能输入密码或口令：请先为服务器设置 SSH 密钥或 ssh-agent。服务器上需要安装终端版 zenvra-connect。",
  listFailed: "无法读取服务器列表。",
  addFailed: "无法添加服务器，请稍后重试。",
  removeFailed: "无法移除服务器，请稍后重试。",
  connectFailed: "无法连接服务器，请稍后重试。",
  emptyHost: "请填写 用户名@主机 或 ~/.ssh/config 中的 Host 名称。",
});

/** No server known yet; the page works on this machine. */
export function initialMachines() {
  return { hosts: [], configHosts: [], current: null, connecting: null };
}

function hostList(value) {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((each) => typeof each === "string" && each !== ""))];
}

/**
 * The window's list as it arrives: the added hosts and the ones ~/.ssh/config
 * offers. A chosen host that is no longer added leaves the page on this machine.
 */
export function listArrived(machines, list) {
  const hosts = hostList(list?.hosts);
  const configHosts = hostList(list?.configHosts).filter((each) => !hosts.includes(each));
  const current = machines.current !== null && hosts.includes(machines.current) ? machines.current : null;
  return { ...machines, hosts, configHosts, current };
}

/** Whether choosing `host` (null: this machine) changes anything. */
export function isChange(machines, host) {
  return host !== machines.current && machines.connecting === null;
}

export function connectStarted(machines, host) {
  return { ...machines, connecting: host };
}

/** The host answered: from now on the page works there. */
export function connected(machines, host) {
  return { ...machines, current: host, connecting: null };
}

/** The host did not answer: the page stays on the machine it worked on. */
export function connectFailed(machines) {
  return { ...machines, connecting: null };
}

/** What the selector offers, in its order: this machine, each added host, then adding one. */
export function selectorItems(machines) {
  const busy = machines.connecting !== null;
  return [
    { kind: "machine", host: null, label: LOCAL_LABEL, current: machines.current === null, disabled: busy },
    ...machines.hosts.map((host) => ({ kind: "machine", host, label: host, current: machines.current === host, disabled: busy })),
    { kind: "add", host: null, label: ADD_LABEL, current: false, disabled: busy },
  ];
}

/** The line under the selector while a host is being reached, or null. */
export function connectingText(machines) {
  return machines.connecting === null ? null : `正在连接 ${machines.connecting}…`;
}

/** The tag beside the page's title: where the files the page writes are. */
export function placeTag(machines) {
  return machines.current === null ? "本地配置" : `服务器 ${machines.current}`;
}

/** The host the dialog's field holds, or the text that says why it holds none. */
export function typedHost(text) {
  const host = typeof text === "string" ? text.trim() : "";
  return host === "" ? { ok: false, error: MACHINE_TEXT.emptyHost } : { ok: true, host };
}

/** The dialog's state when it opens. */
export function openDialogState() {
  return { input: "", error: "", working: false };
}
