// The page's only way to the program: named commands with JSON arguments.
//
//   inShell()                  true when the page runs inside the program's window
//   invoke(command, args = {}) the command's result; rejects with the failure
//                              message itself (a string)

const CHANNEL = 'zenvra';

function channel() {
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  return handlers ? handlers[CHANNEL] : undefined;
}

export function inShell() {
  return channel() !== undefined;
}

export async function invoke(command, args = {}) {
  const target = channel();
  if (target === undefined) throw '页面不在配置器窗口中运行。';
  let answer;
  try {
    // Both directions carry JSON text: the engine's own object conversion
    // would not keep the order of keys.
    answer = await target.postMessage(JSON.stringify({ command, args }));
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
  return JSON.parse(answer);
}
