// The dialogs: the station form, the about box and the restore dialog, each
// drawn from its own state.
import { VERSION } from "../build-config.js";
import { h } from "../dom.js";
import * as I from "../icons.js";
import * as H from "../machines-state.js";
import * as R from "../restore-state.js";
import { button } from "./parts.js";

export function dialogView(dialog, actions, shell, machines) {
  if (dialog === null) return null;
  if (dialog.kind === "station") return stationDialogView(dialog, actions);
  if (dialog.kind === "about") return aboutDialogView(actions);
  if (dialog.kind === "machines") return machinesDialogView(dialog, machines, actions);
  return restoreDialogView(dialog, actions, shell);
}

function dialogFrame({ id, title, closeLabel, closeDisabled = false, onClose, body }) {
  return h(
    "div",
    { class: "overlay", key: `overlay-${id}` },
    h(
      "div",
      {
        id: `${id}-panel`,
        class: `dialog dialog-${id}`,
        role: "dialog",
        "aria-modal": "true",
        "aria-labelledby": `${id}-title`,
        tabindex: "-1",
      },
      h(
        "div",
        { class: "dialog-head" },
        h("h2", { id: `${id}-title`, class: "dialog-title" }, title),
        button({ class: "btn btn-icon dialog-close", "aria-label": closeLabel, disabled: closeDisabled, onClick: onClose }, I.close({ size: 18 })),
      ),
      body,
    ),
  );
}

function stationDialogView(dialog, actions) {
  const editing = dialog.editingId !== null;
  return dialogFrame({
    id: "station",
    title: editing ? "编辑中转站" : "添加中转站",
    closeLabel: "关闭站点设置",
    onClose: actions.closeDialog,
    body: h(
      "form",
      {
        class: "dialog-body",
        novalidate: true,
        onSubmit: (event) => {
          event.preventDefault();
          actions.submitStation();
        },
      },
      h("p", { class: "dialog-intro" }, "保存名称与 API 地址，方便下次选择。"),
      h(
        "div",
        { class: "field" },
        h("label", { class: "field-label", for: "station-name" }, "站点名称"),
        h("input", {
          id: "station-name",
          class: "input",
          type: "text",
          placeholder: "例如：我的中转站",
          maxlength: "32",
          autocomplete: "off",
          value: dialog.name,
          onInput: (event) => actions.editStation({ name: event.target.value }),
        }),
      ),
      h(
        "div",
        { class: "field" },
        h("label", { class: "field-label", for: "station-url" }, "API 地址"),
        h("input", {
          id: "station-url",
          class: "input mono",
          type: "text",
          inputmode: "url",
          placeholder: "https://api.example.com",
          maxlength: "2048",
          autocomplete: "off",
          spellcheck: "false",
          autocapitalize: "off",
          autocorrect: "off",
          "aria-describedby": "station-url-hint",
          value: dialog.baseUrl,
          onInput: (event) => actions.editStation({ baseUrl: event.target.value }),
        }),
        h("p", { class: "field-hint", id: "station-url-hint" }, "填写服务商提供的 API 基础地址，可包含 /v1。"),
      ),
      dialog.error && h("div", { class: "alert alert-error", role: "alert", key: "error" }, I.alert({ size: 18 }), h("p", null, dialog.error)),
      editing && h("p", { class: "fine-print", key: "delete-note" }, I.info({ size: 14 }), h("span", null, "删除仅移除列表记录，已导入的客户端配置不受影响。")),
      h(
        "div",
        { class: "dialog-actions" },
        editing && button({ key: "delete", class: "btn btn-danger", onClick: actions.deleteEditedStation }, "删除"),
        h("span", { class: "spacer", key: "spacer" }),
        button({ key: "cancel", class: "btn btn-secondary", onClick: actions.closeDialog }, "取消"),
        h("button", { key: "submit", type: "submit", class: "btn btn-primary" }, editing ? "保存修改" : "保存并选择"),
      ),
    ),
  });
}

function machinesDialogView(dialog, machines, actions) {
  const working = dialog.working;
  return dialogFrame({
    id: "machines",
    title: "添加服务器",
    closeLabel: "关闭服务器设置",
    closeDisabled: working,
    onClose: actions.closeDialog,
    body: h(
      "form",
      {
        class: "dialog-body",
        novalidate: true,
        onSubmit: (event) => {
          event.preventDefault();
          actions.addMachine(dialog.input);
        },
      },
      h("p", { class: "dialog-intro" }, H.MACHINE_TEXT.hint),
      h(
        "div",
        { class: "field" },
        h("label", { class: "field-label", for: "machine-host" }, "服务器"),
        h("input", {
          id: "machine-host",
          class: "input mono",
          type: "text",
          placeholder: "用户名@主机",
          maxlength: "255",
          autocomplete: "off",
          spellcheck: "false",
          autocapitalize: "off",
          autocorrect: "off",
          "aria-describedby": "machine-host-hint",
          disabled: working,
          value: dialog.input,
          onInput: (event) => actions.typeMachineHost(event.target.value),
        }),
        h("p", { class: "field-hint", id: "machine-host-hint" }, "填写 用户名@主机，或 ~/.ssh/config 中的 Host 名称。"),
      ),
      hostSection({
        key: "config-hosts",
        title: "~/.ssh/config 中的服务器",
        hosts: machines.configHosts,
        verb: "添加",
        style: "btn-secondary",
        disabled: working,
        act: actions.addMachine,
      }),
      hostSection({
        key: "added-hosts",
        title: "已添加的服务器",
        hosts: machines.hosts,
        verb: "移除",
        style: "btn-danger",
        disabled: working,
        act: actions.removeMachine,
      }),
      dialog.error && h("div", { class: "alert alert-error", role: "alert", key: "error" }, I.alert({ size: 18 }), h("p", null, dialog.error)),
      h(
        "div",
        { class: "dialog-actions" },
        h("span", { class: "spacer", key: "spacer" }),
        button({ key: "close", class: "btn btn-secondary", disabled: working, onClick: actions.closeDialog }, "完成"),
        h("button", { key: "submit", type: "submit", class: "btn btn-primary", disabled: working }, working ? [I.spinner(), h("span", null, "正在保存…")] : "添加"),
      ),
    ),
  });
}

// One titled list of hosts, each with a button that acts on it; nothing when the list is empty.
// Host names come from the user's files and are set as text.
function hostSection({ key, title, hosts, verb, style, disabled, act }) {
  if (hosts.length === 0) return false;
  return h(
    "section",
    { class: "machine-section", key, "aria-label": title },
    h("h3", { class: "machine-section-title" }, title),
    h(
      "ul",
      { class: "machine-rows" },
      hosts.map((host) =>
        h(
          "li",
          { key: `${key}-${host}`, class: "machine-row" },
          h("span", { class: "machine-row-name mono" }, host),
          button({ class: `btn ${style} btn-sm`, disabled, "aria-label": `${verb} ${host}`, onClick: () => act(host) }, verb),
        ),
      ),
    ),
  );
}

function aboutDialogView(actions) {
  return dialogFrame({
    id: "about",
    title: "Zenvra Zizadaz",
    closeLabel: "关闭对话框",
    onClose: actions.closeDialog,
    body: h(
      "div",
      { class: "dialog-body about" },
      h("img", { class: "about-logo", src: "/zenvra.svg", alt: "", width: "56", height: "56" }),
      h("p", { class: "about-version" }, `v${VERSION} · 本地 API 配置器`),
      h("p", { class: "about-text" }, "仅保存站点名称和地址。密钥仅用于所选站点的请求及客户端配置，不写入浏览器存储。"),
      h("div", { class: "dialog-actions" }, h("span", { class: "spacer" }), button({ id: "about-ok", class: "btn btn-primary", onClick: actions.closeDialog }, "知道了")),
    ),
  });
}

function restoreBodyView(view, dialog, actions) {
  const body = view.body;
  if (body.kind === "outcome") {
    return h(
      "div",
      { class: "outcome", key: "outcome" },
      h("span", { class: "result-check", "aria-hidden": "true" }, I.check({ size: 24 })),
      h("h3", { class: "outcome-title" }, body.heading),
      h("p", { class: "outcome-line" }, body.line),
    );
  }
  if (body.kind === "loading") {
    return h("p", { class: "loading", role: "status", key: "loading" }, I.spinner(), h("span", null, "正在检查配置…"));
  }
  if (body.kind === "choose") {
    return h(
      "div",
      { class: "restore-choose", key: "choose" },
      h("p", { class: "dialog-intro" }, "撤回 Zenvra 对配置文件的修改，回到导入前。"),
      h(
        "div",
        { class: "field" },
        h("label", { class: "field-label", for: "restore-client" }, "选择客户端"),
        h(
          "div",
          { class: "select-wrap" },
          h(
            "select",
            {
              id: "restore-client",
              class: "input select",
              disabled: body.selectDisabled,
              value: dialog.chosen,
              onChange: (event) => actions.chooseRestoreClient(event.target.value),
            },
            body.offered.map((row) => h("option", { key: row.client, value: row.client, selected: row.client === dialog.chosen }, row.name)),
          ),
          I.chevron({ size: 14, className: "select-chevron" }),
        ),
      ),
      body.point && restorePointView(body.point),
      body.pendingHint && h("div", { class: "note note-warn", key: "pending" }, I.alert({ size: 16 }), h("p", null, "上次导入未完成，将先撤回那次修改。")),
      body.showConfirm &&
        h(
          "label",
          { class: "confirm", key: "confirm" },
          h("input", {
            type: "checkbox",
            class: "checkbox",
            checked: dialog.confirm,
            disabled: dialog.restoring,
            onChange: (event) => actions.confirmOverwrite(event.target.checked),
          }),
          h("span", null, "同时撤销导入后的配置改动"),
        ),
      body.exitHint && h("p", { class: "fine-print", key: "exit" }, I.info({ size: 14 }), h("span", null, "请先退出对应客户端，恢复后重新打开。")),
    );
  }
  if (body.kind === "empty") return h("p", { class: "empty-text", key: "empty" }, body.text);
  return null;
}

function restorePointView(point) {
  return h(
    "section",
    { class: "restore-point", key: "point", "aria-label": "恢复点" },
    h("p", { class: "restore-when" }, point.when),
    h(
      "ul",
      { class: "restore-files" },
      point.files.map((file) =>
        h(
          "li",
          { class: `restore-file${file.modified ? " is-modified" : ""}` },
          h("span", { class: "restore-file-label" }, file.label),
          h("span", { class: "restore-file-path mono" }, file.path),
          h("span", { class: "restore-file-state" }, file.state),
        ),
      ),
    ),
  );
}

function restoreDialogView(dialog, actions, shell) {
  const view = R.restoreView(dialog, shell);
  let buttons;
  if (view.buttons.kind === "outcome") {
    buttons = [
      view.buttons.continue &&
        button({ key: "continue", class: "btn btn-secondary", disabled: view.buttons.continueDisabled, onClick: actions.continueRestoring }, "继续恢复"),
      button({ key: "done", class: "btn btn-primary", disabled: view.closeDisabled, onClick: actions.closeDialog }, "完成"),
    ];
  } else if (view.buttons.kind === "acknowledge") {
    buttons = [button({ key: "ack", class: "btn btn-primary", disabled: view.closeDisabled, onClick: actions.closeDialog }, "知道了")];
  } else {
    buttons = [
      button({ key: "cancel", class: "btn btn-secondary", disabled: view.closeDisabled, onClick: actions.closeDialog }, "取消"),
      button(
        { key: "restore", class: "btn btn-primary", disabled: view.buttons.restoreDisabled, onClick: actions.restoreChosen },
        dialog.restoring ? [I.spinner(), h("span", null, "正在恢复…")] : h("span", null, "恢复"),
      ),
    ];
  }
  return dialogFrame({
    id: "restore",
    title: "恢复原配置",
    closeLabel: "关闭恢复窗口",
    closeDisabled: view.closeDisabled,
    onClose: actions.closeDialog,
    body: h(
      "div",
      { class: "dialog-body" },
      restoreBodyView(view, dialog, actions),
      view.error &&
        h(
          "div",
          { class: "alert alert-error", role: "alert", key: "error" },
          I.alert({ size: 18 }),
          h("p", null, view.error),
          view.recheck &&
            button({ class: "btn btn-secondary btn-sm alert-action", disabled: view.recheckDisabled, onClick: actions.loadRestorePoints }, "重新检查"),
        ),
      h("div", { class: "dialog-actions", key: "actions" }, h("span", { class: "spacer" }), buttons),
    ),
  });
}
