// What every screen shares: the message line, modal forms and running a command with its failure shown.

import { errorText, programStopped, ProgramUnreachable } from "./bridge";
import { button, h, replace, showDialog } from "./dom";

let messageLine: HTMLElement | null = null;
let screenOpener: ((id: string) => void) | null = null;

// How a screen sends the user to another one (the navigation sets it up).
export function setScreenOpener(open: (id: string) => void): void {
  screenOpener = open;
}

export function openScreen(id: string): void {
  screenOpener?.(id);
}

export function mountMessages(element: HTMLElement): void {
  messageLine = element;
  // A dialog that opens, closes, grows or shrinks changes the room the messages have beside it.
  const dialogs = new ResizeObserver(() => placeMessages());
  new MutationObserver(() => {
    dialogs.disconnect();
    for (const dialog of document.body.querySelectorAll(":scope > .backdrop > .modal")) dialogs.observe(dialog);
    placeMessages();
  }).observe(document.body, { childList: true });
  window.addEventListener("resize", () => placeMessages());
  // Fewer messages may fit in the room above the dialog again.
  new MutationObserver(() => placeMessages()).observe(element, { childList: true });
}

// Room kept between the messages and the edges of the window and of a dialog (px).
const messageGap = 8;
// Narrower than this, the room beside a dialog is not used.
const narrowestBeside = 160;
const widestMessages = 480;

// Without a dialog the messages float over the foot of the window (the style sheet puts them there).
// With one, they keep to the room above it (the dialog always leaves some) while they fit there, else
// to the room beside it where there is enough: they never cover a control of the dialog; what does not
// fit scrolls.
function placeMessages(): void {
  if (!messageLine) return;
  const style = messageLine.style;
  const backdrops = document.body.querySelectorAll<HTMLElement>(":scope > .backdrop");
  const dialog = backdrops.item(backdrops.length - 1)?.querySelector<HTMLElement>(".modal");
  if (!dialog) {
    for (const name of ["top", "left", "right", "bottom", "width", "max-height"]) style.removeProperty(name);
    return;
  }
  const box = dialog.getBoundingClientRect();
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight;
  style.top = `${messageGap}px`;
  style.bottom = "auto";
  style.left = "auto";
  style.right = `${messageGap}px`;
  style.width = `${Math.min(widestMessages, width - 2 * messageGap)}px`;
  style.maxHeight = `${Math.max(0, box.top - 2 * messageGap)}px`;
  const beside = width - box.right - 2 * messageGap;
  if (messageLine.scrollHeight > messageLine.clientHeight && beside >= narrowestBeside) {
    style.left = `${box.right + messageGap}px`;
    style.right = "auto";
    style.width = `${Math.min(widestMessages, beside)}px`;
    style.maxHeight = `${height - 2 * messageGap}px`;
  }
}

// How long a passing note stays: time to read it, a few seconds at least, longer for a longer one.
function noteTime(text: string): number {
  return Math.min(12000, 4000 + 40 * text.length);
}

// Shows a failure as its text stands. Once the program has stopped, the page has said so, and the
// calls that fail for that reason add nothing to it. `detail` goes under the text (a list, say).
export function showError(e: unknown, detail: Node | null = null): void {
  if (e instanceof ProgramUnreachable && programStopped()) return;
  show(errorText(e), "error", true, detail);
}

// Shows a failure in plain words (`words`: what failed and what the user can do), with the
// program's own text of it behind a closed disclosure.
export function showFailure(words: string, e: unknown): void {
  if (e instanceof ProgramUnreachable && programStopped()) return;
  show(words, "error", true, technicalDetail(errorText(e)));
}

// The program's own text of a failure, for whoever needs it: it speaks of the program's insides and
// names files by their whole paths in the data folder, so it stays folded away until asked for.
export function technicalDetail(text: string): HTMLElement {
  return h("details", { class: "message-details" }, h("summary", {}, "Details"), h("p", { class: "message-detail" }, text));
}

// How far work under way has come: a bar and its share in per cent.
export function progressBar(): { element: HTMLElement; update: (done: number, total: number) => void } {
  const bar = h("progress", { max: 1, value: 0 });
  const share = h("span", { class: "progress-share" }, "0 %");
  return {
    element: h("span", { class: "message-progress" }, bar, share),
    update: (done, total) => {
      const fraction = total > 0 ? Math.min(1, done / total) : 1;
      bar.value = fraction;
      share.textContent = `${Math.floor(fraction * 100)} %`;
    },
  };
}

// Shows what went otherwise than set up although nothing failed; it stays until dismissed.
export function showWarning(text: string): void {
  show(text, "warning", true, null);
}

// Shows a passing note (what was done, what to know): it goes on its own once it has been read.
export function showInfo(text: string, detail: Node | null = null): void {
  show(text, "info", false, detail);
}

// Every message of the window is one of these, in one stack over the window: none moves what the
// screen shows. Notes go on their own; failures and warnings stay until dismissed. The oldest give
// way when too many pile up.
const mostShown = 5;

function show(text: string, kind: "error" | "warning" | "info", lasting: boolean, detail: Node | null): void {
  if (!messageLine) return;
  // The same message twice says nothing more: the one shown stays.
  for (const shown of messageLine.children) if (shown.firstChild?.textContent === text) return;
  const line = h("div", { class: `message ${kind}`, role: kind === "info" ? "status" : "alert" }, h("span", { class: "message-text" }, text),
    detail, button("×", () => line.remove(), { class: "dismiss", "aria-label": "Dismiss" }));
  messageLine.appendChild(line);
  while (messageLine.children.length > mostShown) messageLine.firstElementChild?.remove();
  placeMessages();
  // The newest is in sight, from its first line, where the stack has to scroll.
  messageLine.scrollTop = line.offsetTop;
  if (!lasting) goesAfterReading(line, noteTime(text));
}

// A passing note goes after its time, which starts again while the pointer or the focus is on it:
// it is not taken away from under a user reading it.
function goesAfterReading(line: HTMLElement, time: number): void {
  let timer = setTimeout(() => line.remove(), time);
  const hold = () => clearTimeout(timer);
  const release = () => {
    if (line.matches(":hover") || line.contains(document.activeElement)) return;
    clearTimeout(timer);
    timer = setTimeout(() => line.remove(), time);
  };
  line.addEventListener("pointerenter", hold);
  line.addEventListener("focusin", hold);
  line.addEventListener("pointerleave", release);
  line.addEventListener("focusout", () => setTimeout(release));
}

// Runs a step and shows its failure; gives undefined when it failed.
export async function attempt<T>(step: () => Promise<T>): Promise<T | undefined> {
  try {
    return await step();
  } catch (e) {
    showError(e);
    return undefined;
  }
}

// A modal form: `build` fills the body and gives the function that reads it (throwing to refuse);
// resolves with what it read, or null when cancelled. Escape cancels, unless `answerOnly`: a question
// that must be answered by one of its two buttons stays until it is.
export function modal<T>(title: string, build: (body: HTMLElement) => () => T | Promise<T>, okLabel = "Save",
  cancelLabel = "Cancel", answerOnly = false): Promise<T | null> {
  return new Promise((resolve) => {
    const body = h("div", { class: "modal-body" });
    const error = h("div", { class: "modal-error", role: "alert" });
    const read = build(body);
    const close = (value: T | null) => {
      hide();
      resolve(value);
    };
    const ok = button(okLabel, async () => {
      try {
        close(await read());
      } catch (e) {
        replace(error, errorText(e));
      }
    }, { class: "primary", "data-role": "ok" });
    // What kept the form from being saved told of the values it was saved with: a change makes it stale.
    const changed = () => replace(error);
    const form = h("form", { class: "modal", role: "dialog", "aria-label": title, on: {
      submit: (ev) => { ev.preventDefault(); ok.click(); }, input: changed, change: changed,
    } },
      h("h2", {}, title), body, error,
      h("div", { class: "modal-actions" }, button(cancelLabel, () => close(null), { "data-role": "cancel" }), ok));
    const backdrop = h("div", { class: "backdrop", on: { keydown: (ev) => { if (ev.key === "Escape" && !answerOnly) close(null); } } }, form);
    const hide = showDialog(backdrop);
  });
}

export async function askText(title: string, label: string, value = ""): Promise<string | null> {
  return modal(title, (body) => {
    const control = h("input", { type: "text", name: "text", "aria-label": label });
    control.value = value;
    body.appendChild(h("label", { class: "field" }, h("span", {}, label), control));
    return () => control.value;
  });
}

export async function confirmAction(title: string, text: string, okLabel = "Delete"): Promise<boolean> {
  const answer = await modal(title, (body) => {
    body.appendChild(h("p", {}, text));
    return () => true;
  }, okLabel);
  return answer === true;
}
