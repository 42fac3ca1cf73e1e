// A build that ships no built-in station: the user's own stations are the whole list, the
// wizard starts with one of them, and with none it asks for one before going on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { checkAddress } from "./support/program.mjs";
import { builtUiCopy } from "./support/ui-files.mjs";

const dir = builtUiCopy({ stationUrl: "" });
const stations = await import(join(dir, "stations.js"));
const wizard = await import(join(dir, "wizard-state.js"));

const mine = { id: "custom-00000000-0000-4000-8000-000000000001", name: "我的中转站", baseUrl: "https://relay.example.com" };
const second = { id: "custom-00000000-0000-4000-8000-000000000002", name: "备用", baseUrl: "https://backup.example.com" };

test("without a built-in station the list is the user's own", () => {
  assert.equal(stations.BUILTIN_STATION, null);
  const empty = stations.readStations({ getItem: () => null });
  assert.deepEqual(empty, { version: 1, selected: "", custom: [] });
  assert.deepEqual(stations.allStations(empty), []);
  assert.equal(stations.selectedStation(empty), null);
  // A record that names the built-in id, as one written by a build with a built-in station does.
  const stored = JSON.stringify({ version: 1, selected: "zenvra", custom: [mine, second] });
  const list = stations.sanitizeStationsText(stored);
  assert.deepEqual(stations.allStations(list), [mine, second]);
  assert.equal(list.selected, mine.id);
});

test("the wizard starts with the stored choice, and cannot go on without a station", () => {
  const list = { version: 1, selected: second.id, custom: [mine, second] };
  const started = wizard.initialState({ stations: list });
  assert.equal(stations.selectedStation(started.stations), second);
  assert.equal(wizard.controls(started).nextDisabled, false);

  const none = wizard.initialState({ stations: { version: 1, selected: "", custom: [] } });
  assert.equal(wizard.controls(none).nextDisabled, true);
  assert.equal(wizard.cardHeading(none).line, "选择你的中转站，或添加一个新的中转站。");
});

test("deleting a station selects another of the user's own, or none", () => {
  const list = { version: 1, selected: mine.id, custom: [mine, second] };
  const after = stations.deleteStation(list, mine.id);
  assert.equal(after.selected, second.id);
  assert.equal(stations.deleteStation(after, second.id).selected, "");
});

test("thirty stations of the user's own are the limit", async () => {
  const custom = Array.from({ length: 30 }, (_, n) => ({
    id: `custom-${n}`,
    name: `站点 ${n}`,
    baseUrl: `https://relay${n}.example.com`,
  }));
  const form = { name: "再一个", baseUrl: "https://one-more.example.com" };
  assert.deepEqual(await stations.validateStationForm({ version: 1, selected: "", custom }, form, null, checkAddress), {
    ok: false,
    error: stations.MESSAGES.tooMany,
  });
  assert.equal((await stations.validateStationForm({ version: 1, selected: "", custom: custom.slice(1) }, form, null, checkAddress)).ok, true);
});
