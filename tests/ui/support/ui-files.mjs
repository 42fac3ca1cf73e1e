// The page's files as the build embeds them: the build settings filled in
// with their default values.
import { cpSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { clientTable } from "./program.mjs";

export const REPO_ROOT = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
export const UI_DIR = join(REPO_ROOT, "ui");
export const DEFAULT_STATION_URL = "https://relay.zenvra.example";
export const DEFAULT_STATION_NAME = "Zenvra";
// The build takes the version from its project declaration; so do the tests.
export const VERSION = readFileSync(join(REPO_ROOT, "CMakeLists.txt"), "utf8").match(/^project\(\S+ VERSION (\S+)/m)[1];

export function fillBuildSettings(text, { stationUrl = DEFAULT_STATION_URL } = {}) {
  return text
    .replaceAll("@ZENVRA_DEFAULT_STATION_URL@", stationUrl)
    .replaceAll("@ZENVRA_DEFAULT_STATION_NAME@", DEFAULT_STATION_NAME)
    .replaceAll("@ZENVRA_VERSION@", VERSION);
}

/**
 * A private copy of ui/ with the build settings filled in, for importing the modules from node;
 * `settings.stationUrl` replaces the built-in station's address ("" for a build without one).
 */
export function builtUiCopy(settings = {}) {
  const dir = mkdtempSync(join(tmpdir(), "zenvra-ui-"));
  cpSync(UI_DIR, dir, { recursive: true, filter: (source) => !/\.test\.|\/tests(\/|$)/.test(source) });
  const config = join(dir, "build-config.js");
  writeFileSync(config, fillBuildSettings(readFileSync(config, "utf8"), settings));
  return dir;
}

let modules = null;

/** The page's logic modules, loaded once per test process. */
export async function uiModules() {
  if (modules === null) {
    const dir = builtUiCopy();
    const load = (name) => import(join(dir, name));
    // The modules share one instance of the client list, which the page fills from the backend.
    (await load("clients.js")).setClientTable(clientTable());
    modules = {
      stations: await load("stations.js"),
      models: await load("models.js"),
      wizard: await load("wizard-state.js"),
      restore: await load("restore-state.js"),
      check: await load("check-state.js"),
      machines: await load("machines-state.js"),
    };
  }
  return modules;
}
