// A small view layer: `h` describes elements, `patch` brings a real element's
// children in line with a description, reusing the nodes that are already
// there. Reusing nodes keeps focus, caret position and input-method
// composition intact while the page re-renders on every state change.

const SVG_NS = "http://www.w3.org/2000/svg";
const PROPERTIES = new Set(["value", "checked", "selected", "disabled", "indeterminate"]);

/** h("button", { class: "x", onClick }, "text", [more, children]) */
export function h(tag, props, ...children) {
  const { key = null, ...rest } = props ?? {};
  return { tag, key, props: rest, children: flatten(children) };
}

function flatten(children) {
  const out = [];
  for (const child of children) {
    if (child === null || child === undefined || child === false || child === true) continue;
    if (Array.isArray(child)) out.push(...flatten(child));
    else if (typeof child === "object") out.push(child);
    else out.push(String(child));
  }
  return out;
}

function namespaceFor(vnode, parentNs) {
  if (vnode.tag === "svg") return SVG_NS;
  return parentNs === SVG_NS && vnode.tag !== "foreignObject" ? SVG_NS : null;
}

function sameKind(node, vnode) {
  if (typeof vnode === "string") return node.nodeType === Node.TEXT_NODE;
  return node.nodeType === Node.ELEMENT_NODE && node.localName === vnode.tag && (node.__key ?? null) === vnode.key;
}

function dispatch(event) {
  const handler = event.currentTarget.__handlers?.[event.type];
  if (handler) handler(event);
}

function setProp(el, name, value, ns) {
  if (name.startsWith("on") && name.length > 2) {
    const type = name.slice(2).toLowerCase();
    el.__handlers ??= {};
    if (!(type in el.__handlers)) el.addEventListener(type, dispatch);
    el.__handlers[type] = value ?? null;
    return;
  }
  if (name === "ref") return;
  if (PROPERTIES.has(name) && ns === null) {
    // Compared with the live value: the user may have changed it since.
    if (el[name] !== value) el[name] = name === "value" ? (value ?? "") : Boolean(value);
    return;
  }
  if (value === null || value === undefined || value === false) {
    el.removeAttribute(name);
  } else {
    el.setAttribute(name, value === true ? "" : String(value));
  }
}

function updateProps(el, props, ns) {
  const previous = el.__props ?? {};
  for (const name of Object.keys(previous)) {
    if (name in props) continue;
    const cleared = name === "value" ? "" : PROPERTIES.has(name) ? false : null;
    setProp(el, name, name.startsWith("on") ? null : cleared, ns);
  }
  for (const [name, value] of Object.entries(props)) {
    if (PROPERTIES.has(name) || previous[name] !== value || !(name in previous)) setProp(el, name, value, ns);
  }
  el.__props = props;
}

function create(vnode, parentNs) {
  if (typeof vnode === "string") return document.createTextNode(vnode);
  const ns = namespaceFor(vnode, parentNs);
  const el = ns ? document.createElementNS(ns, vnode.tag) : document.createElement(vnode.tag);
  el.__key = vnode.key;
  // Children first: a select's value can only name an option that exists.
  patchChildren(el, vnode.children, ns);
  updateProps(el, vnode.props, ns);
  return el;
}

function update(node, vnode, parentNs) {
  if (typeof vnode === "string") {
    if (node.data !== vnode) node.data = vnode;
    return;
  }
  const ns = namespaceFor(vnode, parentNs);
  patchChildren(node, vnode.children, ns);
  updateProps(node, vnode.props, ns);
}

function patchChildren(parent, vchildren, ns) {
  const keyed = new Map();
  for (const node of parent.childNodes) if (node.__key !== undefined && node.__key !== null) keyed.set(node.__key, node);
  let index = 0;
  for (const vnode of vchildren) {
    const key = typeof vnode === "string" ? null : vnode.key;
    let node = null;
    if (key !== null) {
      node = keyed.get(key) ?? null;
      if (node && !sameKind(node, vnode)) node = null;
      keyed.delete(key);
    } else {
      const candidate = parent.childNodes[index];
      if (candidate && (candidate.__key ?? null) === null && sameKind(candidate, vnode)) node = candidate;
    }
    if (node) update(node, vnode, ns);
    else node = create(vnode, ns);
    const current = parent.childNodes[index] ?? null;
    if (current !== node) parent.insertBefore(node, current);
    index += 1;
  }
  while (parent.childNodes.length > index) parent.removeChild(parent.lastChild);
}

/** Makes the children of `container` match `vnodes`; then calls every `ref` with its element. */
export function patch(container, vnodes) {
  patchChildren(container, flatten([vnodes]), container.namespaceURI === SVG_NS ? SVG_NS : null);
  for (const el of container.querySelectorAll("*")) {
    const ref = el.__props?.ref;
    if (typeof ref === "function") ref(el);
  }
}
