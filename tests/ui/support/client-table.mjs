// The client table as the real backend answers it (`client_table` over
// --stdio), so that the page's tests see the clients the program has rather
// than a copy of their own.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const PROGRAM =
  process.env.ZENVRA_CONNECT_BINARY ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "build", "zenvra-connect");

let table = null;

export function clientTable() {
  if (table !== null) return table;
  if (!existsSync(PROGRAM)) throw new Error(`the page's tests need the built program for its client table: ${PROGRAM}`);
  const home = mkdtempSync(join(tmpdir(), "zenvra-ui-table-"));
  try {
    const run = spawnSync(PROGRAM, ["--stdio"], {
      input: '{"id":1,"command":"client_table","args":{}}\n',
      env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home },
      encoding: "utf8",
    });
    const answer = JSON.parse(run.stdout.split("\n")[0]);
    if (answer.ok === undefined) throw new Error(`client_table failed: ${run.stdout}${run.stderr}`);
    table = answer.ok;
    return table;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}
