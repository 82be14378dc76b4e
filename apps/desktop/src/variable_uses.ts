// What type of variable an action list needs where it names one, read from the values its actions
// set and compare with, and what picking a value of another type would do to such a value.
//
// An imported action may name a variable that this computer lacks; its literals are all that is left
// of that variable's type, and the editors keep a literal of the type of the variable picked, so a pick
// of another type would change what the action sets or compares with.

import * as a from "./actions";
import type { VariableType, VariableValue } from "./records";
import { variableTypeLabel } from "./names";
import { isBlankLiteral } from "./sources";

interface ActionLike { type: string; group: string; settings: string | null; children: Record<string, ActionLike[]> }

// The variable type a literal stands for; none for a value source.
export function literalType(value: VariableValue | a.Operand | null | undefined): VariableType | null {
  if (typeof value === "boolean") return "boolean";
  if (typeof value === "number") return "number";
  if (typeof value === "string") return "string";
  if (value === null || value === undefined) return null;
  return value.type === "bool" ? "boolean" : value.type === "source" ? null : value.type;
}

// For each variable the actions name with a literal (the value a set-variable sets it to, the value a
// comparison of it compares with): the type those literals are of, or null where they disagree.
export function variableTypesUsed(lists: ReadonlyArray<ReadonlyArray<ActionLike>>): Map<string, VariableType | null> {
  const used = new Map<string, VariableType | null>();
  const note = (uuid: string, type: VariableType | null) => {
    if (uuid === "" || type === null) return;
    used.set(uuid, used.has(uuid) && used.get(uuid) !== type ? null : type);
  };
  const inCondition = (c: a.Condition) => {
    if (c.type === "and") c.conditions.forEach(inCondition);
    else if (c.source.group === "variables") note(c.source.key, literalType(c.operand));
  };
  const visit = (action: ActionLike) => {
    if (action.group === "system" && action.type === "set-variable") {
      const s = a.readSettings("set-variable", action.settings);
      note(s.variableUuid, literalType(s.value));
    } else if (action.group === "system" && action.type === "if-else") {
      const condition = a.readCondition(a.readSettings("if-else", action.settings).condition);
      if (condition) inCondition(condition);
    }
    for (const children of Object.values(action.children)) children.forEach(visit);
  };
  for (const list of lists) list.forEach(visit);
  return used;
}

// A literal as a sentence names it.
export function literalWords(operand: a.Operand): string {
  switch (operand.type) {
    case "bool": return `the yes/no value “${operand.value ? "yes" : "no"}”`;
    case "number": return `the number ${operand.value}`;
    case "string": return operand.value === "" ? "the empty text" : `the text “${operand.value}”`;
    case "source": return "a value source";
  }
}

// Whether turning `from` into `to` (the literal of the type just picked) loses what `from` says. A
// text that reads as the new value ("12" as the number 12, "true" as yes) is kept; a yes/no or a
// number turned into text is not, as it no longer compares equal to what it stood for.
export function changesLiteral(from: a.Operand, to: a.Operand): boolean {
  if (from.type === "source" || to.type === "source" || from.type === to.type) return false;
  return !(from.type === "string" && String(to.value) === from.value.trim());
}

// Whether a pick that turns `from` into `to` must be confirmed first: when it changes the literal and
// that literal is one somebody gave: a value other than a new action's blank one, or any value of an
// action that already named what it sets or compares (an imported one among them).
export function pickNeedsConfirming(from: a.Operand, to: a.Operand, named: boolean): boolean {
  return changesLiteral(from, to) && (named || !isBlankLiteral(from));
}

// What a pick asks before it changes a literal: what was picked (`name`, the type of value it holds,
// whether it is a variable), what the action sets or compares with now and what it would then.
export interface LiteralChange {
  name: string; type: VariableType; variable: boolean; comparison: boolean; from: a.Operand; to: a.Operand;
}
const valueWords: Record<VariableType, string> = { string: "text", number: "a number", boolean: "yes/no" };
export function literalChangeQuestion(change: LiteralChange): string {
  const { name, type, variable, comparison, from, to } = change;
  const wanted = literalType(from) ?? type;
  const subject = variable ? `${name} is a ${variableTypeLabel(type)} variable` : `${name} gives ${valueWords[type]}`;
  const now = comparison ? `this comparison compares with ${literalWords(from)}` : `this action sets ${literalWords(from)}`;
  // What a set leaves in the variable, as the Variables screen shows it: a yes/no as “yes” or “no”,
  // so that a yes/no turned into text does not read as the same answer.
  const stored = (o: a.Operand) => o.type === "bool" ? `“${o.value ? "yes" : "no"}”` : o.type === "source" || o.value === "" ? "empty" : `“${o.value}”`;
  const then = comparison ? `it would compare with ${literalWords(to)} instead.`
    : `it would set ${literalWords(to)} instead: Variables would show ${name} as ${stored(to)}` +
      `${stored(from) === stored(to) ? "" : `, not ${stored(from)}`}.`;
  const instead = variable
    ? `A variable's type cannot be changed once it is made: convert the value, or cancel and pick a ${variableTypeLabel(wanted)} ` +
      "variable (make one under Variables first if none fits)."
    : `Convert the value, or cancel and pick a source that gives ${valueWords[wanted]}.`;
  return `${subject}, but ${now}. Picked, ${then} ${instead}`;
}

// ---- the arguments a call-routine action gives

type Params = ReadonlyArray<{ key: string; type: VariableType }>;

// The arguments a routine would not take as they are: those of a key it has no parameter for, and
// literals of another type than its parameter of that key.
export function argumentsLeftOut(params: Params, args: Readonly<Record<string, a.Operand>>): string[] {
  return Object.entries(args).filter(([key, value]) => {
    const param = params.find((p) => p.key === key);
    const type = literalType(value);
    return !param || (type !== null && type !== param.type);
  }).map(([key]) => key);
}

// The arguments given to a routine as a sentence names them: "on (the yes/no value “yes”)".
function argumentWords(args: Readonly<Record<string, a.Operand>>, keys: readonly string[]): string {
  const words = keys.map((key) => `${key} (${literalWords(args[key]!)})`);
  return words.length < 2 ? words.join("") : `${words.slice(0, -1).join(", ")} and ${words.at(-1)}`;
}

// What the place of a routine this computer lacks says of the arguments the action gives it.
export function givenArgumentsNote(args: Readonly<Record<string, a.Operand>>): string {
  const keys = Object.keys(args);
  return `This action gives the routine ${argumentWords(args, keys)}: pick one that takes ${keys.length === 1 ? "it" : "them"}, ` +
    "of the same types (make one under Routines first if none fits).";
}

// What picking `routine` asks when it would not take the arguments `left` as the action gives them.
export function leftOutQuestion(routine: string, args: Readonly<Record<string, a.Operand>>, left: readonly string[]): string {
  const them = left.length === 1 ? "it" : "them";
  return `${routine} does not take ${argumentWords(args, left)} as this action gives ${them}: picked, the action would no longer ` +
    `give ${them}. Leave ${them} out, or cancel and pick a routine that takes ${them} (make one under Routines first if none fits).`;
}
