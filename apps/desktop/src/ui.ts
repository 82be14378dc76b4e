// What every screen shares: the message line, modal forms and running a command with its failure shown.

import { errorText, programStopped, ProgramUnreachable } from "./bridge";
import { button, h, replace } from "./dom";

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

// Shows a passing note; a lasting one stays until dismissed.
export function showInfo(text: string, lasting = false, detail: Node | null = null): void {
  show(text, "info", lasting, detail);
}

// Every message of the window is one of these, in one stack over the foot of the window: none moves
// what the screen shows. The oldest give way when too many pile up.
const mostShown = 5;

function show(text: string, kind: "error" | "warning" | "info", lasting: boolean, detail: Node | null): void {
  if (!messageLine) return;
  // The same message twice says nothing more: the one shown stays.
  for (const shown of messageLine.children) if (shown.firstChild?.textContent === text) return;
  const line = h("div", { class: `message ${kind}`, role: kind === "info" ? "status" : "alert" }, h("span", { class: "message-text" }, text),
    detail, button("×", () => line.remove(), { class: "dismiss", "aria-label": "Dismiss" }));
  messageLine.appendChild(line);
  while (messageLine.children.length > mostShown) messageLine.firstElementChild?.remove();
  if (!lasting) setTimeout(() => line.remove(), 4000);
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
      backdrop.remove();
      resolve(value);
    };
    const ok = button(okLabel, async () => {
      try {
        close(await read());
      } catch (e) {
        replace(error, errorText(e));
      }
    }, { class: "primary", "data-role": "ok" });
    const form = h("form", { class: "modal", role: "dialog", "aria-label": title, on: { submit: (ev) => { ev.preventDefault(); ok.click(); } } },
      h("h2", {}, title), body, error,
      h("div", { class: "modal-actions" }, button(cancelLabel, () => close(null), { "data-role": "cancel" }), ok));
    const backdrop = h("div", { class: "backdrop", on: { keydown: (ev) => { if (ev.key === "Escape" && !answerOnly) close(null); } } }, form);
    document.body.appendChild(backdrop);
    (body.querySelector("input, select, textarea") as HTMLElement | null)?.focus();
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
