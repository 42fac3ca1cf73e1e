// Relay stations: the built-in one, the user's own list and its storage
// record. Pure functions apart from the storage they are given. The address
// rules are the backend's; the station dialog asks it.
import { DEFAULT_STATION_URL } from "./build-config.js";

export const STORAGE_KEY = "zenvra-connect.stations.v1";
export const BUILTIN_ID = "zenvra";
export const BUILTIN_NAME = "Zenvra";
export const MAX_CUSTOM_STATIONS = 30;
export const MAX_NAME_LENGTH = 32;
export const MAX_URL_LENGTH = 2048;

export const MESSAGES = Object.freeze({
  previewAddress: "界面预览无法检查地址，请在桌面应用中添加中转站。",
  nameInvalid: "请填写 1–32 个字符的站点名称。",
  duplicateAddress: "这个 API 地址已在列表中，请直接选择已有站点。",
  duplicateName: "这个名称已被使用，换一个更容易区分的名称吧。",
  tooMany: "最多保存 30 个自定义站点，请先删除不再使用的站点。",
  unexpected: "站点信息无法保存，请检查后重试。",
  notPersisted: "站点已在本次会话中选中，但无法保存到本机。",
});

const CONTROL_CHARACTER = /[\u0000-\u001F\u007F]/;
const CUSTOM_ID = /^custom-[a-zA-Z0-9-]{1,80}$/;

/**
 * Whether a stored address may stay in the list. The address rules are the
 * backend's alone (`check_address`, which the dialog asks before it saves):
 * the page only keeps out what could never be one.
 */
function isStorableAddress(text) {
  return typeof text === "string" && text !== "" && text.length <= MAX_URL_LENGTH && !CONTROL_CHARACTER.test(text);
}

/** The station the build ships with, or null for a build that ships none (the default). */
export const BUILTIN_STATION =
  DEFAULT_STATION_URL === ""
    ? null
    : Object.freeze({
        id: BUILTIN_ID,
        name: BUILTIN_NAME,
        baseUrl: DEFAULT_STATION_URL,
        builtin: true,
      });

/**
 * The station a fresh start selects: the built-in one when the build has one; otherwise the
 * stored choice when it still names a station, else the first of the user's own, else none ("").
 */
export function startingSelection(list) {
  if (BUILTIN_STATION !== null) return BUILTIN_ID;
  if (list.custom.some((station) => station.id === list.selected)) return list.selected;
  return list.custom[0]?.id ?? "";
}

export function defaultStationList() {
  return { version: 1, selected: BUILTIN_STATION === null ? "" : BUILTIN_ID, custom: [] };
}

export function isValidStationName(name) {
  return typeof name === "string" && name.length >= 1 && name.length <= MAX_NAME_LENGTH && !CONTROL_CHARACTER.test(name);
}

function isPlainObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Reads a stored record; anything malformed is dropped, never trusted. */
export function sanitizeStationsText(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return defaultStationList();
  }
  if (!isPlainObject(parsed) || parsed.version !== 1 || !Array.isArray(parsed.custom)) {
    return defaultStationList();
  }
  const knownIds = new Set(BUILTIN_STATION === null ? [] : [BUILTIN_ID]);
  const knownAddresses = new Set(BUILTIN_STATION === null ? [] : [BUILTIN_STATION.baseUrl]);
  const custom = [];
  for (const entry of parsed.custom.slice(0, MAX_CUSTOM_STATIONS)) {
    if (!isPlainObject(entry)) continue;
    const { id, name, baseUrl } = entry;
    if (typeof id !== "string" || !CUSTOM_ID.test(id) || knownIds.has(id)) continue;
    if (typeof name !== "string" || !isValidStationName(name.trim())) continue;
    if (!isStorableAddress(baseUrl) || knownAddresses.has(baseUrl)) continue;
    const address = baseUrl;
    custom.push({ id, name: name.trim(), baseUrl: address });
    knownIds.add(id);
    knownAddresses.add(address);
  }
  const list = { version: 1, selected: parsed.selected, custom };
  const selected = typeof parsed.selected === "string" && knownIds.has(parsed.selected) ? parsed.selected : startingSelection(list);
  return { ...list, selected };
}

function defaultStorage() {
  return globalThis.localStorage;
}

/** The stored list, sanitised; never throws. */
export function readStations(storage = defaultStorage()) {
  try {
    const text = storage.getItem(STORAGE_KEY);
    if (text === null || text === undefined) return defaultStationList();
    return sanitizeStationsText(text);
  } catch {
    return defaultStationList();
  }
}

/** Sanitises and stores `list`; false when storage refused it. */
export function writeStations(list, storage = defaultStorage()) {
  try {
    const clean = sanitizeStationsText(JSON.stringify(list));
    storage.setItem(STORAGE_KEY, JSON.stringify(clean));
    return true;
  } catch {
    return false;
  }
}

export function displayAddress(station) {
  return station.baseUrl.replace(/^https?:\/\//, "");
}

/** Every station in display order: the built-in one (if the build has one) first. */
export function allStations(list) {
  return BUILTIN_STATION === null ? [...list.custom] : [BUILTIN_STATION, ...list.custom];
}

export function findStation(list, id) {
  return allStations(list).find((station) => station.id === id) ?? null;
}

/** The station in use; null only in a build without a built-in station while the user has none. */
export function selectedStation(list) {
  return findStation(list, list.selected) ?? BUILTIN_STATION ?? list.custom[0] ?? null;
}

export function withSelected(list, id) {
  return { ...list, selected: id };
}

export function newCustomId(randomUUID = () => globalThis.crypto.randomUUID()) {
  return `custom-${randomUUID()}`;
}

/**
 * Checks the station dialog's fields against the list, once the backend has
 * checked the address: `checkAddress(text)` answers { ok: true, baseUrl } with
 * the normalised address or { ok: false, error } with the text to show.
 * `editingId` is the id of the station being edited, or null when adding.
 * Resolves to { ok: true, name, baseUrl } or { ok: false, error }.
 */
export async function validateStationForm(list, { name, baseUrl }, editingId, checkAddress) {
  const trimmedName = String(name).trim();
  if (!isValidStationName(trimmedName)) return { ok: false, error: MESSAGES.nameInvalid };
  const checked = await checkAddress(baseUrl);
  if (!checked.ok) return { ok: false, error: checked.error };
  const address = checked.baseUrl;
  const others = allStations(list).filter((station) => station.id !== editingId);
  if (others.some((station) => station.baseUrl === address)) return { ok: false, error: MESSAGES.duplicateAddress };
  const lowered = trimmedName.toLowerCase();
  if (others.some((station) => station.name.toLowerCase() === lowered)) {
    return { ok: false, error: MESSAGES.duplicateName };
  }
  if (editingId === null && list.custom.length >= MAX_CUSTOM_STATIONS) {
    return { ok: false, error: MESSAGES.tooMany };
  }
  return { ok: true, name: trimmedName, baseUrl: address };
}

/** The list after saving the dialog: the edited entry replaced in place, or a new one appended; it becomes selected. */
export function saveStation(list, station, editingId) {
  const custom =
    editingId === null
      ? [...list.custom, station]
      : list.custom.map((entry) => (entry.id === editingId ? { ...station, id: editingId } : entry));
  return { version: 1, selected: editingId ?? station.id, custom };
}

export function deleteStation(list, id) {
  const custom = list.custom.filter((entry) => entry.id !== id);
  return { version: 1, selected: startingSelection({ selected: "", custom }), custom };
}
