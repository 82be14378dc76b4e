// Editing an action list: every built-in kind with its settings and child lists, and plugin actions,
// whose settings pass their plugin's editor page when it has one and are JSON text otherwise.

import * as a from "./actions";
import { Catalog, soundFilters, uploadPicked, type PluginDto } from "./catalog";
import { button, checkbox, field, h, input, intOf, replace, select } from "./dom";
import type { RoutineDto, SetActionDto, VariableDto, VariableType, VariableValue } from "./records";
import { store } from "./state";
import { invoke } from "./bridge";
import { attempt, confirmAction } from "./ui";
import { fileName } from "./failures";
import { boardLabel, missingBoardChoice, missingBoardNote, missingVariableChoice, missingVariableNote, profileLabel, variableTypeLabel } from "./names";
import { argumentsLeftOut, givenArgumentsNote, leftOutQuestion, literalChangeQuestion, literalType, pickNeedsConfirming } from "./variable_uses";
import {
  conversionNote, fieldValue, findChoice, isBlankLiteral, literalForType, matchingOption, operandChoices, operandForType, operandKinds, optionArgs, optionKey,
  otherChoiceId, pickSource,
  shownSections, sourceChoices, type SourceChoice, type SourceField,
} from "./sources";

const kindLabels: Record<a.SystemKind, string> = {
  "next-state": "Next state", "random-state": "Random state", "change-state": "Change state", "open-board": "Open board",
  "go-back": "Go back", "switch-profile": "Switch profile", delay: "Delay", "play-sound": "Play sound",
  "stop-sound": "Stop sound", "set-variable": "Set variable", hotkey: "Hotkey", "call-routine": "Call routine",
  "if-else": "If / else", "random-action": "Random action",
};

// Renders `list` into `container`; every change edits `list` in place.
export function actionList(container: HTMLElement, list: SetActionDto[], catalog: Catalog): void {
  const render = () => {
    // Every kind is a button of its group, all in sight at once: a drop-down of them all ran past
    // its list's height.
    const add = (value: string) => {
      const [group, type] = splitOnce(value);
      list.push(group === "system" ? a.newSystemAction(type as a.SystemKind) : a.newPluginAction(group, type));
      render();
    };
    const kindButton = (value: string, label: string) => button(label, () => add(value), { "data-kind": value });
    const kinds = h("div", { class: "action-adder", role: "group", "aria-label": "Action kinds", hidden: true },
      ...a.kindGroups.map(([group, members]) => h("div", { class: "kind-group" }, h("span", { class: "kind-group-label" }, group),
        ...members.map((k) => kindButton(`system:${k}`, kindLabels[k])))));
    void catalog.plugins().then((plugins) => {
      for (const plugin of plugins) {
        if (plugin.actions.length === 0) continue;
        kinds.appendChild(h("div", { class: "kind-group" }, h("span", { class: "kind-group-label" }, plugin.title),
          ...plugin.actions.map((act) => kindButton(`${plugin.name}:${act.type}`, act.name))));
      }
    });
    const adder = button("Add an action…", () => {
      kinds.hidden = !kinds.hidden;
      adder.setAttribute("aria-expanded", String(!kinds.hidden));
    }, { "data-role": "add-action", "aria-expanded": "false" });
    replace(container,
      h("ol", { class: "action-list" }, ...list.map((action, index) => h("li", { class: "action", "data-kind": action.type },
        actionRow(action, index)))),
      adder, kinds);
  };

  const actionRow = (action: SetActionDto, index: number): HTMLElement => {
    const system = action.group === "system";
    const label = system ? kindLabels[action.type as a.SystemKind] ?? action.type : `${action.group}: ${action.type}`;
    const enabled = checkbox(action.enabled, { "aria-label": "Enabled", on: { change: () => { action.enabled = enabled.checked; } } });
    const head = h("div", { class: "action-head" }, h("strong", {}, label), h("label", { class: "inline" }, enabled, "enabled"),
      index > 0 ? button("↑", () => { swap(index, index - 1); }, { "aria-label": "Move up" }) : null,
      index < list.length - 1 ? button("↓", () => { swap(index, index + 1); }, { "aria-label": "Move down" }) : null,
      button("Remove", () => { list.splice(index, 1); render(); }));
    const body = h("div", { class: "action-body" });
    if (system) {
      if (a.hasSettings(action.type)) settingsForm(body, action, action.type, catalog);
      for (const role of a.childRoles[action.type as a.SystemKind] ?? []) {
        const children = (action.children[role] ??= []);
        const holder = h("div", { class: "children", "data-role": role });
        body.append(h("div", { class: "role" }, role), holder);
        actionList(holder, children, catalog);
      }
    } else {
      pluginSettings(body, action, catalog);
    }
    return h("div", {}, head, body);
  };

  const swap = (i: number, j: number) => {
    [list[i], list[j]] = [list[j]!, list[i]!];
    render();
  };

  render();
}

function splitOnce(text: string): [string, string] {
  const at = text.indexOf(":");
  return [text.slice(0, at), text.slice(at + 1)];
}

// The form of one built-in kind's settings; each change rewrites the action's settings text.
function settingsForm(body: HTMLElement, action: SetActionDto, kind: a.KindWithSettings, catalog: Catalog): void {
  const settings = a.readSettings(kind, action.settings) as Record<string, unknown>;
  const error = h("div", { class: "field-error", role: "alert" });
  const save = () => {
    try {
      action.settings = a.settingsText(kind, settings as never);
      replace(error);
    } catch (e) {
      replace(error, e instanceof Error ? e.message : String(e));
    }
  };
  // The stored text stays as it is until the user changes something.
  const set = (name: string, value: unknown) => {
    settings[name] = value;
    save();
  };
  const form = h("div", { class: "settings" });
  body.append(form, error);
  switch (kind) {
    case "delay": {
      const ms = input(settings.ms as number, { type: "number", min: "0", step: "1", "aria-label": "Milliseconds" });
      ms.addEventListener("input", () => set("ms", intOf(ms) ?? -1));
      form.append(field("Wait (ms)", ms));
      break;
    }
    case "hotkey": {
      const mode = select([["tap", "Tap"], ["down", "Hold down"], ["up", "Let up"]], settings.mode as string);
      mode.addEventListener("change", () => set("mode", mode.value));
      const key = select(a.keyNames.map((k) => [k, k]), settings.key as string, { "aria-label": "Key" });
      key.addEventListener("change", () => set("key", key.value));
      // The program's own labels for the keys, and whether it may press keys at all.
      const permission = h("span", { class: "inline" });
      void catalog.keyboard().then((keyboard) => {
        if (!keyboard) return;
        for (const option of key.options) {
          const known = keyboard.keys.find((k) => k.code === option.value);
          if (known) option.textContent = known.label;
        }
      });
      void catalog.hotkeyPermission().then((allowed) => {
        if (allowed !== false) return;
        replace(permission, h("span", { class: "field-note" }, "Korvel may not press keys yet."),
          button("Allow key presses", () => void attempt(async () => {
            await invoke("request_hotkey_permission");
            if (await invoke<boolean>("get_hotkey_permission")) replace(permission);
          })));
      });
      const mods = a.modifiers.map((m) => {
        const box = checkbox((settings.modifiers as string[]).includes(m));
        box.addEventListener("change", () => set("modifiers", a.modifiers.filter((_, i) => boxes[i]!.checked)));
        return box;
      });
      const boxes = mods;
      form.append(field("Mode", mode), h("div", { class: "inline" }, ...a.modifiers.map((m, i) => h("label", { class: "inline" }, mods[i]!, m))),
        field("Key", key), permission);
      break;
    }
    case "open-board": {
      const board = select([["", "Choose a board"]], settings.boardUuid as string, { "aria-label": "Board" });
      const note = h("span", { class: "field-note", "data-role": "missing-board" });
      let missing: string | null = null;
      const showNote = () => replace(note, missing !== null && board.value === missing ? missingBoardNote : null);
      // The boards under their profiles, each called as the Boards screen calls it.
      void catalog.boards().then((boards) => {
        for (const p of store.profiles) {
          const own = boards.filter((x) => x.profile.id === p.id).map((x) => x.board);
          if (own.length === 0) continue;
          board.appendChild(h("optgroup", { label: profileLabel(p, store.profiles) }, ...own.map((b) => h("option", { value: b.uuid }, boardLabel(b, own)))));
        }
        // A board deleted since the action was made is shown as missing until another is picked.
        const uuid = settings.boardUuid as string;
        if (uuid !== "" && !boards.some((x) => x.board.uuid === uuid)) {
          missing = uuid;
          board.appendChild(h("option", { value: uuid }, missingBoardChoice));
        }
        board.value = uuid;
        showNote();
      });
      board.addEventListener("change", () => { set("boardUuid", board.value); showNote(); });
      form.append(field("Board", h("span", { class: "inline" }, board, note)));
      break;
    }
    case "switch-profile": {
      const profile = select([], String(settings.profileId), { "aria-label": "Profile" });
      for (const p of store.profiles) profile.appendChild(h("option", { value: String(p.id) }, profileLabel(p, store.profiles)));
      profile.value = String(settings.profileId);
      profile.addEventListener("change", () => set("profileId", Number(profile.value)));
      form.append(field("Profile", profile));
      break;
    }
    case "change-state": {
      const state = select([["", "Choose a state"], ...catalog.states.map((s, i): [string, string] => [s.uuid, s.name ?? `State ${i + 1}`])],
        settings.value as string, { "aria-label": "State" });
      state.addEventListener("change", () => set("value", state.value));
      form.append(field("State", state));
      break;
    }
    case "play-sound": {
      // The file goes by its own name: the stored path is where the program keeps its copy, which
      // tells the user nothing.
      const path = input(fileName(settings.path as string), { readOnly: true, "aria-label": "Sound file" });
      // What became of the file picked: why it was refused, or how far its copy has come.
      const report = h("div", { class: "pick-report", "aria-live": "polite" });
      const pick = button("Choose file", () => void attempt(async () => {
        const stored = await uploadPicked("Choose a sound", soundFilters, "sound", report);
        if (stored && catalog.picked(stored, settings.path as string)) { path.value = fileName(stored); set("path", stored); }
      }));
      const name = input(settings.name as string, { "aria-label": "Tag" });
      name.addEventListener("input", () => set("name", name.value));
      const volume = input(settings.volume as number, { type: "range", min: "0", max: "1", step: "0.05" });
      volume.addEventListener("input", () => set("volume", Number(volume.value)));
      const device = select([["", "Default device"]], settings.device as string, { "aria-label": "Device" });
      void catalog.audioDevices().then((devices) => {
        for (const d of devices) device.appendChild(h("option", { value: d }, d));
        device.value = settings.device as string;
      });
      device.addEventListener("change", () => set("device", device.value));
      const wait = checkbox(settings.await as boolean);
      wait.addEventListener("change", () => set("await", wait.checked));
      form.append(field("File", h("span", { class: "inline sound-file" }, path, pick)), report, field("Tag", name), field("Volume", volume),
        field("Device", device), field("Wait for the end", wait));
      break;
    }
    case "stop-sound": {
      const name = input(settings.name as string, { "aria-label": "Tag", placeholder: "empty: every sound" });
      name.addEventListener("input", () => set("name", name.value));
      form.append(field("Tag", name));
      break;
    }
    case "set-variable": {
      const variable = select([["", "Choose a variable"]], settings.variableUuid as string, { "aria-label": "Variable" });
      const valueHolder = h("div");
      const note = h("span", { class: "field-note", "data-role": "wanted-type" });
      // A value the action came with is one somebody set, whatever it is.
      const named = settings.variableUuid !== "";
      let variables: VariableDto[] = [];
      let missing: { uuid: string; type: VariableType | null } | null = null;
      const showNote = () => replace(note, missing?.type && variable.value === missing.uuid ? missingVariableNote(missing.type) : null);
      // The value follows the chosen variable's type: a literal of that kind, or a value source.
      const renderValue = () => {
        const type = variables.find((v) => v.uuid === settings.variableUuid)?.type ?? null;
        const start = asOperand(settings.value as VariableValue | a.Operand);
        const typed = literalForType(type, start);
        if (typed !== start) set("value", typed.type === "source" ? typed : typed.value);
        operandEditor(valueHolder, typed, (value) => set("value", value), true, catalog, type);
      };
      void catalog.variables().then((known) => {
        variables = [...known];
        // A variable this computer lacks (an imported action's) is shown as missing until another is picked,
        // with the type the actions use it as, whose variables are offered first.
        const uuid = settings.variableUuid as string;
        if (uuid !== "" && !variables.some((v) => v.uuid === uuid)) {
          missing = { uuid, type: literalType(settings.value as VariableValue | a.Operand) ?? catalog.variableTypes.get(uuid) ?? null };
        }
        const wanted = missing?.type ?? null;
        const option = (v: VariableDto, typed: boolean) => h("option", { value: v.uuid }, typed ? `${v.name} (${variableTypeLabel(v.type)})` : v.name);
        if (wanted === null) {
          for (const v of variables) variable.appendChild(option(v, false));
        } else {
          const fitting = variables.filter((v) => v.type === wanted);
          const others = variables.filter((v) => v.type !== wanted);
          if (fitting.length > 0) variable.appendChild(h("optgroup", { label: `${variableTypeLabel(wanted)} variables` }, ...fitting.map((v) => option(v, false))));
          if (others.length > 0) variable.appendChild(h("optgroup", { label: "Other types" }, ...others.map((v) => option(v, true))));
        }
        if (missing) variable.appendChild(h("option", { value: missing.uuid }, missingVariableChoice(missing.uuid)));
        variable.value = uuid;
        showNote();
        renderValue();
      });
      // A variable of another type than the value turns the value into one of its type; where that
      // would change what the action sets, the user is asked first.
      variable.addEventListener("change", () => void (async () => {
        const picked = variables.find((v) => v.uuid === variable.value);
        const from = asOperand(settings.value as VariableValue | a.Operand);
        const to = literalForType(picked?.type ?? null, from);
        if (picked && pickNeedsConfirming(from, to, named) && !(await confirmAction("Change the value's type?",
          literalChangeQuestion({ name: picked.name, type: picked.type, variable: true, comparison: false, from, to }), "Convert"))) {
          variable.value = settings.variableUuid as string;
          return;
        }
        set("variableUuid", variable.value);
        showNote();
        renderValue();
      })());
      renderValue();
      form.append(field("Variable", h("span", { class: "inline" }, variable, note)), field("Value", valueHolder));
      break;
    }
    case "call-routine": {
      const routine = select([["", "Choose a routine"]], settings.routineUuid as string, { "aria-label": "Routine" });
      const args = h("div", { class: "args" });
      const renderArgs = async () => {
        const routines = await catalog.routines();
        const chosen = routines.find((x) => x.uuid === routine.value);
        const values = settings.args as Record<string, a.Operand>;
        replace(args, ...(chosen?.params ?? []).map((param) => {
          const holder = h("div");
          const start: a.Operand = values[param.key] ?? literalOf(param.type);
          operandEditor(holder, start, (value) => {
            values[param.key] = value as a.Operand;
            save();
          }, false, catalog);
          return field(param.name, holder);
        }));
      };
      const note = h("span", { class: "field-note", "data-role": "wanted-params" });
      const given = () => settings.args as Record<string, a.Operand>;
      let missing: string | null = null;
      const showNote = () => {
        const keys = Object.keys(given());
        replace(note, missing !== null && routine.value === missing && keys.length > 0 ? givenArgumentsNote(given()) : null);
      };
      void catalog.routines().then((routines) => {
        // A routine this computer lacks (an imported action's) is shown as missing until another is
        // picked; the routines that take every argument the action gives come first.
        const uuid = settings.routineUuid as string;
        if (uuid !== "" && !routines.some((x) => x.uuid === uuid)) missing = uuid;
        const option = (x: RoutineDto) => h("option", { value: x.uuid }, x.name);
        const fitting = routines.filter((x) => argumentsLeftOut(x.params, given()).length === 0);
        if (missing === null || Object.keys(given()).length === 0 || fitting.length === 0) {
          for (const x of routines) routine.appendChild(option(x));
        } else {
          routine.append(h("optgroup", { label: "Routines that take these arguments" }, ...fitting.map(option)),
            h("optgroup", { label: "Other routines" }, ...routines.filter((x) => !fitting.includes(x)).map(option)));
        }
        if (missing !== null) routine.appendChild(h("option", { value: missing }, `Missing routine (${missing})`));
        routine.value = uuid;
        showNote();
        void renderArgs();
      });
      // The arguments the picked routine takes are kept; where it would leave some out, the user is
      // asked first.
      routine.addEventListener("change", () => void (async () => {
        const picked = (await catalog.routines()).find((x) => x.uuid === routine.value);
        // Without a routine, the action calls none, and its arguments wait for the next pick.
        const left = picked ? argumentsLeftOut(picked.params, given()) : [];
        if (picked && left.length > 0 && !(await confirmAction("Leave out arguments?", leftOutQuestion(picked.name, given(), left), "Leave out"))) {
          routine.value = settings.routineUuid as string;
          return;
        }
        const kept = Object.fromEntries(Object.entries(given()).filter(([key]) => !left.includes(key)));
        set("routineUuid", routine.value);
        set("args", kept);
        showNote();
        void renderArgs();
      })());
      form.append(field("Routine", h("span", { class: "inline" }, routine, note)), args);
      break;
    }
    case "if-else": {
      const holder = h("div", { class: "condition" });
      conditionEditor(holder, settings.condition as a.Condition, save, catalog);
      form.append(h("div", { class: "role" }, "if"), holder);
      break;
    }
  }
}

function literalOf(type: string): a.Operand {
  if (type === "number") return { type: "number", value: 0 };
  if (type === "boolean") return { type: "bool", value: false };
  return { type: "string", value: "" };
}

function asOperand(start: VariableValue | a.Operand): a.Operand {
  return typeof start === "object" && start !== null ? start
    : typeof start === "number" ? { type: "number", value: start }
    : typeof start === "boolean" ? { type: "bool", value: start }
    : { type: "string", value: start ?? "" };
}

// A literal or a value source. With `bare`, literals are written bare (a set-variable value). With a
// `type`, the only literal offered is one of that type.
function operandEditor(holder: HTMLElement, start: VariableValue | a.Operand, changed: (value: VariableValue | a.Operand) => void,
  bare: boolean, catalog: Catalog, type: string | null = null): void {
  let operand: a.Operand = asOperand(start);
  const emit = () => changed(bare && operand.type !== "source" ? operand.value as VariableValue : operand);
  const render = () => {
    const kind = select(operandKinds(type), operand.type, { "aria-label": "Kind" });
    kind.addEventListener("change", () => {
      operand = kind.value === "source" ? { type: "source", value: a.sourceRef("", "") } : literalOf(kind.value === "bool" ? "boolean" : kind.value);
      emit();
      render();
    });
    let control: HTMLElement;
    if (operand.type === "source") {
      control = h("span", { class: "inline" });
      sourceEditor(control, operand.value, catalog, () => emit(), { type });
    } else if (operand.type === "bool") {
      const box = checkbox(operand.value, { "aria-label": "Yes" });
      box.addEventListener("change", () => { operand = { type: "bool", value: box.checked }; emit(); });
      control = h("label", { class: "inline" }, box, "yes");
    } else if (operand.type === "number") {
      const number = input(operand.value, { type: "number", "aria-label": "Number" });
      number.addEventListener("input", () => { const n = Number(number.value); if (Number.isFinite(n)) { operand = { type: "number", value: n }; emit(); } });
      control = number;
    } else {
      const text = input(operand.value, { "aria-label": "Text" });
      text.addEventListener("input", () => { operand = { type: "string", value: text.value }; emit(); });
      control = text;
    }
    replace(holder, h("span", { class: "inline" }, kind, control));
  };
  render();
}

const missingChoiceId = "missing-variable";

// Picks a value source into `ref`, which it edits in place, with the arguments the source takes.
// `changed` is told after every change, with the source now picked (none for one typed in); `settled`
// is false while an argument is still being typed.
// With a `type`, the sources that give a value of that type are offered first.
// A missing variable is shown with `missing.type`, the type the actions use it as, whose sources are
// then offered first, the others under a section that says `missing.why` they do not fit.
// `confirm` may refuse a pick, which then leaves everything as it was.
interface SourceEditorOptions {
  type?: string | null;
  missing?: { type: VariableType | null; why: string };
  confirm?: (next: SourceChoice) => Promise<boolean>;
}
function sourceEditor(holder: HTMLElement, ref: a.SourceRef, catalog: Catalog,
  changed: (choice: SourceChoice | undefined, settled: boolean) => void, options: SourceEditorOptions = {}): void {
  let typedIn = false;
  const render = (choices: SourceChoice[]) => {
    const chosen = findChoice(choices, ref);
    // A variable this computer lacks (an imported action's) is shown as missing, not as typed in.
    const missing = !chosen && !typedIn && ref.group === "variables" && ref.key !== "";
    if (!chosen && !missing && (ref.group !== "" || ref.key !== "")) typedIn = true;
    const missingType = missing ? options.missing?.type ?? null : null;
    const sections = missingType !== null ? shownSections(choices, missingType, options.missing!.why) : shownSections(choices, options.type ?? null);
    const picker = h("select", { "aria-label": "Value source", "data-role": "source" },
      h("option", { value: "" }, "Choose a value source"),
      ...sections.map((section) => h("optgroup", { label: section.label },
        ...section.choices.map((c) => h("option", { value: c.choice.id }, c.label)))),
      missing ? h("option", { value: missingChoiceId }, missingVariableChoice(ref.key)) : null,
      h("option", { value: otherChoiceId }, "Other (typed in)"));
    picker.value = chosen ? chosen.id : missing ? missingChoiceId : typedIn ? otherChoiceId : "";
    picker.addEventListener("change", () => void (async () => {
      if (picker.value === missingChoiceId) return;
      const next = choices.find((c) => c.id === picker.value);
      if (next && options.confirm && !(await options.confirm(next))) {
        render(choices);
        return;
      }
      typedIn = picker.value === otherChoiceId;
      if (next) Object.assign(ref, pickSource(next, ref));
      else if (!typedIn) Object.assign(ref, a.sourceRef("", ""));
      changed(next, true);
      render(choices);
    })());
    const parts: HTMLElement[] = [picker];
    if (missingType !== null) parts.push(h("span", { class: "field-note", "data-role": "wanted-type" }, missingVariableNote(missingType)));
    // A source of another type than the variable set from it: what the set will leave there.
    const conversion = chosen ? conversionNote(chosen.label, chosen.type, options.type ?? null) : null;
    if (conversion !== null) parts.push(h("span", { class: "field-note", "data-role": "conversion" }, conversion));
    if (chosen) {
      for (const f of chosen.fields) parts.push(argumentField(ref, f, catalog, (settled) => changed(chosen, settled)));
    } else if (typedIn) {
      const group = input(ref.group, { "aria-label": "Source group", placeholder: "group" });
      const key = input(ref.key, { "aria-label": "Source key", placeholder: "key" });
      group.addEventListener("input", () => { ref.group = group.value; changed(undefined, true); });
      key.addEventListener("input", () => { ref.key = key.value; changed(undefined, true); });
      parts.push(group, key);
    }
    replace(holder, h("span", { class: "inline source" }, ...parts));
  };
  void catalog.sourceContext().then((context) => render(sourceChoices(context)));
}

// One argument of a picked source: the plugin's options when it lists any for it, else a field.
function argumentField(ref: a.SourceRef, f: SourceField, catalog: Catalog, changed: (settled: boolean) => void): HTMLElement {
  const args = () => optionArgs(ref);
  const holder = h("label", { class: "field inline", "data-arg": f.key }, h("span", {}, f.name));
  const set = (value: unknown) => {
    ref.args = { ...args(), [f.key]: value };
  };
  const typed = () => {
    const current = args()[f.key];
    const text = input(current === undefined || current === null ? "" : typeof current === "string" ? current : JSON.stringify(current),
      { "aria-label": f.name, type: f.editor === "number" ? "number" : "text" });
    text.addEventListener("input", () => { set(fieldValue(f, text.value)); changed(false); });
    text.addEventListener("change", () => changed(true));
    return text;
  };
  if (f.options === null) {
    holder.append(typed());
    return holder;
  }
  const others = { ...args() };
  delete others[f.key];
  void catalog.sourceOptions(ref.group, f.options, others).then((options) => {
    if (options.length === 0) {
      holder.append(typed());
      return;
    }
    const current = args()[f.key];
    const known = options.some((o) => optionKey(o.value) === optionKey(current));
    const list = h("select", { "aria-label": f.name },
      h("option", { value: "" }, "Choose…"),
      ...options.map((o, i) => h("option", { value: String(i) }, o.label)),
      // A value stored before that the plugin no longer lists is kept until another is picked.
      !known && current !== undefined && current !== "" ? h("option", { value: "kept" }, String(optionKey(current))) : null);
    list.value = known ? String(options.findIndex((o) => optionKey(o.value) === optionKey(current))) : current !== undefined && current !== "" ? "kept" : "";
    list.addEventListener("change", () => {
      if (list.value === "kept") return;
      set(list.value === "" ? "" : options[Number(list.value)]!.value);
      changed(true);
    });
    holder.append(list);
  });
  return holder;
}

// The value a comparison's source is compared with: one of the plugin's options where the source
// declares a list of them, else a literal or another source.
function comparedValue(holder: HTMLElement, p: Extract<a.Condition, { type: "predicate" }>, choice: SourceChoice | undefined,
  catalog: Catalog, changed: () => void): void {
  const free = () => operandEditor(holder, p.operand, (value) => { p.operand = value as a.Operand; changed(); }, false, catalog);
  if (!choice?.operandOptions || p.operand.type === "source") {
    holder.dataset.turn = String(Number(holder.dataset.turn ?? "0") + 1);
    free();
    return;
  }
  // Only the answer to the latest question is shown, whatever order the answers come in.
  const turn = String(Number(holder.dataset.turn ?? "0") + 1);
  holder.dataset.turn = turn;
  void catalog.sourceOptions(p.source.group, choice.operandOptions, optionArgs(p.source)).then((options) => {
    if (holder.dataset.turn !== turn) return;
    const choices = operandChoices(options);
    const at = matchingOption(choices, p.operand);
    if (choices.length === 0 || (at < 0 && !isBlankLiteral(p.operand))) {
      free();
      return;
    }
    const list = h("select", { "aria-label": "Value", "data-role": "operand-option" },
      h("option", { value: "" }, "Choose…"), ...choices.map((c, i) => h("option", { value: String(i) }, c.label)),
      h("option", { value: otherChoiceId }, "Other value…"));
    list.value = at < 0 ? "" : String(at);
    list.addEventListener("change", () => {
      if (list.value === otherChoiceId) {
        free();
        return;
      }
      if (list.value === "") return;
      p.operand = choices[Number(list.value)]!.operand;
      changed();
    });
    replace(holder, list);
  });
}

// A condition tree: "all of" groups holding comparisons and further groups.
export function conditionEditor(holder: HTMLElement, condition: a.Condition, changed: () => void, catalog: Catalog): void {
  const render = () => {
    if (condition.type === "and") {
      const group = condition;
      replace(holder, h("div", { class: "and" }, h("em", {}, "all of"),
        h("ul", {}, ...group.conditions.map((c, i) => {
          const child = h("div");
          conditionEditor(child, c, changed, catalog);
          return h("li", {}, child, button("Remove", () => { group.conditions.splice(i, 1); changed(); render(); }));
        })),
        button("Add comparison", () => {
          group.conditions.push(a.predicate(a.sourceRef("", ""), "eq", { type: "string", value: "" }));
          changed();
          render();
        }),
        button("Add group", () => { group.conditions.push(a.and()); changed(); render(); })));
      return;
    }
    const p = condition;
    const source = h("span");
    const operand = h("span");
    // A value compared with since before the editor opened is one somebody gave, whatever it is.
    const named = p.source.group !== "" || p.source.key !== "";
    const missingType = literalType(p.operand) ?? (p.source.group === "variables" ? catalog.variableTypes.get(p.source.key) ?? null : null);
    // A source of another type than the compared value turns the value into one of its type; where
    // that would change what is compared with, the user is asked first.
    const confirm = async (next: SourceChoice) => {
      const to = operandForType(next.type, p.operand);
      if (next.type === null || !pickNeedsConfirming(p.operand, to, named)) return true;
      return confirmAction("Change the value's type?", literalChangeQuestion({
        name: next.label, type: next.type as VariableType, variable: next.group === "variables", comparison: true, from: p.operand, to,
      }), "Convert");
    };
    sourceEditor(source, p.source, catalog, (choice, settled) => {
      p.operand = operandForType(choice?.type ?? null, p.operand);
      changed();
      if (settled) comparedValue(operand, p, choice, catalog, changed);
    }, { missing: { type: missingType, why: "picking one changes the value it is compared with" }, confirm });
    const op = select(a.comparisonOps.map((o) => [o, a.comparisonLabels[o]]), p.op, { "aria-label": "Comparison" });
    op.addEventListener("change", () => { p.op = op.value as a.ComparisonOp; changed(); });
    void catalog.sourceContext().then((context) => comparedValue(operand, p, findChoice(sourceChoices(context), p.source), catalog, changed));
    replace(holder, h("div", { class: "predicate inline" }, source, op, operand));
  };
  render();
}

// A plugin action's settings: through its editor page when the plugin declares one, else as JSON text.
function pluginSettings(body: HTMLElement, action: SetActionDto, catalog: Catalog): void {
  const text = h("textarea", { rows: 3, "aria-label": "Settings (JSON)", spellcheck: false });
  text.value = action.settings ?? "";
  const error = h("div", { class: "field-error", role: "alert" });
  text.addEventListener("input", () => {
    const checked = a.checkJsonText(text.value);
    if (checked.ok) {
      action.settings = checked.value;
      replace(error);
      text.removeAttribute("aria-invalid");
    } else {
      replace(error, `Not valid JSON: ${checked.error}`);
      text.setAttribute("aria-invalid", "true");
    }
  });
  const tools = h("div", { class: "inline" });
  body.append(field("Settings (JSON)", text), error, tools);
  void catalog.plugins().then((plugins: PluginDto[]) => {
    const plugin = plugins.find((p) => p.name === action.group);
    const declared = plugin?.actions.find((x) => x.type === action.type);
    if (!plugin || !declared?.editor) return;
    const editor = declared.editor;
    tools.appendChild(button("Open editor", () => void attempt(async () => {
      const { openPluginEditor } = await import("./editor_bridge");
      const settings = await openPluginEditor({ pluginId: plugin.name, page: editor, title: `${plugin.title}: ${declared.name}`, settings: action.settings });
      if (settings !== undefined) {
        action.settings = settings;
        text.value = settings ?? "";
      }
    })));
  });
}
