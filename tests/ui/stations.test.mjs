import { test } from "node:test";
import assert from "node:assert/strict";
import { checkAddress } from "./support/program.mjs";
import { uiModules, DEFAULT_STATION_URL } from "./support/ui-files.mjs";

const { stations } = await uiModules();
const { readStations, writeStations, sanitizeStationsText, validateStationForm, MESSAGES, STORAGE_KEY } = stations;

class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
}

const throwingStorage = {
  getItem() {
    throw new Error("denied");
  },
  setItem() {
    throw new Error("quota");
  },
};

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const entry = (n, baseUrl, name = `站点 ${n}`) => ({ id: `custom-${uuid(n)}`, name, baseUrl });
const stored = (record) => new MemoryStorage({ [STORAGE_KEY]: JSON.stringify(record) });

test("readStations falls back to the default list for unusable records", () => {
  const fallback = { version: 1, selected: "zenvra", custom: [] };
  for (const text of [undefined, "not json", "[]", "null", '"text"', '{"version":2,"selected":"zenvra","custom":[]}',
    '{"version":"1","custom":[]}', '{"version":1,"custom":{}}']) {
    const storage = text === undefined ? new MemoryStorage() : new MemoryStorage({ [STORAGE_KEY]: text });
    assert.deepEqual(readStations(storage), fallback, String(text));
  }
  assert.deepEqual(readStations(throwingStorage), fallback);
});

test("readStations keeps only the valid entries among the first 30", () => {
  const custom = Array.from({ length: 40 }, (_, n) => entry(n, `https://relay${n}.example.com`));
  custom[3] = { ...custom[3], name: "   " };
  custom[4] = "not an object";
  const list = readStations(stored({ version: 1, selected: custom[35].id, custom }));
  assert.equal(list.custom.length, 28);
  assert.equal(list.custom[0].baseUrl, "https://relay0.example.com");
  assert.equal(list.custom.at(-1).id, custom[29].id);
  assert.equal(list.selected, "zenvra", "an entry beyond the first 30 cannot stay selected");
});

test("readStations drops entries with bad fields and keeps the first of each address", () => {
  const good = entry(1, "https://one.example.com", "  我的中转站  ");
  const custom = [
    good,
    entry(2, "https://one.example.com"),
    entry(3, DEFAULT_STATION_URL),
    { ...entry(4, "https://four.example.com"), id: "zenvra" },
    { ...entry(5, "https://five.example.com"), id: "custom-" },
    { ...entry(6, "https://six.example.com"), id: `custom-${"a".repeat(81)}` },
    { ...entry(7, "https://seven.example.com"), id: good.id },
    entry(8, "https://eight.example.com", "x".repeat(33)),
    entry(9, "https://nine.example.com", "tab\there"),
    entry(10, "https://ten.example.com", "del\u007f"),
    { ...entry(11, "https://eleven.example.com"), name: 11 },
    entry(12, "https://twelve.example.com/\n"),
    { ...entry(13, null), baseUrl: 13 },
    entry(14, "https://fourteen.example.com", ` ${"名".repeat(32)} `),
    entry(15, `https://fifteen.example.com/${"x".repeat(2048)}`),
    entry(16, ""),
  ];
  const list = readStations(stored({ version: 1, selected: custom[14 - 1].id, custom }));
  assert.deepEqual(list.custom, [
    { id: good.id, name: "我的中转站", baseUrl: "https://one.example.com" },
    { id: custom[13].id, name: "名".repeat(32), baseUrl: "https://fourteen.example.com" },
  ]);
  assert.equal(list.selected, custom[13].id);
});

test("readStations only keeps a selected id that names a kept station", () => {
  const one = entry(1, "https://one.example.com");
  for (const [selected, expected] of [[one.id, one.id], ["zenvra", "zenvra"], ["custom-gone", "zenvra"], [7, "zenvra"]]) {
    assert.equal(readStations(stored({ version: 1, selected, custom: [one] })).selected, expected);
  }
});

test("writeStations stores the sanitised list and reports storage failures", () => {
  const storage = new MemoryStorage();
  const one = entry(1, "https://one.example.com");
  assert.equal(writeStations({ version: 1, selected: one.id, custom: [one, entry(2, "https://one.example.com")] }, storage), true);
  assert.deepEqual(JSON.parse(storage.getItem(STORAGE_KEY)), { version: 1, selected: one.id, custom: [one] });
  assert.equal(writeStations({ version: 1, selected: "zenvra", custom: [] }, throwingStorage), false);
  assert.deepEqual(sanitizeStationsText(storage.getItem(STORAGE_KEY)), readStations(storage));
});

// The address rules themselves are the backend's and tested there; here the real program answers them.
test("the station dialog checks name, address, duplicates and the limit in order", async () => {
  const relay = entry(1, "https://relay.example.com", "My Relay");
  const list = { version: 1, selected: "zenvra", custom: [relay] };
  const cases = [
    [{ name: "  ", baseUrl: "bad" }, null, MESSAGES.nameInvalid],
    [{ name: "x".repeat(33), baseUrl: "https://new.example.com" }, null, MESSAGES.nameInvalid],
    [{ name: "a\nb", baseUrl: "https://new.example.com" }, null, MESSAGES.nameInvalid],
    [{ name: "新站点", baseUrl: "http://new.example.com" }, null, "请使用 HTTPS 地址；本机调试可使用 HTTP。"],
    [{ name: "新站点", baseUrl: "https://new.example.com/v1/messages" }, null, "请填写 API 基础地址，不要包含 /responses 或 /messages 等接口路径。"],
    [{ name: "my relay", baseUrl: "https://relay.example.com/v1" }, null, MESSAGES.duplicateAddress],
    [{ name: "新站点", baseUrl: `${DEFAULT_STATION_URL}/` }, null, MESSAGES.duplicateAddress],
    [{ name: "my relay", baseUrl: "https://new.example.com" }, null, MESSAGES.duplicateName],
    [{ name: "ZENVRA", baseUrl: "https://new.example.com" }, null, MESSAGES.duplicateName],
  ];
  for (const [fields, editing, error] of cases) {
    assert.deepEqual(await validateStationForm(list, fields, editing, checkAddress), { ok: false, error }, JSON.stringify(fields));
  }
  assert.deepEqual(await validateStationForm(list, { name: " My Relay ", baseUrl: "https://relay.example.com/v1/" }, relay.id, checkAddress), {
    ok: true,
    name: "My Relay",
    baseUrl: "https://relay.example.com",
  });
  const full = { version: 1, selected: "zenvra", custom: Array.from({ length: 30 }, (_, n) => entry(n, `https://r${n}.example.com`)) };
  assert.deepEqual(await validateStationForm(full, { name: "第三十一", baseUrl: "https://new.example.com" }, null, checkAddress), {
    ok: false,
    error: MESSAGES.tooMany,
  });
  assert.equal((await validateStationForm(full, { name: "改名", baseUrl: "https://r3.example.com" }, full.custom[3].id, checkAddress)).ok, true);
});

test("saving replaces an edited station in place and selects it; deleting selects the built-in station", () => {
  const [a, b, c] = [entry(1, "https://a.example.com"), entry(2, "https://b.example.com"), entry(3, "https://c.example.com")];
  const list = { version: 1, selected: "zenvra", custom: [a, b] };
  assert.deepEqual(stations.saveStation(list, { ...b, name: "改" }, b.id), {
    version: 1,
    selected: b.id,
    custom: [a, { ...b, name: "改" }],
  });
  assert.deepEqual(stations.saveStation(list, c, null), { version: 1, selected: c.id, custom: [a, b, c] });
  assert.deepEqual(stations.deleteStation({ ...list, selected: a.id }, a.id), { version: 1, selected: "zenvra", custom: [b] });
  assert.match(stations.newCustomId(), /^custom-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(stations.displayAddress({ baseUrl: "http://localhost:8080/base" }), "localhost:8080/base");
  assert.equal(stations.displayAddress(stations.BUILTIN_STATION), "relay.zenvra.example");
});
