// The frame of the page: the header, the wizard's surroundings, the footer,
// and the open dialog above them all.
import { VERSION } from "../build-config.js";
import { h } from "../dom.js";
import * as I from "../icons.js";
import * as H from "../machines-state.js";
import * as W from "../wizard-state.js";
import { cardView } from "./card.js";
import { dialogView } from "./dialogs.js";
import { button } from "./parts.js";

/** The whole page for the wizard's state, the open dialog (or null) and whether the page runs in the window. */
export function pageView({ state, dialog, shell, machines }, actions) {
  const controls = W.controls(state);
  return [
    h(
      "div",
      { class: "page", key: "page", inert: dialog !== null, "aria-busy": state.busy !== null ? "true" : null },
      headerView(state, controls, actions),
      h(
        "main",
        { class: "main" },
        shell && machineBarView(state, machines, actions),
        introView(state, shell, machines),
        stepperView(state, actions),
        cardView(state, controls, actions, shell),
        feedbackView(state, actions),
        stripView(state, controls, actions),
      ),
      footerView(actions),
    ),
    dialogView(dialog, actions, shell, machines),
  ];
}

function headerView(state, controls, actions) {
  const dark = state.theme === "dark";
  return h(
    "header",
    { class: "top" },
    h(
      "div",
      { class: "brand" },
      h("img", { class: "brand-logo", src: "/zenvra.svg", alt: "", width: "30", height: "30" }),
      h("span", { class: "brand-name" }, "Zenvra"),
      h("span", { class: "brand-sub" }, "Zizadaz"),
    ),
    h(
      "div",
      { class: "top-actions" },
      button(
        { class: "btn btn-ghost btn-sm", disabled: controls.restoreDisabled, onClick: (e) => actions.openRestore(e.currentTarget) },
        I.undo({ size: 16 }),
        h("span", null, "恢复原配置"),
      ),
      button(
        {
          class: "btn btn-icon",
          "aria-label": dark ? "切换浅色外观" : "切换深色外观",
          title: dark ? "浅色外观" : "深色外观",
          onClick: actions.toggleTheme,
        },
        dark ? I.sun() : I.moon(),
      ),
    ),
  );
}

/** Which machine the page configures: this one or an added server; and adding one. */
function machineBarView(state, machines, actions) {
  const connecting = H.connectingText(machines);
  return h(
    "nav",
    { class: "machines", key: "machines", "aria-label": "配置的机器" },
    h(
      "div",
      { class: "machine-list" },
      H.selectorItems(machines).map((item) =>
        item.kind === "add"
          ? button(
              {
                key: "add",
                class: "machine machine-add",
                disabled: item.disabled || state.busy !== null,
                onClick: (e) => actions.openMachinesDialog(e.currentTarget),
              },
              h("span", null, item.label),
            )
          : button(
              {
                key: `machine-${item.host ?? ""}`,
                class: `machine${item.current ? " is-current" : ""}`,
                "aria-pressed": item.current ? "true" : "false",
                "data-host": item.host ?? "",
                // The machine the page works on already: choosing it again does nothing.
                disabled: item.disabled || item.current || state.busy !== null,
                onClick: () => actions.chooseMachine(item.host),
              },
              item.host === null ? I.monitor({ size: 14 }) : I.terminal({ size: 14 }),
              h("span", { class: "machine-name" }, item.label),
            ),
      ),
    ),
    connecting && h("p", { class: "machine-connecting", role: "status", key: "connecting" }, I.spinner(), h("span", null, connecting)),
  );
}

function introView(state, shell, machines) {
  const banner = W.bannerText(state, shell);
  return h(
    "section",
    { class: "intro" },
    h("div", { class: "intro-head" }, h("h1", { class: "intro-title" }, "连接你的 AI 工具"), h("span", { class: "tag tag-place" }, H.placeTag(machines))),
    h("p", { class: "intro-line" }, "从密钥到模型，按你的选择配置。"),
    banner && h("p", { class: "banner", key: "banner" }, I.info({ size: 16 }), h("span", null, banner)),
  );
}

function stepperView(state, actions) {
  return h(
    "nav",
    { class: "stepper", "aria-label": "配置步骤" },
    h(
      "ol",
      { class: "steps" },
      W.stepperItems(state).map((item) =>
        h(
          "li",
          { key: `step-${item.index}`, class: `step${item.done ? " is-done" : ""}${item.current ? " is-current" : ""}` },
          button(
            {
              class: "step-button",
              disabled: item.disabled,
              "aria-current": item.current ? "step" : null,
              onClick: () => actions.goTo(item.index),
            },
            h("span", { class: "step-mark", "aria-hidden": "true" }, item.done ? I.check({ size: 14 }) : String(item.index + 1)),
            h("span", { class: "step-label" }, item.label),
          ),
        ),
      ),
    ),
  );
}

function feedbackView(state, actions) {
  const items = W.feedbackItems(state);
  return h(
    "div",
    { class: "feedback" },
    items.map((item) => {
      if (item.kind === "pending") {
        return h("div", { key: "pending", class: "alert alert-warn", role: "alert" }, I.alert({ size: 18 }), h("p", null, item.text));
      }
      if (item.kind === "message") {
        return h(
          "div",
          { key: "message", class: "alert alert-error", role: "alert" },
          I.alert({ size: 18 }),
          h("p", null, item.text),
          button({ class: "btn btn-icon btn-sm alert-close", "aria-label": "关闭提示", onClick: actions.dismissMessage }, I.close({ size: 16 })),
        );
      }
      return h("div", { key: "restored", class: "alert alert-ok", role: "status" }, I.check({ size: 18 }), h("p", null, item.text));
    }),
  );
}

function stripView(state, controls, actions) {
  const strip = W.strip(state);
  return h(
    "div",
    { class: "strip" },
    h("span", { class: "strip-text" }, I.shield({ size: 16 }), h("span", null, strip.text)),
    strip.restoreLabel &&
      button(
        { class: "btn btn-link", disabled: controls.restoreDisabled, onClick: (e) => actions.openRestore(e.currentTarget) },
        I.undo({ size: 15 }),
        h("span", null, strip.restoreLabel),
      ),
  );
}

function footerView(actions) {
  return h(
    "footer",
    { class: "footer" },
    h("span", null, "Zenvra Zizadaz"),
    button({ class: "btn btn-link btn-sm", onClick: (e) => actions.openAbout(e.currentTarget) }, `v${VERSION} · 关于`),
  );
}
