// The value sources an action list can read, as the editors offer them: the parameters of the routine
// being edited, the global variables, the run's item, the system values, what plugins publish or
// answer for, the values earlier plugin actions produced, and the fields of the events that start the
// list. Each choice knows the reference it stores and the arguments the user fills in for it.

import { sourceRef, type Operand, type SourceRef } from "./actions";
import type { OperandOption, PluginDto } from "./catalog";
import type { VariableDto } from "./records";

// One argument of a source: a plugin source's parameter, or the text a system value asks for.
export interface SourceField {
  key: string;
  name: string;
  editor: string;
  // The plugin's options source that lists the argument's choices.
  options: string | null;
}

export interface SourceChoice {
  id: string;
  section: string;
  label: string;
  group: string;
  key: string;
  action: string | null;
  // The kind of value the source yields, where it is declared.
  type: string | null;
  fields: SourceField[];
  // The plugin's options source that lists the values to compare the source with.
  operandOptions: string | null;
}

// What the list being edited can see.
export interface SourceContext {
  // The parameters of the routine whose list it is; none outside a routine.
  routineParams: ReadonlyArray<{ key: string; name: string; type: string }> | null;
  variables: readonly VariableDto[];
  plugins: readonly PluginDto[];
  // Whether the list runs for an item.
  item: boolean;
  // The plugin events that start the list (an event's sources); none for other lists.
  subscriptions: ReadonlyArray<{ group: string; type: string }> | null;
}

export const otherChoiceId = "other";

const choiceId = (group: string, key: string, action: string | null) => JSON.stringify([group, key, action]);

// The options source an operand declaration names: an object whose "options" is text.
export function optionsSourceOf(operand: unknown): string | null {
  if (operand === null || typeof operand !== "object" || Array.isArray(operand)) return null;
  const options = (operand as { options?: unknown }).options;
  return typeof options === "string" ? options : null;
}

export function sourceChoices(context: SourceContext): SourceChoice[] {
  const choices: SourceChoice[] = [];
  const add = (c: Omit<SourceChoice, "id">) => {
    const id = choiceId(c.group, c.key, c.action);
    // The first declaration of a key is the one a run reads.
    if (!choices.some((x) => x.id === id)) choices.push({ ...c, id });
  };
  const plain = { action: null, fields: [], operandOptions: null };
  for (const p of context.routineParams ?? []) {
    add({ ...plain, section: "Routine parameters", label: p.name || p.key, group: "params", key: p.key, type: p.type });
  }
  for (const v of context.variables) {
    add({ ...plain, section: "Variables", label: v.name, group: "variables", key: v.uuid, type: v.type });
  }
  if (context.item) {
    add({ ...plain, section: "This item", label: "Current state", group: "item", key: "state", type: "string" });
    add({ ...plain, section: "This item", label: "Current title", group: "item", key: "title", type: "string" });
  }
  add({
    ...plain, section: "System", label: "Application running", group: "system", key: "appRunning", type: "boolean",
    fields: [{ key: "app", name: "Application", editor: "text", options: null }],
  });
  add({
    ...plain, section: "System", label: "Sound playing", group: "system", key: "isPlaying", type: "boolean",
    fields: [{ key: "name", name: "Tag (empty: any sound)", editor: "text", options: null }],
  });
  for (const plugin of context.plugins) {
    for (const s of plugin.sources) {
      add({
        section: plugin.title, label: s.name, group: plugin.name, key: s.key, action: null, type: s.type,
        fields: s.params.map((p) => ({ key: p.key, name: p.name, editor: p.editor, options: p.options })),
        operandOptions: optionsSourceOf(s.operand),
      });
    }
    for (const act of plugin.actions) {
      for (const produced of act.produces) {
        add({
          ...plain, section: `${plugin.title}: produced by actions`, label: `${act.name}: ${produced.name}`, group: plugin.name,
          key: produced.key, action: act.type, type: produced.type,
        });
      }
    }
  }
  for (const subscription of context.subscriptions ?? []) {
    const plugin = context.plugins.find((p) => p.name === subscription.group);
    const event = plugin?.events.find((e) => e.type === subscription.type);
    if (!plugin || !event) continue;
    for (const f of event.fields) {
      add({
        section: `${plugin.title}: event fields`, label: `${event.name}: ${f.name}`, group: plugin.name, key: f.key,
        action: event.type, type: f.type, fields: [], operandOptions: optionsSourceOf(f.operand),
      });
    }
  }
  return choices;
}

// The choices grouped as a picker shows them, each with the label it shows. With the `type` of the
// value wanted (a set-variable's variable), the sources that give a value of that type come first, in
// their sections; the others follow under a section of their own, each marked as what it gives, with
// `why`: what a set from one of them leaves in the variable, unless the caller says otherwise.
export interface ShownSection { label: string; choices: Array<{ choice: SourceChoice; label: string }> }
const typeNames: Record<string, string> = { string: "text", number: "a number", boolean: "yes/no" };
export function shownSections(choices: readonly SourceChoice[], type: string | null = null,
  why: string = setFromOtherType(type)): ShownSection[] {
  const sections: ShownSection[] = [];
  const into = (label: string, choice: SourceChoice, shown: string) => {
    let section = sections.find((x) => x.label === label);
    if (!section) sections.push(section = { label, choices: [] });
    section.choices.push({ choice, label: shown });
  };
  const wanted = type === null ? undefined : typeNames[type];
  const fits = (c: SourceChoice) => wanted === undefined || c.type === type;
  for (const c of choices) if (fits(c)) into(c.section, c, c.label);
  if (wanted === undefined) return sections;
  for (const c of choices) {
    if (fits(c)) continue;
    const gives = c.type !== null && typeNames[c.type] ? `gives ${typeNames[c.type]}` : "gives a value of no declared type";
    into(`Not ${wanted}: ${why}`, c, `${c.section} → ${c.label} (${gives})`);
  }
  return sections;
}

// What a set-variable does with a value of another type than its variable's: a Text variable takes
// any value as its text (a yes/no as "true" or "false", as stored values and plugins read it), every
// other type takes only its own.
function setFromOtherType(type: string | null): string {
  return type === "string" ? "a yes/no is stored as the text “true” or “false”, a number as its digits"
    : "a value that does not fit leaves the variable unchanged";
}

// What a set does with a value of type `from` in a variable of type `into`, as a sentence says it.
const setWords: Record<string, Record<string, string>> = {
  string: {
    number: "a text never sets a Number variable, not even “3”: the variable keeps its value",
    boolean: "a text never sets a Yes / no variable, not even “true”: the variable keeps its value",
  },
  number: {
    string: "a number sets a Text variable to its digits, 3 as the text “3”",
    boolean: "a number never sets a Yes / no variable: the variable keeps its value",
  },
  boolean: {
    string: "a yes/no sets a Text variable to the text “true” or “false”, not “yes” or “no”",
    number: "a yes/no never sets a Number variable: the variable keeps its value",
  },
};

// Where the source picked for a set-variable gives another type of value than the variable holds:
// what the set does with its value, and what it would do the other way round, from a source of the
// variable's type into a variable of the source's. None where the types agree or one is not known.
export function conversionNote(source: string, from: string | null, into: string | null): string | null {
  const there = from === null || into === null ? undefined : setWords[from]?.[into];
  const back = from === null || into === null ? undefined : setWords[into]?.[from];
  if (there === undefined || back === undefined) return null;
  return `${source} gives ${typeNames[from!]}, not ${typeNames[into!]}: ${there}. The other way round, ${back}.`;
}

// The choice a stored reference stands for, or none when the list offers no such source.
export function findChoice(choices: readonly SourceChoice[], ref: SourceRef): SourceChoice | undefined {
  const id = choiceId(ref.group, ref.key, ref.action ?? null);
  return choices.find((c) => c.id === id);
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

// The reference stored for a picked source. Arguments the user already gave that the source still
// takes are kept; a source without arguments stores none.
export function pickSource(choice: SourceChoice, previous: SourceRef | null = null): SourceRef {
  if (choice.fields.length === 0) return sourceRef(choice.group, choice.key, null, choice.action);
  const before = isObject(previous?.args) ? previous.args : {};
  const args: Record<string, unknown> = {};
  for (const f of choice.fields) args[f.key] = f.key in before ? before[f.key] : "";
  return sourceRef(choice.group, choice.key, args, choice.action);
}

// What an argument typed into its field is stored as: a number editor stores numbers, any other text.
export function fieldValue(field: SourceField, text: string): unknown {
  if (field.editor === "number") {
    const n = Number(text);
    return text.trim() !== "" && Number.isFinite(n) ? n : text;
  }
  return text;
}

// The arguments an options source is asked with: those of the reference, as an object.
export function optionArgs(ref: SourceRef): Record<string, unknown> {
  return isObject(ref.args) ? ref.args : {};
}

// An option offered as the value to compare with: only a text, a number or a yes/no can be one.
export function operandOfOption(value: unknown): Operand | null {
  if (typeof value === "string") return { type: "string", value };
  if (typeof value === "number" && Number.isFinite(value)) return { type: "number", value };
  if (typeof value === "boolean") return { type: "bool", value };
  return null;
}

// The options that can be stored as an operand, each with its operand.
export function operandChoices(options: readonly OperandOption[]): Array<{ label: string; operand: Operand }> {
  const out: Array<{ label: string; operand: Operand }> = [];
  for (const o of options) {
    const operand = operandOfOption(o.value);
    if (operand) out.push({ label: o.label, operand });
  }
  return out;
}

// The literal a comparison starts with once its source is picked: one of the kind the source yields,
// the value kept when it is of that kind already. A value-source operand stays as it is.
export function operandForType(type: string | null, current: Operand): Operand {
  if (current.type === "source") return current;
  const kind = type === "number" ? "number" : type === "boolean" ? "bool" : type === "string" ? "string" : null;
  if (kind === null || kind === current.type) return current;
  if (kind === "number") return { type: "number", value: 0 };
  if (kind === "bool") return { type: "bool", value: false };
  return { type: "string", value: "" };
}

// A literal nobody has given a value yet: what a new comparison or a change of kind starts with.
export function isBlankLiteral(operand: Operand): boolean {
  return (operand.type === "string" && operand.value === "") || (operand.type === "number" && operand.value === 0) ||
    (operand.type === "bool" && operand.value === false);
}

// Which of the offered options an operand is, or -1 when it is none of them.
export function matchingOption(choices: ReadonlyArray<{ operand: Operand }>, operand: Operand): number {
  return choices.findIndex((c) => c.operand.type === operand.type && c.operand.value === operand.value);
}

// A stable text for an option's value, to tell the options of one list apart in a select.
export const optionKey = (value: unknown) => JSON.stringify(value);

// The kinds of value an operand editor offers: a value of a known type is a literal of that kind or a
// value source; where nothing fixes the type, any literal.
const literalKinds: Array<["string" | "number" | "bool", string]> = [["string", "Text"], ["number", "Number"], ["bool", "Yes / no"]];
export function operandKinds(type: string | null): Array<[Operand["type"], string]> {
  const kind = literalKindOf(type);
  return [...literalKinds.filter(([k]) => kind === null || k === kind), ["source", "Value source"]];
}

function literalKindOf(type: string | null): "string" | "number" | "bool" | null {
  return type === "number" ? "number" : type === "boolean" ? "bool" : type === "string" ? "string" : null;
}

// The value a set-variable writes, turned into the variable's type: a text that reads as a value of
// that type ("false", "12") becomes it, anything else starts afresh as operandForType does.
export function literalForType(type: string | null, current: Operand): Operand {
  const kind = literalKindOf(type);
  if (kind === null || current.type === "source" || current.type === kind) return current;
  const text = String(current.value).trim();
  if (kind === "bool" && (text === "true" || text === "false")) return { type: "bool", value: text === "true" };
  if (kind === "number" && text !== "" && Number.isFinite(Number(text))) return { type: "number", value: Number(text) };
  if (kind === "string") return { type: "string", value: String(current.value) };
  return operandForType(type, current);
}
