import { describe, expect, it } from "vitest";

import * as a from "./actions";
import { setAction, type SetActionDto, type VariableValue } from "./records";
import * as u from "./variable_uses";

const setVariable = (variableUuid: string, value: VariableValue | a.Operand) =>
  setAction({ type: "set-variable", settings: JSON.stringify({ variableUuid, value }) });
const isLiteral = (key: string, operand: a.Operand) => a.predicate(a.sourceRef("variables", key), "eq", operand);
const ifElse = (condition: a.Condition, then: SetActionDto[] = [], otherwise: SetActionDto[] = []) =>
  setAction({ type: "if-else", settings: JSON.stringify({ condition }), children: { then, else: otherwise } });
const yes: a.Operand = { type: "bool", value: true };

describe("the type the actions use a variable as", () => {
  // A toggle: if armed is yes, set it to no, else to yes.
  const toggle = [setAction({ type: "next-state" }), ifElse(isLiteral("armed", yes), [setVariable("armed", false)], [setVariable("armed", true)])];
  const cases: Array<[string, SetActionDto[][], Record<string, string | null>]> = [
    ["a toggle's comparison and the values its branches set", [toggle], { armed: "boolean" }],
    ["the values set, in lists of their own", [[setVariable("count", 3)], [setVariable("name", "")]], { count: "number", name: "string" }],
    ["a comparison inside an 'all of' group", [[ifElse(a.and([a.and([isLiteral("level", { type: "number", value: 2 })])]))]], { level: "number" }],
    ["literals that disagree fix no type", [[setVariable("mixed", "on"), ifElse(isLiteral("mixed", yes))]], { mixed: null }],
    ["a value source fixes nothing, nor does a comparison of another source",
      [[setVariable("copied", { type: "source", value: a.sourceRef("item", "title") }),
        ifElse(a.predicate(a.sourceRef("item", "title"), "eq", { type: "string", value: "x" }))]], {}],
    ["an action stored with the older member name", [[setAction({ type: "set-variable", settings: '{"uuid":"old","value":false}' })]], { old: "boolean" }],
    ["a plugin's action of the same type is not a built-in one",
      [[setAction({ type: "set-variable", group: "com.example.mixer", settings: '{"variableUuid":"p","value":1}' })]], {}],
  ];
  it.each(cases)("%s", (_name, lists, expected) => {
    expect(Object.fromEntries(u.variableTypesUsed(lists))).toEqual(expected);
  });
});

describe("a pick that would change a literal", () => {
  const text = (value: string): a.Operand => ({ type: "string", value });
  const number = (value: number): a.Operand => ({ type: "number", value });
  const bool = (value: boolean): a.Operand => ({ type: "bool", value });
  // from, to, whether the action named a variable before, whether the user is asked
  const cases: Array<[a.Operand, a.Operand, boolean, boolean]> = [
    // An imported toggle's values, given a Text variable.
    [bool(false), text("false"), true, true],
    [bool(true), text(""), true, true],
    [number(12), text("12"), true, true],
    [text("loud"), number(0), false, true],
    [bool(true), number(0), false, true],
    // A new action's blank value, turned into the blank value of the type picked.
    [text(""), bool(false), false, false],
    [bool(false), number(0), false, false],
    // A text that reads as the value it becomes.
    [text(" 12 "), number(12), true, false],
    [text("true"), bool(true), true, false],
    // Nothing changes kind.
    [bool(true), bool(true), true, false],
    [{ type: "source", value: a.sourceRef("item", "title") }, { type: "source", value: a.sourceRef("item", "title") }, true, false],
  ];
  it.each(cases)("%j to %j (named before: %s) asks: %s", (from, to, named, asks) => {
    expect(u.pickNeedsConfirming(from, to, named)).toBe(asks);
  });

  // Every pair of types a pick converts between, for a set and for a comparison, as the editors
  // convert them (literalForType, operandForType).
  const questions: Array<[string, u.LiteralChange, string]> = [
    ["a yes/no set into text", { name: "armed", type: "string", variable: true, comparison: false, from: bool(false), to: text("false") },
      "armed is a Text variable, but this action sets the yes/no value “no”. Picked, it would set the text “false” instead: " +
      "Variables would show armed as “false”, not “no”. A variable's type cannot be changed once it is made: convert the value, " +
      "or cancel and pick a Yes / no variable (make one under Variables first if none fits)."],
    ["a number set into text", { name: "label", type: "string", variable: true, comparison: false, from: number(3), to: text("3") },
      "label is a Text variable, but this action sets the number 3. Picked, it would set the text “3” instead: Variables would " +
      "show label as “3”. A variable's type cannot be changed once it is made: convert the value, or cancel and pick a Number " +
      "variable (make one under Variables first if none fits)."],
    ["a text set into a number", { name: "level", type: "number", variable: true, comparison: false, from: text("loud"), to: number(0) },
      "level is a Number variable, but this action sets the text “loud”. Picked, it would set the number 0 instead: Variables " +
      "would show level as “0”, not “loud”. A variable's type cannot be changed once it is made: convert the value, or cancel " +
      "and pick a Text variable (make one under Variables first if none fits)."],
    ["a text set into a yes/no", { name: "on", type: "boolean", variable: true, comparison: false, from: text("maybe"), to: bool(false) },
      "on is a Yes / no variable, but this action sets the text “maybe”. Picked, it would set the yes/no value “no” instead: " +
      "Variables would show on as “no”, not “maybe”. A variable's type cannot be changed once it is made: convert the value, or " +
      "cancel and pick a Text variable (make one under Variables first if none fits)."],
    ["a yes/no set into a number", { name: "level", type: "number", variable: true, comparison: false, from: bool(true), to: number(0) },
      "level is a Number variable, but this action sets the yes/no value “yes”. Picked, it would set the number 0 instead: " +
      "Variables would show level as “0”, not “yes”. A variable's type cannot be changed once it is made: convert the value, or " +
      "cancel and pick a Yes / no variable (make one under Variables first if none fits)."],
    ["a number set into a yes/no", { name: "on", type: "boolean", variable: true, comparison: false, from: number(3), to: bool(false) },
      "on is a Yes / no variable, but this action sets the number 3. Picked, it would set the yes/no value “no” instead: " +
      "Variables would show on as “no”, not “3”. A variable's type cannot be changed once it is made: convert the value, or " +
      "cancel and pick a Number variable (make one under Variables first if none fits)."],
    ["a number compared with a source of text", { name: "Current title", type: "string", variable: false, comparison: true, from: number(3), to: text("") },
      "Current title gives text, but this comparison compares with the number 3. Picked, it would compare with the empty text " +
      "instead. Convert the value, or cancel and pick a source that gives a number."],
    ["a yes/no compared with a number variable", { name: "level", type: "number", variable: true, comparison: true, from: bool(true), to: number(0) },
      "level is a Number variable, but this comparison compares with the yes/no value “yes”. Picked, it would compare with the " +
      "number 0 instead. A variable's type cannot be changed once it is made: convert the value, or cancel and pick a Yes / no " +
      "variable (make one under Variables first if none fits)."],
  ];
  it.each(questions)("says what %s would leave, and what to pick instead", (_name, change, words) => {
    expect(u.literalChangeQuestion(change)).toBe(words);
  });
});

describe("the arguments a call-routine action gives, when another routine is picked", () => {
  const on: a.Operand = { type: "bool", value: true };
  const level: a.Operand = { type: "number", value: 3 };
  const title: a.Operand = { type: "source", value: a.sourceRef("item", "title") };
  const args = { on, level, title };
  const cases: Array<[string, Array<{ key: string; type: "string" | "number" | "boolean" }>, string[]]> = [
    ["a routine that takes them all, of their types", [{ key: "on", type: "boolean" }, { key: "level", type: "number" }, { key: "title", type: "string" }], []],
    ["a parameter of another type leaves its literal out, not a value source", [{ key: "on", type: "string" }, { key: "level", type: "number" },
      { key: "title", type: "number" }], ["on"]],
    ["a routine without parameters", [], ["on", "level", "title"]],
  ];
  it.each(cases)("%s", (_name, params, left) => {
    expect(u.argumentsLeftOut(params, args)).toEqual(left);
  });

  it("names the arguments given and those a pick would leave out", () => {
    expect(u.givenArgumentsNote({ on })).toBe("This action gives the routine on (the yes/no value “yes”): pick one that takes it, of the same " +
      "types (make one under Routines first if none fits).");
    expect(u.leftOutQuestion("Lights", args, ["on", "level"])).toBe("Lights does not take on (the yes/no value “yes”) and level (the number 3) " +
      "as this action gives them: picked, the action would no longer give them. Leave them out, or cancel and pick a routine that takes " +
      "them (make one under Routines first if none fits).");
  });
});
