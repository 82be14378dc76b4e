// Small DOM helpers. Text only ever enters the page as text nodes or attribute values, never as markup.

type Child = Node | string | number | null | undefined | false;
type Props = Record<string, unknown> & {
  class?: string;
  on?: Partial<{ [K in keyof HTMLElementEventMap]: (event: HTMLElementEventMap[K]) => void }>;
};

export function h<K extends keyof HTMLElementTagNameMap>(tag: K, props: Props = {}, ...children: Child[]): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === null) continue;
    if (name === "on") {
      for (const [event, handler] of Object.entries(value as object)) element.addEventListener(event, handler as EventListener);
    } else if (name === "class") {
      element.className = String(value);
    } else if (name in element && typeof value !== "string") {
      (element as unknown as Record<string, unknown>)[name] = value;
    } else if (value === false) {
      continue;
    } else if (name === "value" && "value" in element) {
      (element as HTMLInputElement).value = String(value);
    } else {
      element.setAttribute(name, value === true ? "" : String(value));
    }
  }
  append(element, children);
  return element;
}

export function append(parent: Node, children: Child[]): void {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    parent.appendChild(typeof child === "object" ? child : document.createTextNode(String(child)));
  }
}

export function clear(element: Element): void {
  while (element.firstChild) element.removeChild(element.firstChild);
}

export function replace(element: Element, ...children: Child[]): void {
  clear(element);
  append(element, children);
}

// Where the bridge serves a stored picture, relative to the page: uploaded files ("/files/...") below
// "asset/", iconset icons ("/icons/...") below "icon/". Anything else is not shown.
export function pictureUrl(path: string | null | undefined): string | null {
  if (!path) return null;
  const encode = (rest: string) => {
    const parts = rest.split("/").map(decodeSafe);
    // A stored path names a file below its folder; one that climbs out or has empty parts is not shown.
    if (parts.some((part) => part === "" || part === "." || part === ".." || part.includes("/"))) return null;
    return parts.map(encodeURIComponent).join("/");
  };
  let rest: string | null = null;
  if (path.startsWith("/files/")) rest = encode(path.slice("/files/".length));
  if (rest !== null) return "asset/" + rest;
  if (path.startsWith("/icons/")) rest = encode(path.slice("/icons/".length));
  if (rest !== null) return "icon/" + rest;
  return null;
}

function decodeSafe(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

// An icon as an image; a colour tints it through a CSS mask (stroke and fill icons), an original
// icon keeps its own colours.
export function picture(path: string | null | undefined, color: string | null = null, mode: string | null = null): HTMLElement | null {
  const url = pictureUrl(path);
  if (!url) return null;
  if (color && mode !== "original") {
    const masked = h("span", { class: "icon masked", role: "img" });
    // Made absolute: a browser may read a relative address in a custom property against the style
    // sheet that uses it rather than the page.
    const absolute = new URL(url, document.baseURI).href;
    masked.style.setProperty("--icon", `url("${absolute.replace(/["\\]/g, "\\$&")}")`);
    masked.style.backgroundColor = color;
    return masked;
  }
  return h("img", { class: "icon", src: url, alt: "", draggable: false });
}

// A button with a label and a click handler.
export function button(label: string, onClick: (event: MouseEvent) => void, props: Props = {}): HTMLButtonElement {
  return h("button", { type: "button", ...props, on: { click: onClick } }, label);
}

export function field(label: string, control: HTMLElement): HTMLLabelElement {
  return h("label", { class: "field" }, h("span", {}, label), control);
}

export function input(value: string | number | null, props: Props = {}): HTMLInputElement {
  const element = h("input", { type: "text", ...props });
  element.value = value === null ? "" : String(value);
  return element;
}

export function checkbox(checked: boolean, props: Props = {}): HTMLInputElement {
  const element = h("input", { type: "checkbox", ...props });
  element.checked = checked;
  return element;
}

export function select(options: Array<[string, string]>, value: string | null, props: Props = {}): HTMLSelectElement {
  const element = h("select", props, ...options.map(([v, label]) => h("option", { value: v }, label)));
  element.value = value ?? "";
  return element;
}

// An integer typed into a field, or null when the field is empty or holds something else.
export function intOf(control: HTMLInputElement): number | null {
  const text = control.value.trim();
  if (!/^-?\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : null;
}

// The fields a dialog gives the focus to, first one first.
export const dialogFields = "input, select, textarea";

// Puts a dialog's backdrop over the page and gives back what takes it away again. The dialog takes the
// focus, in its first field or, without one, itself: a key pressed goes to it, never to the button
// under it that opened it. The focus goes back on its close to where it was when it opened (a field
// of the dialog below, say), or, where that is gone, to the first field of the dialog now on top; a
// keystroke after the close lands where the user was. A dialog that closes under another one leaves
// the focus where it is, in the one on top.
export function showDialog(backdrop: HTMLElement): () => void {
  const before = document.activeElement;
  document.body.appendChild(backdrop);
  const dialog = backdrop.querySelector<HTMLElement>("[role='dialog']");
  const first = backdrop.querySelector<HTMLElement>(dialogFields);
  if (first) {
    first.focus();
  } else if (dialog) {
    dialog.tabIndex = -1;
    dialog.focus();
  }
  return () => {
    const focused = document.activeElement;
    const focusHere = focused === null || focused === document.body || backdrop.contains(focused);
    backdrop.remove();
    if (!focusHere) return;
    const backdrops = document.body.querySelectorAll<HTMLElement>(":scope > .backdrop");
    const top = backdrops.item(backdrops.length - 1);
    if (before instanceof HTMLElement && before.isConnected && before !== document.body && (!top || top.contains(before))) {
      before.focus();
    } else {
      top?.querySelector<HTMLElement>(dialogFields)?.focus();
    }
  };
}

// The error line under a field. `check` gives what is wrong with the field's value, or null when
// nothing is; `show` puts an error up (one found only on saving, too). An error shown is checked
// again with every change of the value and goes as soon as the value is right: it never tells of a
// value that is no longer there.
export function fieldError(control: HTMLInputElement | HTMLTextAreaElement, check: () => string | null): {
  element: HTMLElement; show: (text: string | null) => void; validate: () => boolean;
} {
  const element = h("div", { class: "field-error", role: "alert" });
  const show = (text: string | null) => {
    if (text === null) {
      clear(element);
      control.removeAttribute("aria-invalid");
    } else {
      replace(element, text);
      control.setAttribute("aria-invalid", "true");
    }
  };
  control.addEventListener("input", () => {
    if (element.firstChild) show(check());
  });
  const validate = () => {
    const text = check();
    show(text);
    return text === null;
  };
  return { element, show, validate };
}
