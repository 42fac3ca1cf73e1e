// `npm test`: the page's logic tests, the page tests in Chromium and the
// tests of the page in the real window (skipped when the window is not
// built), each through node's test runner; ends with one summary line and a
// non-zero exit status when anything failed. `npm test -- logic|page|window`
// runs one of them.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");

function testFiles(dir) {
  return readdirSync(dir)
    .filter((name) => name.endsWith(".test.mjs"))
    .sort()
    .map((name) => relative(root, join(dir, name)));
}

function runSuite(title, files, extraArgs = []) {
  console.log(`\n== ${title} (${files.length} files) ==`);
  if (files.length === 0) {
    // Without files node's runner would search the whole tree instead.
    console.log(`${title}: no test files`);
    return { passed: 0, failed: 1, skipped: 0 };
  }
  const scratch = mkdtempSync(join(tmpdir(), "zenvra-ui-run-"));
  const tap = join(scratch, "report.tap");
  const run = spawnSync(
    process.execPath,
    [
      "--test",
      ...extraArgs,
      "--test-reporter=dot",
      "--test-reporter-destination=stdout",
      "--test-reporter=tap",
      `--test-reporter-destination=${tap}`,
      ...files,
    ],
    { cwd: root, stdio: "inherit" },
  );
  let text = "";
  try {
    text = readFileSync(tap, "utf8");
  } catch {
    // No report: the runner itself failed; counted below through its status.
  }
  rmSync(scratch, { recursive: true, force: true });
  const count = (label) => Number(text.match(new RegExp(`^# ${label} (\\d+)$`, "m"))?.[1] ?? 0);
  const result = { passed: count("pass"), failed: count("fail") + count("cancelled"), skipped: count("skipped") };
  if (run.status !== 0 && result.failed === 0) result.failed = 1;
  console.log(`${title}: ${result.passed} passed, ${result.failed} failed, ${result.skipped} skipped`);
  return result;
}

const only = process.argv[2];
const suites = [];
if (!only || only === "logic") suites.push(runSuite("logic", testFiles(here)));
if (!only || only === "page") suites.push(runSuite("page", testFiles(join(here, "page")), ["--test-concurrency=1"]));
if (!only || only === "window") suites.push(runSuite("window", testFiles(join(here, "e2e")), ["--test-concurrency=1"]));

const total = suites.reduce(
  (sum, each) => ({
    passed: sum.passed + each.passed,
    failed: sum.failed + each.failed,
    skipped: sum.skipped + each.skipped,
  }),
  { passed: 0, failed: 0, skipped: 0 },
);
console.log(`\nui: ${total.passed} passed, ${total.failed} failed, ${total.skipped} skipped`);
process.exit(total.failed === 0 ? 0 : 1);
