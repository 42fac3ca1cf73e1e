// The bodies of the wizard's four steps.
import * as C from "../check-state.js";
import { edition, editionsOf, families, familyOf } from "../clients.js";
import { h } from "../dom.js";
import * as I from "../icons.js";
import * as M from "../models.js";
import * as S from "../stations.js";
import * as W from "../wizard-state.js";
import { button, stationEmblem } from "./parts.js";

export function stationStepView(state, controls, actions) {
  const busy = controls.inputsDisabled;
  return h(
    "div",
    { class: "step-body", key: "step-0" },
    h(
      "fieldset",
      { class: "stations", disabled: busy },
      h("legend", { class: "sr-only" }, "选择中转站（单选）"),
      S.allStations(state.stations).length === 0 && h("p", { class: "stations-empty" }, "还没有中转站。请点击下方“添加其他中转站”，填写服务商提供的 API 地址。"),
      S.allStations(state.stations).map((station) => {
        const selected = station.id === state.stations.selected;
        return h(
          "div",
          { key: station.id, class: `station${selected ? " is-selected" : ""}` },
          h(
            "label",
            { class: "station-option" },
            h("input", {
              type: "radio",
              class: "radio",
              name: "station",
              value: station.id,
              checked: selected,
              onChange: () => actions.chooseStation(station.id),
            }),
            stationEmblem(station),
            h(
              "span",
              { class: "station-text" },
              h(
                "span",
                { class: "station-name" },
                h("span", { class: "station-name-text" }, station.name),
                station.builtin && h("span", { class: "badge" }, "默认"),
              ),
              h("span", { class: "station-address" }, S.displayAddress(station)),
            ),
          ),
          !station.builtin &&
            button(
              {
                class: "btn btn-icon btn-sm station-edit",
                "aria-label": `编辑 ${station.name}`,
                title: "编辑",
                onClick: (e) => actions.openStationDialog(station, e.currentTarget),
              },
              I.pencil({ size: 16 }),
            ),
        );
      }),
    ),
    button(
      { class: "add-station", disabled: busy, onClick: (e) => actions.openStationDialog(null, e.currentTarget) },
      h("span", { class: "add-icon" }, I.plus({ size: 18 })),
      h("span", { class: "add-text" }, h("span", { class: "add-title" }, "添加其他中转站"), h("span", { class: "add-sub" }, "填写名称和 API 地址")),
    ),
  );
}

export function clientStepView(state, controls, actions, shell) {
  const busy = controls.inputsDisabled;
  const family = state.client === null ? null : familyOf(state.client);
  const detection = W.detectionLine(state, shell);
  const notes = W.clientNotes(state);
  return h(
    "div",
    { class: "step-body", key: "step-1" },
    h(
      "fieldset",
      { class: "group", disabled: busy },
      h("legend", { class: "group-title" }, "选择客户端"),
      families().length === 0 && h("p", { class: "products-empty", role: "status" }, W.clientListPending(shell)),
      h(
        "div",
        { class: "products" },
        families().map((each) => {
          const selected = each.id === family;
          return h(
            "label",
            { key: each.id, class: `product${selected ? " is-selected" : ""}` },
            h("input", {
              type: "radio",
              class: "sr-radio",
              name: "family",
              value: each.id,
              checked: selected,
              onChange: () => actions.chooseFamily(each.id),
            }),
            h("span", { class: `product-mark mark-${each.id}` }, I.familyMark(each.id, { size: 22 })),
            h(
              "span",
              { class: "product-text" },
              h("span", { class: "product-name" }, each.name, h("span", { class: "product-maker" }, each.maker)),
              h("span", { class: "product-hint" }, each.hint),
            ),
            h("span", { class: "product-check", "aria-hidden": "true" }, I.check({ size: 14 })),
          );
        }),
      ),
    ),
    family !== null &&
    h(
      "fieldset",
      { class: "group", disabled: busy, key: "editions" },
      h("legend", { class: "group-title" }, "你使用哪个入口？"),
      h(
        "div",
        { class: "editions" },
        editionsOf(family).map((each) => {
          const selected = each.id === state.client;
          return h(
            "label",
            { key: each.id, class: `edition${selected ? " is-selected" : ""}` },
            h("input", {
              type: "radio",
              class: "radio",
              name: "edition",
              value: each.id,
              checked: selected,
              onChange: () => actions.chooseEdition(each.id),
            }),
            h("span", { class: "edition-mark" }, I.editionMark(each.icon, { size: 18 })),
            h("span", { class: "edition-text" }, h("span", { class: "edition-label" }, each.label), h("span", { class: "edition-hint" }, each.hint)),
          );
        }),
      ),
    ),
    targetsView(state, busy, actions),
    h(
      "p",
      { class: `detect${detection.found ? " is-found" : ""}`, role: "status" },
      h("span", { class: "dot", "aria-hidden": "true" }),
      h("span", null, detection.text),
    ),
    notes.blocked && h("div", { class: "note note-danger", key: "blocked" }, I.alert({ size: 18 }), h("p", null, notes.blocked)),
    notes.warnings.length > 0 &&
      h(
        "details",
        { class: "details", key: "warnings" },
        h("summary", null, I.chevron({ size: 14, className: "details-chevron" }), "查看兼容性说明"),
        h("ul", { class: "details-list" }, notes.warnings.map((text) => h("li", null, text))),
      ),
    h("p", { class: "fine-print" }, I.info({ size: 14 }), h("span", null, W.localOnlyNote(state))),
  );
}

// The settings files the client's editors read (user settings, profiles, a
// remote server's), each ticked unless the user leaves it out. Their names and
// paths come from the user's disk and are shown as text only.
function targetsView(state, busy, actions) {
  const rows = W.targetRows(state);
  if (rows.length === 0) return null;
  return h(
    "fieldset",
    { class: "group", disabled: busy, key: "targets" },
    h("legend", { class: "group-title" }, "写入哪些编辑器设置"),
    h(
      "ul",
      { class: "targets" },
      rows.map((row) =>
        h(
          "li",
          { key: `target:${row.name}`, class: `target${row.ticked ? " is-checked" : ""}${row.disabled ? " is-refused" : ""}` },
          h(
            "label",
            { class: "target-main" },
            h("input", {
              type: "checkbox",
              class: "checkbox",
              checked: row.ticked,
              disabled: row.disabled,
              onChange: (event) => actions.toggleTarget(row.name, event.target.checked),
            }),
            h(
              "span",
              { class: "target-text" },
              h(
                "span",
                { class: "target-name" },
                h("span", { class: "target-editor" }, row.editor),
                h("span", { class: "target-place" }, row.place, row.flatpak && h("span", { class: "target-flatpak", key: "flatpak" }, "（Flatpak）")),
              ),
              h("span", { class: "target-path mono" }, row.path),
            ),
          ),
          row.problem !== null && h("p", { class: "target-problem", key: "problem" }, I.alert({ size: 14 }), h("span", null, row.problem)),
          row.noExtension && h("p", { class: "target-note", key: "extension" }, I.info({ size: 14 }), h("span", null, W.TEXT.noExtension)),
        ),
      ),
    ),
    W.noTargetChosen(state) && h("p", { class: "target-none", role: "status", key: "none" }, W.TEXT.noTarget),
  );
}

export function keyStepView(state, controls, actions) {
  const busy = controls.inputsDisabled;
  const station = S.selectedStation(state.stations);
  const current = edition(state.client);
  return h(
    "form",
    {
      id: "key-form",
      class: "step-body",
      key: "step-2",
      novalidate: true,
      onSubmit: (event) => {
        event.preventDefault();
        actions.discover();
      },
    },
    h(
      "div",
      { class: "route", "aria-label": `${station.name} → ${current.name}` },
      h("span", { class: "route-end" }, stationEmblem(station, 28), h("span", { class: "route-name" }, station.name)),
      h("span", { class: "route-arrow", "aria-hidden": "true" }, I.arrowRight({ size: 16 })),
      h(
        "span",
        { class: "route-end" },
        h("span", { class: `emblem emblem-client mark-${current.family}` }, I.familyMark(current.family, { size: 16 })),
        h("span", { class: "route-name" }, current.name),
      ),
    ),
    h(
      "div",
      { class: "field" },
      h("label", { class: "field-label", for: "api-key" }, "API 密钥"),
      h(
        "div",
        { class: "input-group" },
        h("span", { class: "input-icon", "aria-hidden": "true" }, I.key({ size: 16 })),
        h("input", {
          id: "api-key",
          class: "input input-key mono",
          type: state.keyVisible ? "text" : "password",
          placeholder: "粘贴你的 API 密钥",
          maxlength: "4096",
          autocomplete: "off",
          spellcheck: "false",
          autocapitalize: "off",
          autocorrect: "off",
          "aria-describedby": "api-key-hint",
          value: state.apiKey,
          disabled: busy,
          onInput: (event) => actions.typeKey(event.target.value),
        }),
        button(
          {
            class: "btn btn-icon input-addon",
            "aria-label": state.keyVisible ? "隐藏密钥" : "显示密钥",
            title: state.keyVisible ? "隐藏密钥" : "显示密钥",
            disabled: busy,
            onClick: actions.toggleKeyVisible,
          },
          state.keyVisible ? I.eyeOff({ size: 18 }) : I.eye({ size: 18 }),
        ),
      ),
      h(
        "p",
        { class: "field-hint", id: "api-key-hint" },
        I.shield({ size: 14 }),
        h("span", null, "密钥仅发送至 ", h("span", { class: "mono address" }, S.displayAddress(station))),
      ),
    ),
    h(
      "div",
      { class: "next-note" },
      h("span", { class: "next-label" }, "下一步"),
      h("p", { class: "next-lines" }, h("span", null, "读取当前密钥的模型列表，"), h("span", null, "由你决定导入哪些模型。")),
    ),
  );
}

export function modelStepView(state, controls, actions) {
  const busy = state.busy !== null;
  const models = state.discovery?.models ?? [];
  const view = M.pickerView({ models, search: state.search, selection: state.selection, client: state.client, busy });
  const summary = M.selectionSummary(state.selection);
  return h(
    "div",
    { class: "step-body picker", key: "step-3" },
    h(
      "div",
      { class: "picker-tools" },
      h(
        "div",
        { class: "search" },
        h("label", { class: "sr-only", for: "model-search" }, "搜索模型"),
        h("span", { class: "input-icon", "aria-hidden": "true" }, I.search({ size: 16 })),
        h("input", {
          id: "model-search",
          class: "input",
          type: "search",
          placeholder: "搜索模型名称…",
          autocomplete: "off",
          spellcheck: "false",
          value: state.search,
          disabled: controls.inputsDisabled,
          onInput: (event) => actions.searchModels(event.target.value),
        }),
      ),
      h("span", { class: "picker-count" }, `${view.total} 个模型`),
    ),
    h(
      "div",
      { class: "picker-head" },
      h("h3", { class: "picker-heading" }, view.heading),
      button(
        { class: "btn btn-ghost btn-sm", disabled: view.bulkDisabled, onClick: () => actions.applyBulk(view) },
        view.bulkLabel,
      ),
    ),
    h(
      "div",
      { class: "model-list", role: "group", "aria-label": "勾选要导入的模型" },
      view.rows.length === 0
        ? h(
            "div",
            { class: "empty", key: "empty" },
            I.search({ size: 22 }),
            h("p", null, "没有找到匹配的模型"),
            button(
              { class: "btn btn-secondary btn-sm", disabled: controls.inputsDisabled, onClick: () => actions.searchModels("") },
              "清空搜索",
            ),
          )
        : view.rows.map((row) =>
            h(
              "div",
              {
                key: `model:${row.id}`,
                class: `model${row.checked ? " is-checked" : ""}${row.usable ? "" : " is-unusable"}`,
              },
              h(
                "label",
                { class: "model-main" },
                h("input", {
                  type: "checkbox",
                  class: "checkbox",
                  "aria-label": `导入 ${row.id}`,
                  checked: row.checked,
                  disabled: row.disabled,
                  onChange: (event) => actions.toggleModel(row.id, event.target.checked),
                }),
                h(
                  "span",
                  { class: "model-text" },
                  h("span", { class: "model-name" }, row.name),
                  row.showId && h("span", { class: "model-id mono" }, row.id),
                ),
              ),
              !row.usable && h("span", { class: "tag tag-warn" }, "不兼容桌面版"),
              row.checked &&
                button(
                  {
                    class: `default-button${row.isDefault ? " is-default" : ""}`,
                    "aria-label": `将 ${row.id} 设为默认模型`,
                    "aria-pressed": row.isDefault ? "true" : "false",
                    disabled: busy,
                    onClick: () => actions.setDefaultModel(row.id),
                  },
                  row.isDefault ? [I.star({ size: 13 }), h("span", null, "默认模型")] : h("span", null, "设为默认"),
                ),
            ),
          ),
    ),
    h(
      "p",
      { class: "summary", "aria-live": "polite" },
      h("span", { class: "summary-count" }, summary.count),
      h("span", { class: "summary-detail" }, summary.detail),
    ),
    checkRowView(state, actions),
    h("p", { class: "fine-print" }, I.info({ size: 14 }), h("span", null, M.interfaceNote(state.client))),
  );
}

function checkRowView(state, actions) {
  const view = C.checkView({ check: state.check, defaultId: state.selection.defaultId, busy: state.busy });
  return h(
    "div",
    { class: "check", key: "check" },
    h(
      "div",
      { class: "check-head" },
      button(
        { class: "btn btn-secondary btn-sm", disabled: view.disabled, "aria-describedby": "check-note", onClick: actions.checkConnection },
        view.running ? [I.spinner(), h("span", null, view.label)] : h("span", null, view.label),
      ),
      h(
        "p",
        { class: "check-note", id: "check-note" },
        view.subject && h("span", { class: "check-subject mono", key: "subject" }, view.subject),
        h("span", { key: "cost" }, view.note),
      ),
    ),
    h(
      "div",
      { class: "check-outcome", role: "status" },
      view.outcome &&
        h(
          "p",
          { class: `check-result check-${view.outcome.kind}`, key: view.outcome.kind },
          view.outcome.kind === "ok" ? I.check({ size: 16 }) : I.alert({ size: 16 }),
          h("span", null, view.outcome.text),
        ),
    ),
  );
}
