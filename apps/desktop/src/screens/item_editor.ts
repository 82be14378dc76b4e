// Editing one item: its states (title, colour, icon), its triggers with their action lists and the
// events bound to it; saved whole with set_item.

import { invoke } from "../bridge";
import { actionList, conditionEditor } from "../action_editor";
import * as a from "../actions";
import { checkJsonText } from "../actions";
import { Catalog, imageFilters, uploadPicked } from "../catalog";
import { button, checkbox, field, h, input, intOf, picture, replace, select } from "../dom";
import * as r from "../records";
import { attempt, modal } from "../ui";
import { variableTypesUsed } from "../variable_uses";

const triggerTypes: Array<[string, string]> = [
  ["press", "Press"], ["release", "Release"], ["hold", "Hold"], ["repeat", "Repeat"], ["every", "Every press"], ["event", "Event"],
];

// What tells two triggers apart that read alike.
const triggerHints: Partial<Record<string, string>> = {
  press: "runs when the key is pressed on a device, or with Press in the grid",
  every: "no press of a device starts it: put what a press does under Press",
};

interface IconsetDto { name: string; title: string; color: r.IconColorMode; icons: Array<{ name: string }> }

// Resolves true once the item was saved.
export async function editItem(item: r.SetItemDto): Promise<boolean> {
  const catalog = new Catalog();
  catalog.states = item.states;
  catalog.item = true;
  catalog.variableTypes = variableTypesUsed([...item.triggers.map((t) => t.actions), ...item.events.map((e) => e.actions)]);
  const saved = await modal(item.id === null ? "New item" : "Edit item", (body) => {
    const states = h("div", { class: "states" });
    const triggers = h("div", { class: "triggers" });
    const events = h("div", { class: "item-events" });
    body.classList.add("item-editor");
    body.append(h("h3", {}, "States"), states, h("h3", {}, "Triggers"), triggers, h("h3", {}, "Events"), events);
    renderStates(states, item);
    renderTriggers(triggers, item, catalog);
    renderEvents(events, item, catalog);
    return async () => {
      if (body.querySelector(".field-error:not(:empty)")) throw new Error("Some settings are not valid; correct them first.");
      if (item.states.length === 0) throw new Error("An item needs at least one state.");
      item.triggers = item.triggers.filter((t) => t.id !== null || t.actions.length > 0);
      await invoke("set_item", { item });
      return true;
    };
  });
  catalog.endEdit(saved === true ? item : null);
  return saved === true;
}

function renderStates(holder: HTMLElement, item: r.SetItemDto): void {
  const render = () => {
    replace(holder, ...item.states.map((state, index) => stateForm(state, index)),
      button("Add state", () => { item.states.push(r.setState({ title: r.setTitle() })); render(); }, { "data-action": "add-state" }));
  };
  const stateForm = (state: r.SetStateDto, index: number) => {
    const title = (state.title ??= r.setTitle());
    const text = input(title.value, { "aria-label": "Title", name: "title" });
    text.addEventListener("input", () => { title.value = text.value === "" ? null : text.value; });
    const font = input(title.font, { "aria-label": "Font" });
    font.addEventListener("input", () => { title.font = font.value || null; });
    const size = input(title.size, { type: "number", min: "1", "aria-label": "Size" });
    size.addEventListener("input", () => { title.size = intOf(size); });
    const textColor = colorInput(title.color, (v) => { title.color = v; }, "Title colour");
    const align = select([["", "Default"], ["top", "Top"], ["middle", "Middle"], ["bottom", "Bottom"]], title.align, { "aria-label": "Align" });
    align.addEventListener("change", () => { title.align = (align.value || null) as r.TextAlign | null; });
    const background = colorInput(state.color?.value ?? null, (v) => { state.color = v === null ? null : r.setColor(v); }, "Colour");
    const name = input(state.name, { "aria-label": "State name" });
    name.addEventListener("input", () => { state.name = name.value || null; });
    const iconHolder = h("div", { class: "icon-edit" });
    iconForm(iconHolder, state);
    return h("fieldset", { class: "state", "data-state": String(index) },
      h("legend", {}, `State ${index + 1}`),
      h("p", { class: "hint state-hint" }, "The name is what Change state lists this state by; no device shows it. The title is the text on the key."),
      field("Name", name), field("Title", text), field("Font", font), field("Size", size), field("Title colour", textColor),
      field("Align", align), field("Colour", background), iconHolder,
      item.states.length > 1 ? button("Remove state", () => { item.states.splice(index, 1); render(); }) : null);
  };
  render();
}

function colorInput(value: string | null, changed: (value: string | null) => void, label: string): HTMLElement {
  const on = checkbox(value !== null, { "aria-label": `${label} set` });
  const color = input(value ?? "#ffffff", { type: "color", "aria-label": label });
  const update = () => changed(on.checked ? color.value : null);
  on.addEventListener("change", update);
  color.addEventListener("input", () => { on.checked = true; update(); });
  return h("span", { class: "inline" }, on, color);
}

function iconForm(holder: HTMLElement, state: r.SetStateDto): void {
  const render = () => {
    const icon = state.icon;
    const parts: HTMLElement[] = [];
    // A state saved without an icon comes back with an icon record of no path: there is nothing to show.
    if (icon && icon.path !== "") {
      const tint = colorInput(icon.color, (v) => { icon.color = v; render(); }, "Icon colour");
      const mode = select([["", "Iconset's"], ["stroke", "Stroke"], ["fill", "Fill"], ["original", "Original"]], icon.mode, { "aria-label": "Icon mode" });
      mode.addEventListener("change", () => { icon.mode = (mode.value || null) as r.IconColorMode | null; render(); });
      const scale = input(icon.scale, { type: "number", min: "1", max: "100", "aria-label": "Icon scale" });
      scale.addEventListener("input", () => { icon.scale = intOf(scale); });
      parts.push(h("div", { class: "icon-preview" }, picture(icon.path, icon.color, icon.mode)), field("Icon colour", tint),
        field("Mode", mode), field("Scale", scale), button("Remove icon", () => { state.icon = null; render(); }));
    }
    parts.push(
      button("Icon from a file", () => void attempt(async () => {
        const stored = await uploadPicked("Choose an icon", imageFilters);
        if (stored) { state.icon = r.setIcon({ path: stored, version: (state.icon?.version ?? 0) + 1, mode: "original" }); render(); }
      })),
      button("Icon from an iconset", () => void attempt(async () => {
        const picked = await pickIconsetIcon();
        if (picked) { state.icon = r.setIcon({ path: picked.path, version: (state.icon?.version ?? 0) + 1, mode: picked.mode }); render(); }
      })));
    replace(holder, h("div", { class: "inline" }, ...parts));
  };
  render();
}

async function pickIconsetIcon(): Promise<{ path: string; mode: r.IconColorMode } | null> {
  const iconsets = await invoke<IconsetDto[]>("get_iconsets");
  return modal("Choose an icon", (body) => {
    let picked: { path: string; mode: r.IconColorMode } | null = null;
    const list = h("div", { class: "icon-picker" });
    const set = select(iconsets.map((s) => [s.name, s.title]), iconsets[0]?.name ?? null, { "aria-label": "Iconset" });
    const filter = input("", { "aria-label": "Search", placeholder: "Search" });
    const render = () => {
      const chosen = iconsets.find((s) => s.name === set.value);
      const words = filter.value.toLowerCase();
      replace(list, ...(chosen?.icons ?? []).filter((icon) => icon.name.toLowerCase().includes(words)).slice(0, 400).map((icon) => {
        const path = `/icons/${chosen!.name}/icons/${icon.name}`;
        const tile = button("", () => {
          picked = { path, mode: chosen!.color };
          for (const t of list.querySelectorAll(".picked")) t.classList.remove("picked");
          tile.classList.add("picked");
        }, { class: "icon-tile", title: icon.name });
        const image = picture(path);
        if (image) tile.appendChild(image);
        return tile;
      }));
    };
    set.addEventListener("change", render);
    filter.addEventListener("input", render);
    body.append(field("Iconset", set), filter, list);
    render();
    return () => {
      if (!picked) throw new Error("Choose an icon first.");
      return picked;
    };
  }, "Choose");
}

function renderTriggers(holder: HTMLElement, item: r.SetItemDto, catalog: Catalog): void {
  for (const [type, label] of triggerTypes) {
    let trigger = item.triggers.find((t) => t.type === type);
    if (!trigger) {
      trigger = r.setTrigger(type);
      item.triggers.push(trigger);
    }
    const list = h("div", { class: "trigger", "data-trigger": type });
    const hint = triggerHints[type];
    holder.append(h("details", { open: trigger.actions.length > 0 || type === "press" },
      h("summary", {}, label, hint ? h("span", { class: "hint trigger-hint" }, ` — ${hint}`) : null), list));
    actionList(list, trigger.actions, catalog);
  }
}

// A JSON text field checked as it is typed; `changed` gets the text (null when empty) once it parses.
export function jsonField(label: string, value: string | null, changed: (value: string | null) => void): HTMLElement {
  const text = h("textarea", { rows: 3, "aria-label": label, spellcheck: false });
  text.value = value ?? "";
  const error = h("div", { class: "field-error", role: "alert" });
  text.addEventListener("input", () => {
    const checked = checkJsonText(text.value);
    if (checked.ok) {
      replace(error);
      changed(checked.value);
    } else {
      replace(error, `Not valid JSON: ${checked.error}`);
    }
  });
  return h("div", {}, field(label, text), error);
}

// A source's Event Filter: none, or a condition on the event's fields and the other value sources.
// A stored filter the condition editor cannot show stays a text to edit as it is.
function eventFilter(s: r.SetEventSubscriptionDto, catalog: Catalog): HTMLElement {
  const holder = h("div", { class: "event-filter" });
  const render = () => {
    let condition: a.Condition | null = null;
    if (s.settings !== null) {
      try {
        condition = a.readCondition(JSON.parse(s.settings));
      } catch {
        condition = null;
      }
      if (condition === null) {
        replace(holder, jsonField("Event Filter (JSON condition)", s.settings, (v) => { s.settings = v; }));
        return;
      }
    }
    const on = checkbox(condition !== null, { "aria-label": "Event Filter" });
    on.addEventListener("change", () => {
      s.settings = on.checked ? JSON.stringify(a.and()) : null;
      render();
    });
    const tree = h("div", { class: "condition" });
    if (condition !== null) {
      const shown = condition;
      conditionEditor(tree, shown, () => { s.settings = JSON.stringify(shown); }, catalog);
    }
    replace(holder, h("label", { class: "inline" }, on, "Run only when"), tree);
  };
  render();
  return holder;
}

export function subscriptionsForm(holder: HTMLElement, subscriptions: r.SetEventSubscriptionDto[], catalog: Catalog): void {
  const render = () => {
    replace(holder, ...subscriptions.map((s, i) => {
      const group = input(s.group, { "aria-label": "Source group", placeholder: "plugin" });
      const type = input(s.type, { "aria-label": "Source event", placeholder: "event type" });
      group.addEventListener("input", () => { s.group = group.value; });
      type.addEventListener("input", () => { s.type = type.value; });
      return h("div", { class: "subscription" }, h("span", { class: "inline" }, group, type),
        eventFilter(s, catalog.forList({ subscriptions: [s] })),
        button("Remove source", () => { subscriptions.splice(i, 1); render(); }));
    }), sourcePicker(catalog, (group, type) => { subscriptions.push(r.setSubscription({ group, type })); render(); }));
  };
  render();
}

function sourcePicker(catalog: Catalog, add: (group: string, type: string) => void): HTMLElement {
  const picker = h("select", { "aria-label": "Add a source" }, h("option", { value: "" }, "Add a source…"));
  void catalog.plugins().then((plugins) => {
    for (const p of plugins) {
      if (p.events.length === 0) continue;
      picker.appendChild(h("optgroup", { label: p.title }, ...p.events.map((e) => h("option", { value: `${p.name}\u0000${e.type}` }, e.name))));
    }
  });
  picker.addEventListener("change", () => {
    const [group, type] = picker.value.split("\u0000");
    if (group && type) add(group, type);
  });
  return h("span", { class: "inline" }, picker, button("Add an empty source", () => add("", "")));
}

function renderEvents(holder: HTMLElement, item: r.SetItemDto, catalog: Catalog): void {
  const render = () => {
    replace(holder, ...item.events.map((event, index) => {
      const name = input(event.name, { "aria-label": "Event name" });
      name.addEventListener("input", () => { event.name = name.value; });
      const subscriptions = h("div");
      subscriptionsForm(subscriptions, event.subscriptions, catalog);
      const actions = h("div");
      actionList(actions, event.actions, catalog.forList({ subscriptions: event.subscriptions }));
      return h("fieldset", { class: "item-event" }, h("legend", {}, event.name || `Event ${index + 1}`),
        field("Name", name), jsonField("Settings (JSON)", event.settings, (v) => { event.settings = v; }),
        h("h4", {}, "Sources"), subscriptions, h("h4", {}, "Actions"), actions,
        button("Remove event", () => { item.events.splice(index, 1); render(); }));
    }), button("Add event", () => { item.events.push(r.reconcileEvent({ name: "New event" })); render(); }));
  };
  render();
}
