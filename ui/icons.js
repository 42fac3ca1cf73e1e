// Line icons drawn inline, so that they follow the text colour of their
// place and need no extra requests.
import { h } from "./dom.js";

function icon(name, paths, { size = 18, className = "" } = {}) {
  return h(
    "svg",
    {
      class: `icon icon-${name} ${className}`.trim(),
      width: size,
      height: size,
      viewBox: "0 0 24 24",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "1.8",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      "aria-hidden": "true",
      focusable: "false",
    },
    paths.map((d) => (typeof d === "string" ? h("path", { d }) : d)),
  );
}

const circle = (cx, cy, r, extra = {}) => h("circle", { cx, cy, r, ...extra });

export const check = (o) => icon("check", ["M5 12.5l4.2 4.2L19 7"], o);
export const globe = (o) =>
  icon("globe", [circle(12, 12, 9), "M3 12h18", "M12 3c2.6 2.6 3.9 5.6 3.9 9s-1.3 6.4-3.9 9c-2.6-2.6-3.9-5.6-3.9-9S9.4 5.6 12 3z"], o);
export const pencil = (o) => icon("pencil", ["M4 20h4L19 9a2.1 2.1 0 0 0-3-3L5 17v3z", "M14.5 7.5l3 3"], o);
export const plus = (o) => icon("plus", ["M12 5v14", "M5 12h14"], o);
export const moon = (o) => icon("moon", ["M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"], o);
export const sun = (o) =>
  icon("sun", [circle(12, 12, 4), "M12 2.5v2", "M12 19.5v2", "M4.6 4.6l1.4 1.4", "M18 18l1.4 1.4", "M2.5 12h2", "M19.5 12h2", "M4.6 19.4L6 18", "M18 6l1.4-1.4"], o);
export const eye = (o) => icon("eye", ["M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z", circle(12, 12, 3)], o);
export const eyeOff = (o) =>
  icon("eye-off", ["M3 3l18 18", "M10.6 6.1A9.6 9.6 0 0 1 12 6c6 0 9.5 6 9.5 6a17 17 0 0 1-3 3.7", "M6.6 7.2A16.4 16.4 0 0 0 2.5 12S6 18.5 12 18.5c1.8 0 3.3-.5 4.6-1.2", "M9.9 10a3 3 0 0 0 4.1 4.1"], o);
export const arrowRight = (o) => icon("arrow-right", ["M5 12h14", "M13 6l6 6-6 6"], o);
export const arrowLeft = (o) => icon("arrow-left", ["M19 12H5", "M11 6l-6 6 6 6"], o);
export const undo = (o) => icon("undo", ["M9 14L4 9l5-5", "M4 9h10.5a5.5 5.5 0 0 1 0 11H11"], o);
export const shield = (o) => icon("shield", ["M12 3l7.5 3v5.5c0 4.6-3.2 8.3-7.5 9.5-4.3-1.2-7.5-4.9-7.5-9.5V6L12 3z", "M8.8 12.2l2.2 2.2 4.3-4.4"], o);
export const close = (o) => icon("close", ["M6 6l12 12", "M18 6L6 18"], o);
export const search = (o) => icon("search", [circle(11, 11, 6.5), "M20 20l-4.2-4.2"], o);
export const alert = (o) => icon("alert", ["M12 3.5L2.8 19.5h18.4L12 3.5z", "M12 10v4.2", "M12 17.2v.1"], o);
export const info = (o) => icon("info", [circle(12, 12, 9), "M12 11v5.5", "M12 7.6v.1"], o);
export const key = (o) => icon("key", [circle(8, 15, 4), "M11 12l8.5-8.5", "M16 7l2.5 2.5", "M14 9l2 2"], o);
export const star = (o) => icon("star", ["M12 3.8l2.5 5.1 5.6.8-4 3.9 1 5.6-5.1-2.7-5 2.7 1-5.6-4.1-3.9 5.6-.8L12 3.8z"], o);
export const monitor = (o) => icon("monitor", ["M3.5 5h17v11h-17z", "M9 20h6", "M12 16v4"], o);
export const terminal = (o) => icon("terminal", ["M3.5 4.5h17v15h-17z", "M7.5 9.5l3 2.5-3 2.5", "M12.5 15h4"], o);
export const brackets = (o) => icon("brackets", ["M8 5L3.5 12 8 19", "M16 5l4.5 7-4.5 7", "M13.5 4.5l-3 15"], o);
export const chevron = (o) => icon("chevron", ["M9 6l6 6-6 6"], o);

/** The Codex family's emblem: an open hexagon around a prompt. */
export const codexMark = (o) => icon("codex", ["M12 2.8l8 4.6v9.2l-8 4.6-8-4.6V7.4l8-4.6z", "M8.6 10l2.6 2-2.6 2", "M12.8 14.5h3"], o);
/** The Claude family's emblem: a speech shape with a spark. */
export const claudeMark = (o) =>
  icon("claude", ["M5 4.5h14a1.5 1.5 0 0 1 1.5 1.5v9.5A1.5 1.5 0 0 1 19 17h-8l-4.5 3.5V17H5a1.5 1.5 0 0 1-1.5-1.5V6A1.5 1.5 0 0 1 5 4.5z", "M12 7.5v6", "M9 10.5h6", "M9.9 8.4l4.2 4.2", "M14.1 8.4l-4.2 4.2"], o);

export function familyMark(familyId, options) {
  return familyId === "codex" ? codexMark(options) : claudeMark(options);
}

/** An edition's drawing, by the icon name the backend's client table gives it. */
export function editionMark(iconName, options) {
  if (iconName === "desktop") return monitor(options);
  if (iconName === "editor") return brackets(options);
  return terminal(options);
}

export function spinner() {
  return h("span", { class: "spinner", "aria-hidden": "true" });
}
