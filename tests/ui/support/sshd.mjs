// A real OpenSSH server on 127.0.0.1 for the window's tests, with everything it uses in one
// folder of its own: its keys, its configuration, its log, and a client side that reaches it by
// the host alias "zenvra-test" through an `ssh` wrapper to put first on the window's PATH.
//
//   missingSshd()                      why the server cannot run here, or null; under CI=true a
//                                      missing OpenSSH is a failure, not a reason to skip
//   const server = await startSshd({ remoteHome, remotePath })
//                                      generates the keys, writes the configurations and starts
//                                      sshd; resolves once it listens
//   server.host                        "zenvra-test"
//   server.clientBin                   the folder holding the `ssh` wrapper
//   server.log()                       sshd's log so far, for failure messages
//   await server.stop()                ends sshd and every session it serves; the client side stays,
//                                      so that a later connection is refused on 127.0.0.1
//   server.remove()                    removes the folder, once stopped
//
// A remote command sees HOME = remoteHome, PATH = remotePath's folders then /usr/bin:/bin,
// LANG=C.UTF-8, the sanitizer options of this process when it has them, and the marker that
// finds what the server started. OpenSSH's client reads ~/.ssh/config from the password
// database's home, never from $HOME: the wrapper passes its configuration with -F instead.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { processesWith } from "./processes.mjs";

export const SSHD = "/usr/sbin/sshd";
export const SSH = "/usr/bin/ssh";
export const SSH_KEYGEN = "/usr/bin/ssh-keygen";
const MARKER = "ZENVRA_TEST_SSH_SERVER";
const HOST = "zenvra-test";
const PORT_ATTEMPTS = 8;

/** Why the server cannot run here, or null. Throws under CI=true, where OpenSSH must be there. */
export function missingSshd() {
  const absent = [SSHD, SSH, SSH_KEYGEN].filter((program) => !existsSync(program));
  if (absent.length === 0) return null;
  const reason = `OpenSSH is not installed (${absent.join(", ")} missing)`;
  if (process.env.CI === "true") throw new Error(reason);
  return reason;
}

function generateKey(key) {
  rmSync(key, { force: true });
  rmSync(`${key}.pub`, { force: true });
  const done = spawnSync(SSH_KEYGEN, ["-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key], {
    env: { PATH: "/usr/bin:/bin", LANG: "C.UTF-8" },
    encoding: "utf8",
  });
  if (done.status !== 0) throw new Error(`ssh-keygen failed: ${done.stderr}`);
  return readFileSync(`${key}.pub`, "utf8").trim();
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A configuration argument in double quotes; a value that would need more than that is refused.
function quoted(value) {
  if (/["\\\x00-\x1f]/.test(value)) throw new Error(`cannot put this value into an OpenSSH configuration: ${value}`);
  return `"${value}"`;
}

function shellQuoted(value) {
  return `'${value.replaceAll("'", "'\\''")}'`;
}

function serverConfig(folder, port, { remoteHome, remotePath }, marker) {
  const path = [...remotePath, "/usr/bin", "/bin"].join(":");
  // SetEnv is applied after sshd has set HOME from the password database, so it wins.
  const environment = [`HOME=${remoteHome}`, `PATH=${path}`, "LANG=C.UTF-8", marker];
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name]) environment.push(`${name}=${process.env[name]}`);
  }
  return [
    "ListenAddress 127.0.0.1",
    `Port ${port}`,
    `HostKey ${join(folder, "host_key")}`,
    `PidFile ${join(folder, "sshd.pid")}`,
    `AuthorizedKeysFile ${join(folder, "authorized_keys")}`,
    "PubkeyAuthentication yes",
    "PasswordAuthentication no",
    "KbdInteractiveAuthentication no",
    "UsePAM no",
    // The folder is a temporary one, whose modes sshd's owner checks would refuse.
    "StrictModes no",
    "PermitRootLogin prohibit-password",
    // Nothing from the real home of the user or from the system's login files runs.
    "PermitUserRC no",
    "PermitUserEnvironment no",
    "PrintMotd no",
    "PrintLastLog no",
    "Banner none",
    "X11Forwarding no",
    "LogLevel DEBUG1",
    `SetEnv ${environment.map(quoted).join(" ")}`,
    "",
  ].join("\n");
}

function writeClientSide(folder, port, hostKey) {
  const knownHosts = join(folder, "known_hosts");
  writeFileSync(knownHosts, `[127.0.0.1]:${port} ${hostKey}\n`);
  const config = join(folder, "ssh_config");
  writeFileSync(
    config,
    [
      `Host ${HOST}`,
      "  HostName 127.0.0.1",
      `  Port ${port}`,
      `  User ${userInfo().username}`,
      `  IdentityFile ${quoted(join(folder, "client_key"))}`,
      "  IdentitiesOnly yes",
      // An agent of whoever runs the tests offers nothing.
      "  IdentityAgent none",
      `  UserKnownHostsFile ${quoted(knownHosts)}`,
      "  GlobalKnownHostsFile /dev/null",
      "  StrictHostKeyChecking yes",
      "  UpdateHostKeys no",
      "  CheckHostIP no",
      "  ConnectTimeout 10",
      "  LogLevel ERROR",
      "",
    ].join("\n"),
  );
  const bin = join(folder, "bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "ssh"), `#!/bin/sh\nexec ${SSH} -F ${shellQuoted(config)} "$@"\n`);
  chmodSync(join(bin, "ssh"), 0o755);
  return bin;
}

/**
 * Starts sshd on `port`; resolves with the child once its log says it listens, or with null when
 * the port was taken meanwhile.
 */
function launch(folder, port, marker, log) {
  const child = spawn(SSHD, ["-D", "-e", "-f", join(folder, "sshd_config")], {
    env: { PATH: "/usr/bin:/bin", LANG: "C.UTF-8", [MARKER]: marker.slice(MARKER.length + 1) },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  const listening = `Server listening on 127.0.0.1 port ${port}.`;
  let text = "";
  return new Promise((resolve, reject) => {
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => {
      log.push(chunk);
      text += chunk;
      if (text.includes(listening)) {
        text = "";
        resolve(child);
      }
    });
    child.once("exit", () => {
      const all = log.join("");
      if (all.includes("Address already in use")) resolve(null);
      else reject(new Error(`sshd ended at its start:\n${all}`));
    });
  });
}

export async function startSshd({ remoteHome, remotePath = [] }) {
  const folder = mkdtempSync(join(tmpdir(), "zenvra-sshd-"));
  const marker = `${MARKER}=${folder}`;
  mkdirSync(remoteHome, { recursive: true });
  // As root, sshd insists on its privilege separation directory, which only its service creates.
  if (process.getuid?.() === 0) mkdirSync("/run/sshd", { recursive: true, mode: 0o755 });
  const hostKey = generateKey(join(folder, "host_key"));
  writeFileSync(join(folder, "authorized_keys"), `${generateKey(join(folder, "client_key"))}\n`);
  const log = [];
  for (let attempt = 0; attempt < PORT_ATTEMPTS; attempt += 1) {
    const port = await freePort();
    writeFileSync(join(folder, "sshd_config"), serverConfig(folder, port, { remoteHome, remotePath }, marker));
    log.length = 0;
    const child = await launch(folder, port, marker, log);
    if (child === null) continue;
    const clientBin = writeClientSide(folder, port, hostKey);
    const ended = new Promise((resolve) => child.once("exit", resolve));
    return {
      host: HOST,
      clientBin,
      log: () => log.join(""),
      async stop() {
        try {
          process.kill(-child.pid, "SIGTERM");
        } catch {
          // Gone already.
        }
        await ended;
        // A connection's sshd and its commands run in sessions of their own; they carry the marker.
        for (const pid of processesWith(marker)) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {
            // Ended meanwhile.
          }
        }
      },
      remove() {
        rmSync(folder, { recursive: true, force: true });
      },
    };
  }
  rmSync(folder, { recursive: true, force: true });
  throw new Error(`no free port for sshd after ${PORT_ATTEMPTS} attempts:\n${log.join("")}`);
}
