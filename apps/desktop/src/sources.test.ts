import { describe, expect, it } from "vitest";

import * as a from "./actions";
import type { PluginDto } from "./catalog";
import * as s from "./sources";

const plugin: PluginDto = {
  name: "com.example.mixer", title: "Mixer", version: "1.0.0", description: "", icon: null, editor: null,
  editorPlacement: "settings", origin: "installed", status: "running", connections: [],
  actions: [
    { name: "Fade", type: "fade", editor: null, icon: null, context: "standalone",
      produces: [{ key: "level", name: "Level reached", type: "number" }] },
    { name: "Mute", type: "mute", editor: null, icon: null, context: "standalone", produces: [] },
  ],
  sources: [
    { key: "volume", name: "Volume", type: "number", operand: { options: "levels" },
      params: [{ key: "channel", name: "Channel", editor: "select", options: "channels" }, { key: "bus", name: "Bus", editor: "number", options: null }] },
    // A second declaration of the same key is never what a run reads.
    { key: "volume", name: "Volume again", type: "string", operand: null, params: [] },
    { key: "scene", name: "Scene", type: "string", operand: { options: 3 }, params: [] },
  ],
  events: [
    { type: "changed", name: "Changed", fields: [{ key: "to", name: "New scene", type: "string", operand: { options: "scenes" } }] },
    { type: "clipped", name: "Clipped", fields: [{ key: "peak", name: "Peak", type: "number", operand: null }] },
  ],
};

const context = (over: Partial<s.SourceContext> = {}): s.SourceContext => ({
  routineParams: null,
  variables: [{ uuid: "v-1", name: "Counter", type: "number", persistent: false, value: 0 }],
  plugins: [plugin],
  item: false,
  subscriptions: null,
  ...over,
});

// What each choice stores, in the order offered.
const stored = (choices: s.SourceChoice[]) => choices.map((c) => [c.group, c.key, c.action]);

describe("the sources an action list offers", () => {
  const always = [
    ["variables", "v-1", null], ["system", "appRunning", null], ["system", "isPlaying", null],
    ["com.example.mixer", "volume", null], ["com.example.mixer", "scene", null], ["com.example.mixer", "level", "fade"],
  ];
  const cases: Array<[string, Partial<s.SourceContext>, unknown[][]]> = [
    ["a list outside items, routines and events", {}, always],
    ["an item's list adds the item's state and title", { item: true },
      [always[0], ["item", "state", null], ["item", "title", null], ...always.slice(1)]],
    ["a routine's list starts with its parameters", { routineParams: [{ key: "who", name: "Who", type: "string" }] },
      [["params", "who", null], ...always]],
    ["an event's list adds the fields of the events that start it, and of no other", {
      subscriptions: [{ group: "com.example.mixer", type: "changed" }, { group: "com.example.gone", type: "changed" }],
    }, [...always, ["com.example.mixer", "to", "changed"]]],
  ];
  it.each(cases)("%s", (_name, over, expected) => {
    expect(stored(s.sourceChoices(context(over)))).toEqual(expected);
  });

  it("keeps what decides the arguments and the compared value of each source", () => {
    const choices = s.sourceChoices(context({ subscriptions: [{ group: "com.example.mixer", type: "changed" }] }));
    const by = (key: string) => choices.find((c) => c.key === key)!;
    expect(by("volume")).toMatchObject({ label: "Volume", type: "number", operandOptions: "levels" });
    expect(by("volume").fields.map((f) => [f.key, f.options])).toEqual([["channel", "channels"], ["bus", null]]);
    expect(by("scene").operandOptions).toBeNull();
    expect(by("to")).toMatchObject({ operandOptions: "scenes", type: "string" });
    expect(by("appRunning").fields.map((f) => f.key)).toEqual(["app"]);
  });

  it("finds the choice of a stored reference by group, key and action", () => {
    const choices = s.sourceChoices(context());
    expect(s.findChoice(choices, { group: "com.example.mixer", key: "level", action: "fade" })?.label).toBe("Fade: Level reached");
    // Stored without an action member, or with a null one, a reference names no action.
    expect(s.findChoice(choices, { group: "variables", key: "v-1" })?.label).toBe("Counter");
    expect(s.findChoice(choices, { group: "com.example.mixer", key: "level", action: null })).toBeUndefined();
    expect(s.findChoice(choices, { group: "com.example.mixer", key: "level", action: "mute" })).toBeUndefined();
  });
});

describe("the reference a picked source stores", () => {
  const choices = s.sourceChoices(context({ item: true }));
  const choice = (group: string, key: string) => choices.find((c) => c.group === group && c.key === key)!;
  const cases: Array<[string, s.SourceChoice, a.SourceRef | null, a.SourceRef]> = [
    ["a variable takes no arguments", choice("variables", "v-1"), null, { group: "variables", key: "v-1", args: null, action: null }],
    ["a produced value names its action", choice("com.example.mixer", "level"), null,
      { group: "com.example.mixer", key: "level", args: null, action: "fade" }],
    ["a plugin source starts with every parameter empty", choice("com.example.mixer", "volume"), null,
      { group: "com.example.mixer", key: "volume", args: { channel: "", bus: "" }, action: null }],
    ["picked again, it keeps the arguments given and drops what it does not take", choice("com.example.mixer", "volume"),
      { group: "com.example.mixer", key: "volume", args: { channel: { id: 2 }, extra: 1 }, action: null },
      { group: "com.example.mixer", key: "volume", args: { channel: { id: 2 }, bus: "" }, action: null }],
    ["arguments that are no object are not carried over", choice("system", "isPlaying"),
      { group: "system", key: "isPlaying", args: "intro", action: null },
      { group: "system", key: "isPlaying", args: { name: "" }, action: null }],
    ["a source without arguments drops those of the source before", choice("item", "state"),
      { group: "system", key: "appRunning", args: { app: "obs" }, action: null }, { group: "item", key: "state", args: null, action: null }],
  ];
  it.each(cases)("%s", (_name, picked, previous, expected) => {
    const ref = s.pickSource(picked, previous);
    expect(ref).toEqual(expected);
    expect(Object.keys(ref)).toEqual(["group", "key", "args", "action"]);
  });

  const fields: Array<[string, string, unknown]> = [
    ["number", "5", 5], ["number", "-2.5", -2.5], ["number", "", ""], ["number", "loud", "loud"], ["text", "5", "5"], ["select", " a ", " a "],
  ];
  it.each(fields)("an argument typed into a %s editor as %j is stored as %j", (editor, text, expected) => {
    expect(s.fieldValue({ key: "k", name: "K", editor, options: null }, text)).toEqual(expected);
  });
});

describe("options as the value to compare with", () => {
  const operands: Array<[unknown, a.Operand | null]> = [
    ["live", { type: "string", value: "live" }], ["", { type: "string", value: "" }], [3, { type: "number", value: 3 }],
    [0.5, { type: "number", value: 0.5 }], [false, { type: "bool", value: false }], [null, null], [{ id: 1 }, null], [[1], null],
  ];
  it.each(operands)("an option of value %j gives the operand %j", (value, expected) => {
    expect(s.operandOfOption(value)).toEqual(expected);
  });

  it("offers only the options that can be stored, and finds the one an operand is", () => {
    const choices = s.operandChoices([
      { value: "a", label: "A" }, { value: { id: 1 }, label: "Object" }, { value: 1, label: "One" }, { value: "1", label: "One as text" },
    ]);
    expect(choices.map((c) => c.label)).toEqual(["A", "One", "One as text"]);
    expect(s.matchingOption(choices, { type: "string", value: "1" })).toBe(2);
    expect(s.matchingOption(choices, { type: "number", value: 1 })).toBe(1);
    expect(s.matchingOption(choices, { type: "bool", value: true })).toBe(-1);
  });

  const declared: Array<[unknown, string | null]> = [
    [{ options: "levels" }, "levels"], [{ options: 3 }, null], [{}, null], ["levels", null], [["levels"], null], [null, null],
  ];
  it.each(declared)("an operand declared as %j names the options source %j", (operand, expected) => {
    expect(s.optionsSourceOf(operand)).toBe(expected);
  });

  const retyped: Array<[string | null, a.Operand, a.Operand]> = [
    ["number", { type: "string", value: "" }, { type: "number", value: 0 }],
    ["boolean", { type: "string", value: "x" }, { type: "bool", value: false }],
    ["string", { type: "number", value: 4 }, { type: "string", value: "" }],
    ["number", { type: "number", value: 4 }, { type: "number", value: 4 }],
    // A type the editor does not know, and a value-source operand, stay as they are.
    ["color", { type: "number", value: 4 }, { type: "number", value: 4 }],
    [null, { type: "bool", value: true }, { type: "bool", value: true }],
    ["number", { type: "source", value: a.sourceRef("variables", "v-1") }, { type: "source", value: a.sourceRef("variables", "v-1") }],
  ];
  it.each(retyped)("a source of type %j turns the compared value %j into %j", (type, current, expected) => {
    expect(s.operandForType(type, current)).toEqual(expected);
  });
});

describe("the settings a picked comparison saves", () => {
  it("writes the source with its arguments and the option's value as the operand", () => {
    const volume = s.sourceChoices(context()).find((c) => c.key === "volume")!;
    const ref = s.pickSource(volume);
    ref.args = { ...s.optionArgs(ref), channel: { id: 2 }, bus: 1 };
    const [loud] = s.operandChoices([{ value: 0.8, label: "Loud" }]);
    const text = a.settingsText("if-else", { condition: a.and([a.predicate(ref, "gte", loud!.operand)]) });
    expect(text).toBe('{"condition":{"type":"and","conditions":[{"type":"predicate","source":{"group":"com.example.mixer","key":"volume",' +
      '"args":{"channel":{"id":2},"bus":1},"action":null},"op":"gte","operand":{"type":"number","value":0.8}}]}}');
  });

  it("writes a routine parameter as a set-variable value through the group params", () => {
    const [who] = s.sourceChoices(context({ routineParams: [{ key: "who", name: "Who", type: "string" }] }));
    const text = a.settingsText("set-variable", { variableUuid: "v-1", value: { type: "source", value: s.pickSource(who!) } });
    expect(text).toBe('{"variableUuid":"v-1","value":{"type":"source","value":{"group":"params","key":"who","args":null,"action":null}}}');
  });
});

describe("a stored Event Filter the condition editor shows", () => {
  const ref = { group: "com.example.mixer", key: "to", action: "changed" };
  const cases: Array<[string, unknown, boolean]> = [
    ["an empty all-of", { type: "and", conditions: [] }, true],
    ["a comparison with a field of the event", { type: "predicate", source: ref, op: "eq", operand: { type: "string", value: "Intro" } }, true],
    ["nested groups whose source is compared with another source",
      { type: "and", conditions: [{ type: "and", conditions: [
        { type: "predicate", source: { group: "variables", key: "v-1" }, op: "lt", operand: { type: "source", value: ref } }] }] }, true],
    ["an operator it does not know", { type: "predicate", source: ref, op: "NotEq", operand: { type: "bool", value: true } }, false],
    ["an operand whose value is not of its type", { type: "predicate", source: ref, op: "eq", operand: { type: "number", value: "3" } }, false],
    ["a source without a key", { type: "predicate", source: { group: "variables" }, op: "eq", operand: { type: "bool", value: true } }, false],
    ["a bad member deep inside", { type: "and", conditions: [{ type: "and", conditions: [{ type: "or", conditions: [] }] }] }, false],
    ["a condition that is no object", "and", false],
  ];
  it.each(cases)("%s", (_name, stored, shown) => {
    expect(a.readCondition(stored) !== null).toBe(shown);
  });
});

describe("the value a set-variable writes", () => {
  it.each([
    ["boolean", ["bool", "source"]], ["number", ["number", "source"]], ["string", ["string", "source"]],
    [null, ["string", "number", "bool", "source"]],
  ] as Array<[string | null, string[]]>)("a variable of type %j offers the kinds %j", (type, kinds) => {
    expect(s.operandKinds(type).map(([kind]) => kind)).toEqual(kinds);
  });

  const converted: Array<[string | null, a.Operand, a.Operand]> = [
    // A yes/no typed as text, as the editor once saved it, is kept as the yes/no it says.
    ["boolean", { type: "string", value: "false" }, { type: "bool", value: false }],
    ["boolean", { type: "string", value: " true" }, { type: "bool", value: true }],
    ["boolean", { type: "string", value: "maybe" }, { type: "bool", value: false }],
    ["number", { type: "string", value: "12.5" }, { type: "number", value: 12.5 }],
    ["number", { type: "string", value: "" }, { type: "number", value: 0 }],
    ["number", { type: "bool", value: true }, { type: "number", value: 0 }],
    ["string", { type: "number", value: 4 }, { type: "string", value: "4" }],
    ["string", { type: "bool", value: false }, { type: "string", value: "false" }],
    ["boolean", { type: "bool", value: true }, { type: "bool", value: true }],
    [null, { type: "string", value: "x" }, { type: "string", value: "x" }],
    ["number", { type: "source", value: a.sourceRef("variables", "v-1") }, { type: "source", value: a.sourceRef("variables", "v-1") }],
  ];
  it.each(converted)("for a variable of type %j the value %j becomes %j", (type, current, expected) => {
    expect(s.literalForType(type, current)).toEqual(expected);
  });
});

describe("the sources shown for a value of a type", () => {
  const choices = s.sourceChoices(context({ item: true }));
  const shown = (type: string | null) => s.shownSections(choices, type).map((x) => [x.label, x.choices.map((c) => c.label)]);

  it("keeps every source in its own section where no type is wanted", () => {
    expect(shown(null).map(([label]) => label)).toEqual(["Variables", "This item", "System", "Mixer", "Mixer: produced by actions"]);
  });

  it("puts the sources of the wanted type first and marks each other one as what it gives", () => {
    const other = "Not yes/no: a value that does not fit leaves the variable unchanged";
    expect(shown("boolean")).toEqual([
      ["System", ["Application running", "Sound playing"]],
      [other, ["Variables → Counter (gives a number)", "This item → Current state (gives text)", "This item → Current title (gives text)",
        "Mixer → Volume (gives a number)", "Mixer → Scene (gives text)", "Mixer: produced by actions → Fade: Level reached (gives a number)"]],
    ]);
    expect(shown("number").map(([label]) => label)).toEqual(["Variables", "Mixer", "Mixer: produced by actions",
      "Not a number: a value that does not fit leaves the variable unchanged"]);
  });

  // A Text variable takes every value as its text, so its heading says what it will hold.
  it("says under a Text variable's other sources what a set stores from them", () => {
    expect(shown("string").at(-1)?.[0]).toBe("Not text: a yes/no is stored as the text “true” or “false”, a number as its digits");
  });
});

describe("what a set does with a source of another type, each way", () => {
  const notes: Array<[string | null, string | null, string | null]> = [
    ["boolean", "string", "Sound playing gives yes/no, not text: a yes/no sets a Text variable to the text “true” or “false”, not “yes” or “no”. " +
      "The other way round, a text never sets a Yes / no variable, not even “true”: the variable keeps its value."],
    ["number", "string", "Sound playing gives a number, not text: a number sets a Text variable to its digits, 3 as the text “3”. " +
      "The other way round, a text never sets a Number variable, not even “3”: the variable keeps its value."],
    ["string", "number", "Sound playing gives text, not a number: a text never sets a Number variable, not even “3”: the variable keeps its value. " +
      "The other way round, a number sets a Text variable to its digits, 3 as the text “3”."],
    ["string", "boolean", "Sound playing gives text, not yes/no: a text never sets a Yes / no variable, not even “true”: the variable keeps its value. " +
      "The other way round, a yes/no sets a Text variable to the text “true” or “false”, not “yes” or “no”."],
    ["boolean", "number", "Sound playing gives yes/no, not a number: a yes/no never sets a Number variable: the variable keeps its value. " +
      "The other way round, a number never sets a Yes / no variable: the variable keeps its value."],
    ["number", "boolean", "Sound playing gives a number, not yes/no: a number never sets a Yes / no variable: the variable keeps its value. " +
      "The other way round, a yes/no never sets a Number variable: the variable keeps its value."],
    ["boolean", "boolean", null],
    [null, "string", null],
    ["string", null, null],
  ];
  it.each(notes.map(([from, into, note]) => [from, into, note] as const))("from %j into %j", (from, into, note) => {
    expect(s.conversionNote("Sound playing", from, into)).toBe(note);
  });
});
