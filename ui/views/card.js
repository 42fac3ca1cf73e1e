// The wizard's card: the current step between its heading and its action
// bar, or the result of an import.
import { configurationName, configurationOf, edition } from "../clients.js";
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
      : state.preview !== null
        ? previewView(state, controls, actions)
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
      state.busy === "discover" &&
      button({ key: "cancel-discover", class: "btn btn-secondary", onClick: actions.cancelDiscovery }, "取消获取"),
    step === 2 &&
      h(
        "button",
        { key: "discover", type: "submit", form: "key-form", class: "btn btn-primary", disabled: controls.discoverDisabled },
        state.busy === "discover" ? [I.spinner(), h("span", null, "正在获取模型…")] : h("span", null, "获取可用模型"),
      ),
    step === 3 && W.noTargetChosen(state) && h("p", { class: "actions-hint", key: "no-target", role: "status" }, W.TEXT.noTarget),
    step === 3 &&
      button(
        { key: "import", class: "btn btn-primary", disabled: controls.importDisabled, onClick: actions.importSelection },
        state.busy === "preview" ? [I.spinner(), h("span", null, "正在准备改动预览…")] : h("span", null, `导入 ${current.name}`),
      ),
  );
}

// One line of a unified diff, marked by its kind so that colour is never the only sign.
function diffLine(line) {
  const kind = line.startsWith("+++") || line.startsWith("---")
    ? "file"
    : line.startsWith("@@")
      ? "hunk"
      : line.startsWith("+")
        ? "add"
        : line.startsWith("-")
          ? "del"
          : "same";
  return h("span", { class: `diff-line diff-${kind}` }, line, "\n");
}

function previewView(state, controls, actions) {
  const preview = state.preview;
  const files = preview.files;
  const current = edition(state.client);
  return [
    h(
      "div",
      { class: "card-head", key: "preview-head" },
      h("span", { class: "step-tag" }, "导入前确认"),
      h("h2", { id: "card-title", class: "card-title", tabindex: "-1" }, "确认要写入的改动"),
      h(
        "p",
        { class: "card-line" },
        files.length === 0 ? `${current.name} 的配置已是所选内容，导入不会改动任何文件。` : `将为 ${current.name} 写入 ${files.length} 个文件。密钥已隐藏。`,
      ),
    ),
    h(
      "div",
      { class: "step-body preview", key: "preview-body" },
      h(
        "ul",
        { class: "preview-files", "aria-label": "将写入的文件" },
        files.map((file) =>
          h(
            "li",
            { class: "preview-file", key: file.path },
            h(
              "div",
              { class: "preview-file-head" },
              h("span", { class: "preview-file-label" }, String(file.label ?? "")),
              file.created === true && h("span", { class: "tag", key: "new" }, "新建"),
            ),
            h("p", { class: "preview-file-path mono" }, String(file.path ?? "")),
            h(
              "details",
              { class: "details preview-diff", open: files.length <= 2 },
              h("summary", null, I.chevron({ size: 14, className: "details-chevron" }), "查看改动"),
              h("pre", { class: "diff mono", "aria-label": `${file.label} 的改动` }, String(file.diff ?? "").split("\n").filter((line, i, all) => line !== "" || i < all.length - 1).map(diffLine)),
            ),
          ),
        ),
      ),
      h("p", { class: "fine-print" }, I.shield({ size: 14 }), h("span", null, "写入前会备份每个文件；预览之后若有文件被改动，将不会写入任何内容。")),
    ),
    h(
      "div",
      { class: "actions", key: "preview-actions" },
      button(
        { key: "preview-back", class: "btn btn-secondary", disabled: controls.previewBackDisabled, onClick: actions.leavePreview },
        I.arrowLeft({ size: 16 }),
        h("span", null, "返回修改"),
      ),
      button(
        { key: "confirm", class: "btn btn-primary", disabled: controls.confirmDisabled, onClick: actions.confirmImport },
        state.busy === "import" ? [I.spinner(), h("span", null, "正在写入…")] : h("span", null, files.length === 0 ? "确认导入" : "确认写入"),
      ),
    ),
  ];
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
        { class: "written" },
        h("h3", { class: "section-title" }, "已写入的文件"),
        result.changed === true && state.written.length > 0
          ? h(
              "ul",
              { class: "written-files", key: "files" },
              state.written.map((file) =>
                h(
                  "li",
                  { class: "written-file" },
                  h("span", { class: "written-label" }, String(file.label ?? "")),
                  h("span", { class: "written-path mono" }, String(file.path ?? "")),
                ),
              ),
            )
          : h("p", { class: "card-line", key: "none" }, "配置已是所选内容，没有改动任何文件。"),
        h(
          "p",
          { class: "fine-print" },
          I.undo({ size: 14 }),
          h("span", null, `要撤销这次导入：点击顶部的“恢复原配置”，选择 ${configurationName(configurationOf(state.client))}，即可回到导入前的配置。`),
        ),
      ),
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
