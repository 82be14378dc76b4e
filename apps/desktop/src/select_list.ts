// The drop-downs' lists, drawn by the page. The native window's engine opens a drop-down's list as a
// window of its own, right under the control whatever room the screen has there, and draws it light
// in the dark window: a list low in a dialog ran off the screen. Every single-choice <select> stays
// as it is (its value, options and events); only the opening of its list is taken over, here, once
// for the whole document.

export interface ControlBox { left: number; top: number; bottom: number; width: number }
export interface Placement { left: number; top: number; width: number; maxHeight: number }

// What a list keeps between itself and the window's edges.
const margin = 4;

// Where a list of its natural `width`×`height` opens for a control at `control` in a window of
// `view`: at the control's left edge (moved left to stay inside), below it where it fits, else on the
// side with more room, no taller than the room there (it scrolls inside).
export function placeList(control: ControlBox, list: { width: number; height: number }, view: { width: number; height: number }): Placement {
  const width = Math.max(0, Math.min(Math.max(list.width, control.width), view.width - 2 * margin));
  const left = Math.max(0, Math.min(control.left, view.width - margin - width));
  const below = Math.max(0, view.height - margin - control.bottom);
  const above = Math.max(0, control.top - margin);
  if (list.height <= below || below >= above) return { left, top: control.bottom, width, maxHeight: below };
  return { left, top: control.top - Math.min(list.height, above), width, maxHeight: above };
}

interface Open {
  select: HTMLSelectElement;
  list: HTMLElement;
  entries: HTMLElement[];
  active: number;
  watch: MutationObserver;
  // Where the control stood when its list was placed.
  at: { left: number; top: number };
}

let open: Open | null = null;

const dropDown = (target: EventTarget | null): HTMLSelectElement | null =>
  target instanceof HTMLSelectElement && !target.multiple && target.size <= 1 && !target.disabled ? target : null;

const pickable = (entry: HTMLElement | undefined) => entry !== undefined && entry.getAttribute("aria-disabled") !== "true";

function close(): void {
  if (!open) return;
  open.watch.disconnect();
  open.list.remove();
  open = null;
}

function setActive(index: number): void {
  if (!open) return;
  const { list, entries } = open;
  entries[open.active]?.classList.remove("active");
  open.active = index;
  const entry = entries[index];
  if (!entry) return;
  entry.classList.add("active");
  list.setAttribute("aria-activedescendant", entry.id);
  // Scrolled inside the list only: moving anything else would close it.
  if (entry.offsetTop < list.scrollTop) list.scrollTop = entry.offsetTop;
  else if (entry.offsetTop + entry.offsetHeight > list.scrollTop + list.clientHeight) {
    list.scrollTop = entry.offsetTop + entry.offsetHeight - list.clientHeight;
  }
}

// The pickable entry `steps` away from the active one, stopping at the ends (±Infinity: an end).
function moved(steps: number): number {
  const { entries, active } = open!;
  const pickables = entries.map((_, i) => i).filter((i) => pickable(entries[i]));
  if (pickables.length === 0) return active;
  let at = pickables.indexOf(active);
  if (at < 0) {
    // An active entry that cannot be picked (the select's value is a disabled option): counted from
    // where it stands among the others.
    const next = pickables.findIndex((i) => i > active);
    at = (next < 0 ? pickables.length : next) - (steps > 0 ? 1 : 0);
  }
  return pickables[Math.max(0, Math.min(pickables.length - 1, at + steps))]!;
}

// The user's pick: the value, and the events the engine sends for a pick that changes it.
function pick(index: number): void {
  if (!open || !pickable(open.entries[index])) return;
  const { select } = open;
  close();
  select.focus({ preventScroll: true });
  if (select.selectedIndex === index) return;
  select.selectedIndex = index;
  select.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

function openList(select: HTMLSelectElement): void {
  close();
  const list = document.createElement("div");
  list.className = "select-list";
  list.setAttribute("role", "listbox");
  const label = select.getAttribute("aria-label");
  if (label) list.setAttribute("aria-label", label);
  const entries: HTMLElement[] = [];
  const entry = (option: HTMLOptionElement, grouped: boolean) => {
    const item = document.createElement("div");
    item.id = `select-list-${option.index}`;
    item.setAttribute("role", "option");
    item.className = grouped ? "in-group" : "";
    item.textContent = option.label;
    item.setAttribute("aria-selected", String(option.selected));
    if (option.disabled || (option.parentElement instanceof HTMLOptGroupElement && option.parentElement.disabled)) {
      item.setAttribute("aria-disabled", "true");
    }
    entries[option.index] = item;
    return item;
  };
  for (const child of select.children) {
    if (child instanceof HTMLOptionElement) list.append(entry(child, false));
    else if (child instanceof HTMLOptGroupElement) {
      const header = document.createElement("div");
      header.className = "select-list-group";
      header.setAttribute("role", "presentation");
      header.textContent = child.label;
      list.append(header, ...[...child.children].filter((o) => o instanceof HTMLOptionElement).map((o) => entry(o, true)));
    }
  }
  list.addEventListener("mousedown", (event) => event.preventDefault());
  list.addEventListener("mousemove", (event) => {
    const at = entries.indexOf((event.target as Element).closest<HTMLElement>("[role='option']")!);
    if (at >= 0 && at !== open?.active && pickable(entries[at])) setActive(at);
  });
  list.addEventListener("click", (event) => pick(entries.indexOf((event.target as Element).closest<HTMLElement>("[role='option']")!)));
  list.style.visibility = "hidden";
  document.body.append(list);
  const box = select.getBoundingClientRect();
  const place = placeList(box, { width: list.offsetWidth, height: list.offsetHeight },
    { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight });
  Object.assign(list.style, {
    left: `${place.left}px`, top: `${place.top}px`, minWidth: `${place.width}px`, maxWidth: `${place.width}px`,
    maxHeight: `${place.maxHeight}px`, visibility: "",
  });
  const watch = new MutationObserver(() => { if (!select.isConnected) close(); });
  watch.observe(document.body, { childList: true, subtree: true });
  open = { select, list, entries, active: -1, watch, at: { left: box.left, top: box.top } };
  setActive(Math.max(0, select.selectedIndex));
}

function onKey(event: KeyboardEvent): void {
  const opening = event.key === " " || event.key === "Enter" || event.key === "F4" ||
    (event.altKey && (event.key === "ArrowDown" || event.key === "ArrowUp"));
  if (!open) {
    const select = dropDown(event.target);
    if (!select || !opening || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    openList(select);
    return;
  }
  // The list's keys go to it alone: an Escape closes the list, not the dialog it opened in.
  const { entries, list, active } = open;
  const page = Math.max(1, Math.floor(list.clientHeight / Math.max(1, entries[active]?.offsetHeight ?? 1)) - 1);
  const typed = event.key.length === 1 && event.key !== " " && !event.ctrlKey && !event.metaKey && !event.altKey;
  if (event.key === "Tab") {
    close();
    return;
  }
  if (event.key === "Escape" || (opening && event.key !== " " && event.key !== "Enter")) close();
  else if (event.key === "Enter" || event.key === " ") pick(active);
  else if (event.key === "ArrowDown") setActive(moved(1));
  else if (event.key === "ArrowUp") setActive(moved(-1));
  else if (event.key === "PageDown") setActive(moved(page));
  else if (event.key === "PageUp") setActive(moved(-page));
  else if (event.key === "Home") setActive(moved(-Infinity));
  else if (event.key === "End") setActive(moved(Infinity));
  else if (typed) {
    const letter = event.key.toLowerCase();
    const count = entries.length;
    for (let step = 1; step <= count; step++) {
      const i = (active + step) % count;
      if (pickable(entries[i]) && entries[i]!.textContent!.trim().toLowerCase().startsWith(letter)) {
        setActive(i);
        break;
      }
    }
  } else return;
  event.preventDefault();
  event.stopPropagation();
}

function onPress(event: MouseEvent): void {
  if (open && open.list.contains(event.target as Node)) return;
  const select = event.button === 0 ? dropDown(event.target) : null;
  const again = open !== null && open.select === select;
  close();
  if (!select) return;
  // The engine opens its own list on this press; the page's opens instead, a second press closes it.
  event.preventDefault();
  select.focus({ preventScroll: true });
  if (!again) openList(select);
}

// A scroll that moves the control leaves its list behind: it closes. The event comes after the
// scroll itself, so one of a scroll made before the list opened finds the control where it was.
function onScroll(event: Event): void {
  if (!open || open.list.contains(event.target as Node)) return;
  const box = open.select.getBoundingClientRect();
  if (box.left !== open.at.left || box.top !== open.at.top) close();
}

// Takes over the opening of every drop-down's list of the document.
export function installSelectLists(): void {
  document.addEventListener("mousedown", onPress, true);
  document.addEventListener("keydown", onKey, true);
  document.addEventListener("scroll", onScroll, true);
  // The list's keys are read while its control has the focus; once the focus is elsewhere, it closes.
  document.addEventListener("focusout", (event) => { if (open && event.target === open.select) close(); }, true);
  addEventListener("resize", close);
}
