// The page's only way to the program: named commands with JSON arguments.
//
//   inShell()                  true when the page runs inside the program's window
//   setMachine(host | null)    the server the commands go to from now on; null: this machine
//   currentMachine()           that server, or null
//   invoke(command, args = {}) the command's result, from the chosen machine; rejects
//                              with the failure message itself (a string)
//   invokeOn(host, command, args = {})
//                              the same on `host` (null: this machine), whatever is chosen
//
// The window's own commands (its list of servers) are answered by the window
// itself, whichever machine is chosen.

const CHANNEL = 'zenvra';
const WINDOW_COMMANDS = new Set(['list_machines', 'add_machine', 'remove_machine']);

let machine = null;

function channel() {
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  return handlers ? handlers[CHANNEL] : undefined;
}

export function inShell() {
  return channel() !== undefined;
}

export function setMachine(host) {
  machine = typeof host === 'string' && host !== '' ? host : null;
}

export function currentMachine() {
  return machine;
}

export function invoke(command, args = {}) {
  return invokeOn(machine, command, args);
}

export async function invokeOn(host, command, args = {}) {
  const target = channel();
  if (target === undefined) throw '页面不在配置器窗口中运行。';
  const message = { command, args };
  if (typeof host === 'string' && host !== '' && !WINDOW_COMMANDS.has(command)) message.host = host;
  let answer;
  try {
    // Both directions carry JSON text: the engine's own object conversion
    // would not keep the order of keys.
    answer = await target.postMessage(JSON.stringify(message));
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
  return JSON.parse(answer);
}
