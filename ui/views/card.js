// The wizard's card: the current step between its heading and its action
// bar, or the result of an import.
import { edition } from "../clients.js";
import { h } from "../dom.js";
import * as I from "../icons.js";
import * as S from "../stations.js";
import * as W from "../wizard-state.js";
import { button } from "./parts.js";
import { clientStepView, keyStepView, modelStepView, stationStepView } from "./steps.js";

const STEP_VIEWS = [stationStepView, clientStepView, keyStepView, modelStepView];

export function cardView(state, controls, actions, shell) {
  return h(
    "section",
    { class: "card", "aria-labelledby": "card-title" },
    state.result !== null
      ? resultView(state, controls, actions)
      : [cardHeadView(state), STEP_VIEWS[state.step](state, controls, actions, shell), actionBarView(state, controls, actions)],
  );
}

function cardHeadView(state) {
  const heading = W.cardHeading(state);
  return h(
    "div",
    { class: "card-head", key: "head" },
    h("span", { class: "step-tag" }, heading.tag),
    h("h2", { id: "card-title", class: "card-title", tabindex: "-1" }, heading.title),
    h("p", { class: "card-line" }, heading.line),
  );
}

function actionBarView(state, controls, actions) {
  const step = state.step;
  const current = edition(state.client);
  return h(
    "div",
    { class: "actions", key: "actions" },
    step === 0
      ? h("p", { class: "actions-hint", key: "hint" }, "每次连接只使用一个中转站")
      : button(
          { key: "back", class: "btn btn-secondary", disabled: controls.backDisabled, onClick: () => actions.goTo(step - 1) },
          I.arrowLeft({ size: 16 }),
          h("span", null, "上一步"),
        ),
    step <= 1 &&
      button(
        { key: "next", class: "btn btn-primary", disabled: controls.nextDisabled, onClick: () => actions.goTo(step + 1) },
        h("span", null, "下一步"),
        I.arrowRight({ size: 16 }),
      ),
    step === 2 &&
      h(
        "button",
        { key: "discover", type: "submit", form: "key-form", class: "btn btn-primary", disabled: controls.discoverDisabled },
        state.busy === "discover" ? [I.spinner(), h("span", null, "正在获取模型…")] : h("span", null, "获取可用模型"),
      ),
    step === 3 &&
      button(
        { key: "import", class: "btn btn-primary", disabled: controls.importDisabled, onClick: actions.importSelection },
        state.busy === "import" ? [I.spinner(), h("span", null, "正在导入…")] : h("span", null, `导入 ${current.name}`),
      ),
  );
}

function resultView(state, controls, actions) {
  const result = state.result;
  const current = edition(state.client);
  const selected = Array.isArray(result.selectedModels) ? result.selectedModels : [];
  const nextSteps = Array.isArray(result.nextSteps) ? result.nextSteps : [];
  const warnings = Array.isArray(result.warnings) ? result.warnings : [];
  const item = (label, value, mono = false) =>
    h("div", { class: "summary-item" }, h("dt", null, label), h("dd", { class: mono ? "mono" : null, title: value }, value));
  return [
    h(
      "div",
      { class: "result-head", key: "result-head" },
      h("span", { class: "result-check", "aria-hidden": "true" }, I.check({ size: 26 })),
      h("h2", { id: "card-title", class: "card-title", tabindex: "-1" }, "配置已写入，等待客户端重启"),
      h("p", { class: "card-line" }, `${current.name} · 已保存中转站和所选模型`),
    ),
    h(
      "div",
      { class: "step-body result", key: "result-body" },
      h(
        "dl",
        { class: "result-summary" },
        item("中转站", S.selectedStation(state.stations).name),
        item("默认模型", String(result.model ?? ""), true),
        item("已导入模型", `${selected.length} 个`),
      ),
      h("ul", { class: "chips", "aria-label": "已导入模型" }, selected.map((id) => h("li", { class: "chip mono" }, id))),
      h(
        "div",
        { class: "next-steps" },
        h("h3", { class: "section-title" }, "接下来"),
        h("ol", { class: "numbered" }, nextSteps.map((text) => h("li", null, text))),
        h("p", { class: "fine-print" }, I.info({ size: 14 }), h("span", null, "已验证配置写入；尚未验证客户端实际发出请求。")),
      ),
      warnings.length > 0 &&
        h(
          "details",
          { class: "details" },
          h("summary", null, I.chevron({ size: 14, className: "details-chevron" }), "兼容性提示"),
          h("ul", { class: "details-list" }, warnings.map((text) => h("li", null, text))),
        ),
    ),
    h(
      "div",
      { class: "actions", key: "result-actions" },
      h("p", { class: "actions-hint" }, I.shield({ size: 14 }), h("span", null, "原配置已备份")),
      button({ class: "btn btn-primary", disabled: controls.configureAnotherDisabled, onClick: actions.configureAnother }, "配置另一个客户端"),
    ),
  ];
}
