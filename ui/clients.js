// The clients the page configures, as the backend's client table describes
// them (the `client_table` command): the editions the wizard offers, the
// product families they belong to, and the configurations the restore dialog
// offers. The two Codex editions write one configuration, so the backend's
// restore points name that configuration "codex" for both. Until the table
// has arrived (and outside the application, where it never does) every list
// is empty.

let table = { families: [], clients: [], configurations: [] };

/** Takes the backend's table; an answer of another shape leaves the lists empty. */
export function setClientTable(answer) {
  const list = (value) => (Array.isArray(value) ? Object.freeze([...value]) : Object.freeze([]));
  table = Object.freeze({
    families: list(answer?.families),
    clients: list(answer?.clients),
    configurations: list(answer?.configurations),
  });
}

export function editions() {
  return table.clients;
}

export function families() {
  return table.families;
}

/** The configurations in the restore dialog's order, with the names it shows for them. */
export function configurations() {
  return table.configurations;
}

export function familyOf(clientId) {
  return table.clients.find((each) => each.id === clientId)?.family ?? null;
}

const UNKNOWN_EDITION = Object.freeze({ id: "", family: "", configuration: "", name: "", label: "", hint: "", icon: "terminal" });

export function edition(clientId) {
  return table.clients.find((each) => each.id === clientId) ?? table.clients[0] ?? UNKNOWN_EDITION;
}

export function editionsOf(familyId) {
  return table.clients.filter((each) => each.family === familyId);
}

/** The configuration an edition writes; a name the table does not know stays as it is. */
export function configurationOf(clientId) {
  return table.clients.find((each) => each.id === clientId)?.configuration ?? clientId;
}

/** The first edition that writes a configuration; a name the table does not know stays as it is. */
export function firstEditionOf(clientId) {
  return table.clients.find((each) => each.configuration === clientId)?.id ?? clientId;
}

export function configurationName(clientId) {
  return table.configurations.find((each) => each.client === clientId)?.name ?? clientId;
}
