// Pieces that several views share.
import { h } from "../dom.js";
import * as I from "../icons.js";

export function button(props, ...children) {
  return h("button", { type: "button", ...props }, ...children);
}

export function stationEmblem(station, size = 36) {
  return station.builtin
    ? h("span", { class: "emblem emblem-logo" }, h("img", { src: "/zenvra.svg", alt: "", width: String(size), height: String(size) }))
    : h("span", { class: "emblem emblem-globe" }, I.globe({ size: Math.round(size * 0.55) }));
}
