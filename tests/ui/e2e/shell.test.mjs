// The window itself, apart from any flow: the page it shows under the program's
// own scheme, its size limits, the desktop entry's class and icon, the bridge's
// answers, and the policy that keeps the page from running inline code,
// reaching any other origin, navigating away or opening windows. Each test
// opens its own window. With ZENVRA_CONNECT_BINARY naming the sanitizer build,
// the same tests run the window under AddressSanitizer. Skipped when the
// window executable or the driver is missing.
import { describe, test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { missingPrerequisite, openWindow } from "../support/webdriver.mjs";
import { REPO_ROOT } from "../support/ui-files.mjs";

const missing = missingPrerequisite();
const PAGE_URL = "zenvra://app/index.html";

/**
 * An HTTP server on 127.0.0.1 that answers everything permissively and counts
 * who came: anything the page reaches here got past the page's policy.
 */
async function startLoopbackServer() {
  let connections = 0;
  const server = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html", "Access-Control-Allow-Origin": "*" });
    response.end("reached");
  });
  server.on("connection", () => {
    connections += 1;
  });
  // A WebSocket handshake arrives as an upgrade, which the request handler never sees.
  server.on("upgrade", (request, socket) => socket.destroy());
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    connections: () => connections,
    close: () => new Promise((done) => server.close(done)),
  };
}

/** Calls the bridge from the page and reports how the call settled. */
function invoke(window, command, argsLiteral) {
  return window.runAsync(`import('./bridge.js').then(bridge => bridge.invoke(${JSON.stringify(command)}, ${argsLiteral}).then(
      value => done({ ok: value }),
      failure => done({ rejectedWith: typeof failure, message: String(failure) })));`);
}

/** The icon where an installation for this user would put it, so that the window can show it. */
function installIcon(home) {
  const icon = join(home, ".local/share/icons/hicolor/128x128/apps/zenvra-connect.png");
  mkdirSync(join(icon, ".."), { recursive: true });
  copyFileSync(join(REPO_ROOT, "icons/128x128.png"), icon);
}

describe("the window", { skip: missing ?? false }, () => {
  let window = null;
  let server = null;

  afterEach(async () => {
    await window?.close();
    await server?.close();
    window = null;
    server = null;
  });

  test("shows the embedded page under the program's own scheme", async () => {
    window = await openWindow();
    assert.equal(await window.command("GET", "/url"), PAGE_URL);
    assert.equal(await window.command("GET", "/title"), "Zenvra Zizadaz");
    const rect = await window.command("GET", "/window/rect");
    assert.equal(rect.width, 740);
    assert.equal(rect.height, 800);
    const shrunk = await window.command("POST", "/window/rect", { width: 200, height: 300 });
    assert.equal(shrunk.width, 380, JSON.stringify(shrunk));
    assert.equal(shrunk.height, 620, JSON.stringify(shrunk));
    await window.command("POST", "/window/rect", { width: 740, height: 800 });
    assert.deepEqual(await window.run("return [window.isSecureContext, typeof localStorage.setItem];"), [true, "function"]);

    const png = await window.screenshot();
    assert.ok(png.subarray(0, 8).equals(Buffer.from("\x89PNG\r\n\x1a\n", "latin1")), "a PNG screenshot");
    // Kept for a person to look at.
    writeFileSync("/tmp/zenvra-window.png", png);
  });

  // The desktop matches a window to its desktop entry by the window's class, which must be the
  // entry's name "com.zenvra.connect" (the application id), and shows the icon the window names.
  test("carries the desktop entry's class and icon", async () => {
    window = await openWindow({ prepareHome: installIcon });
    const env = { PATH: "/usr/bin:/bin", DISPLAY: window.display };
    if (window.xauthority) env.XAUTHORITY = window.xauthority;
    const tree = execFileSync("/usr/bin/xwininfo", ["-root", "-tree"], { env, encoding: "utf8" });
    let windowId = "";
    for (const line of tree.split("\n")) {
      if (!line.includes('"Zenvra Zizadaz": (')) continue;
      assert.ok(line.includes('("com.zenvra.connect" "com.zenvra.connect")'), line);
      windowId = line.trim().split(/\s+/)[0];
    }
    assert.notEqual(windowId, "", tree);
    const icon = execFileSync("/usr/bin/xprop", ["-id", windowId, "-len", "16", "_NET_WM_ICON"], { env, encoding: "utf8" });
    assert.ok(icon.startsWith("_NET_WM_ICON(CARDINAL) = "), icon);
  });

  test("carries commands through the bridge and back", async () => {
    window = await openWindow();
    assert.deepEqual(
      await window.runAsync("import('./bridge.js').then(bridge => done([Object.keys(bridge).sort(), bridge.inShell()]));"),
      [["currentMachine", "inShell", "invoke", "invokeOn", "setMachine"], true],
    );
    // Answered from the worker that runs the file commands.
    assert.deepEqual(
      await invoke(window, "import_config", `{ input: { discoveryId: "1-1", selectedModels: ["m"], defaultModel: "m" } }`),
      { rejectedWith: "string", message: "请先获取可用模型。" },
    );
    assert.deepEqual(await invoke(window, "restore_config", `{ client: "claude", reviewId: "r" }`), {
      rejectedWith: "string",
      message: "缺少参数：overwriteModified。",
    });
    assert.deepEqual(await invoke(window, "launch_rockets", "{}"), {
      rejectedWith: "string",
      message: "未知的命令：launch_rockets。",
    });
    // app_status is answered from a worker; both answers keep their keys in the backend's order.
    assert.deepEqual(
      await window.runAsync(`import('./bridge.js')
        .then(bridge => Promise.all([bridge.invoke('app_status'), bridge.invoke('restore_points')]))
        .then(([status, points]) => done([
          Object.keys(status),
          Object.keys(status.clients[0]),
          status.clients.map(card => card.client),
          points.map(point => point.client),
        ]), failure => done(String(failure)));`),
      [
        ["sandbox", "clients"],
        ["client", "hasBackup", "pending", "configExists", "configPath", "targets", "compatibility"],
        ["codex-desktop", "codex", "claude-desktop", "claude", "claude-vscode"],
        ["claude-desktop", "claude", "claude-vscode", "codex"],
      ],
    );

    // Many calls in flight at once each get their own answer.
    assert.deepEqual(
      await window.runAsync(`import('./bridge.js').then(bridge => Promise.allSettled([
        bridge.invoke('import_config', { input: { discoveryId: 'a', selectedModels: ['m'], defaultModel: 'm' } }),
        bridge.invoke('app_status', { extra: 1 }),
        bridge.invoke('app_status'),
        bridge.invoke('restore_points', { client: 'codex' }),
      ])).then(results => done(results.map(result => result.status === 'rejected' ? result.reason : 'answered')));`),
      ["请先获取可用模型。", "不支持的参数：extra。", "answered", "不支持的参数：client。"],
    );

    // The channel survives a reload of the page.
    await window.command("POST", "/refresh", {});
    assert.deepEqual(
      await invoke(window, "import_config", `{ input: { discoveryId: "x", selectedModels: ["m"], defaultModel: "m" } }`),
      { rejectedWith: "string", message: "请先获取可用模型。" },
    );
  });

  test("blocks inline scripts and every other origin", async () => {
    server = await startLoopbackServer();
    window = await openWindow();
    const blocked = await window.runAsync(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', event => violations.push(event.effectiveDirective));
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true;';
      document.head.appendChild(inline);
      let evaluated;
      try {
        evaluated = eval('"ran"');
      } catch (error) {
        evaluated = error.name;
      }
      const target = ${JSON.stringify(server.origin)};
      const fetched = fetch(target + '/fetch').then(() => 'reached', error => error.name);
      const image = new Promise(settle => {
        const img = new Image();
        img.onload = () => settle('reached');
        img.onerror = () => settle('blocked');
        img.src = target + '/image.png';
      });
      const socket = new Promise(settle => {
        try {
          const ws = new WebSocket(target.replace('http', 'ws') + '/socket');
          ws.onopen = () => settle('reached');
          ws.onerror = () => settle('blocked');
        } catch (error) {
          settle(error.name);
        }
      });
      Promise.all([fetched, image, socket]).then(outcomes => done({
        inlineRan: window.inlineRan === true,
        evaluated,
        outcomes,
        directives: [...new Set(violations)].sort(),
      }));`);
    assert.equal(blocked.inlineRan, false);
    assert.equal(blocked.evaluated, "EvalError");
    // The socket is refused by its constructor, the others fail as unreachable.
    assert.deepEqual(blocked.outcomes, ["TypeError", "blocked", "SecurityError"], JSON.stringify(blocked));
    for (const directive of ["connect-src", "script-src-elem"]) {
      assert.ok(blocked.directives.includes(directive), JSON.stringify(blocked));
    }
    assert.equal(server.connections(), 0);
  });

  test("refuses to navigate away or open windows", async () => {
    server = await startLoopbackServer();
    window = await openWindow();
    const opened = await window.run(`
      window.stillHere = 'yes';
      const popup = window.open(${JSON.stringify(`${server.origin}/popup`)});
      return popup === null;`);
    assert.equal(opened, true);
    // A refused navigation leaves no trace of its own, so each one is followed by a bridge call made once the
    // navigation has started: the call travels to the main loop behind the navigation's policy request, so its
    // answer proves the request was decided. A navigation let through would by then be loading, and the driver
    // waits for a load in progress before it tells the URL.
    for (const target of [`${server.origin}/away`, "zenvra://elsewhere/index.html"]) {
      assert.deepEqual(
        await window.runAsync(`import('./bridge.js').then(bridge => {
          location.href = ${JSON.stringify(target)};
          setTimeout(() => bridge.invoke('import_config', { input: { discoveryId: 'x', selectedModels: ['m'],
                                                                     defaultModel: 'm' } })
            .catch(() => done([location.href, window.stillHere])), 0);
        });`),
        [PAGE_URL, "yes"],
        target,
      );
      assert.equal(await window.command("GET", "/url"), PAGE_URL, target);
    }
    assert.equal(await window.command("GET", "/url"), PAGE_URL);
    assert.equal(server.connections(), 0);
  });
});
