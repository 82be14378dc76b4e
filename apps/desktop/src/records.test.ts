import { describe, expect, it } from "vitest";

import * as r from "./records";
import * as a from "./actions";

// Member names in the order they are written.
const keys = (value: object) => Object.keys(value);

describe("argument records", () => {
  const cases: Array<[string, object, string[]]> = [
    ["SetItemDto", r.setItem({ boardId: 1, row: 0, col: 2 }), ["id", "boardId", "row", "col", "states", "triggers", "events"]],
    ["SetStateDto", r.setState({ uuid: "u" }), ["id", "uuid", "name", "title", "icon", "color"]],
    ["SetTitleDto", r.setTitle({ value: "x" }), ["font", "value", "align", "color", "size"]],
    ["SetIconDto", r.setIcon({ path: "/files/a.png" }), ["id", "path", "version", "color", "scale", "mode"]],
    ["SetColorDto", r.setColor("#fff"), ["value"]],
    ["SetTriggerDto", r.setTrigger("press"), ["id", "type", "actions"]],
    ["SetActionDto", r.setAction({ type: "next-state" }), ["id", "uuid", "type", "group", "settings", "enabled", "children"]],
    ["ReconcileEventDto", r.reconcileEvent({ name: "e" }), ["id", "name", "settings", "actions", "subscriptions"]],
    ["SetEventSubscriptionDto", r.setSubscription({ group: "g", type: "t" }), ["id", "group", "type", "settings"]],
    ["SetEventDto", r.setEvent({ id: 1, name: "e" }), ["id", "name", "eventGroupId", "queueId"]],
    ["SetEventActionsDto", r.setEventActions({ id: 1, actions: [], subscriptions: [] }), ["id", "settings", "actions", "subscriptions"]],
    ["CreateBoardDto", r.createBoard({ profileId: 3, pinned: true, autoReturn: false }), ["profileId", "name", "pinned", "autoReturn"]],
    ["UpdateBoardDto", r.updateBoard({ boardId: 3, autoReturn: true }), ["boardId", "name", "autoReturn"]],
    ["UpdateClientDto", r.updateClient(4, "Phone"), ["id", "name"]],
    ["GetLayoutDto", r.layout(1, 3, 5), ["profileId", "rows", "cols"]],
    ["GetStyleDto", r.style({ profileId: 1 }), ["profileId", "spacing", "itemBorder", "itemBorderColor", "itemBorderRadius",
      "itemBackgroundColor", "itemBackgroundImage", "backgroundImage", "backgroundColor"]],
    ["SetRoutineActionsDto", r.setRoutineActions({ id: 1, actions: [], params: [] }), ["id", "settings", "actions", "params"]],
    ["SetRoutineParamDto", r.routineParam({ key: "x", name: "X", type: "number" }), ["id", "key", "name", "type"]],
    ["CreateVariableDto", r.createVariable("v", "string", false), ["name", "type", "persistent"]],
    ["UpdateVariableDto", r.updateVariable({ uuid: "u", name: "v", persistent: true, value: 5 }), ["uuid", "name", "persistent", "value"]],
  ];
  it.each(cases)("%s writes every member in declaration order", (_name, record, expected) => {
    expect(keys(record)).toEqual(expected);
  });

  it("writes absent optional values as null and never leaves enabled out", () => {
    const text = JSON.stringify(r.setItem({ boardId: 1, row: 0, col: 2 }));
    expect(text).toBe('{"id":null,"boardId":1,"row":0,"col":2,"states":[],"triggers":[],"events":[]}');
    const action = r.setAction({ type: "delay", settings: '{"ms":5}' });
    expect(action.enabled).toBe(true);
    expect(action.group).toBe("system");
    expect(action.children).toEqual({});
    expect(JSON.stringify(r.createBoard({ profileId: 3, pinned: true, autoReturn: false })))
      .toBe('{"profileId":3,"name":null,"pinned":true,"autoReturn":false}');
  });
});

describe("uuids", () => {
  it("are version 4, variant 1, lower-case and hyphenated", () => {
    const fixed = (b: Uint8Array) => b.fill(0xff);
    expect(r.uuidV4(fixed)).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    expect(r.uuidV4((b) => b.fill(0))).toBe("00000000-0000-4000-8000-000000000000");
    const seen = new Set(Array.from({ length: 50 }, () => r.uuidV4()));
    expect(seen.size).toBe(50);
    for (const u of seen) expect(u).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
  it("every new state and action gets its own", () => {
    expect(r.setState().uuid).not.toBe(r.setState().uuid);
    expect(r.setAction({ type: "go-back" }).uuid).not.toBe(r.setAction({ type: "go-back" }).uuid);
  });
});

describe("from answered records to argument records", () => {
  const action: r.ActionDto = {
    id: 9, uuid: "a1", type: "if-else", group: "system", position: 0, settings: '{"condition":{"type":"and","conditions":[]}}',
    enabled: false,
    children: {
      then: [{ id: 10, uuid: "a2", type: "delay", group: "system", position: 0, settings: '{"ms":1}', enabled: true, children: {} }],
      else: [],
    },
  };
  const item: r.ItemDto = {
    id: 7, boardId: 2, row: 1, col: 3,
    states: [{
      id: 5, uuid: "s1", name: null,
      title: { value: "Hi", align: "top", font: "Inter", color: "#fff", size: 12 },
      icon: { id: 1, path: "/files/x.png", version: 2, color: null, scale: 80, mode: "original" },
      color: { value: "#000" },
    }],
    triggers: [{ id: 3, type: "press", actions: [action] }],
    events: [{
      id: 4, name: "ev", eventGroupId: 1, enabled: true, settings: null, actions: [],
      subscriptions: [{ id: 8, group: "p", type: "t", settings: '{"type":"and","conditions":[]}' }],
    }],
  };

  it("keeps ids, uuids and values, drops what the argument records do not carry", () => {
    const set = r.itemToSet(item);
    expect(set).toEqual({
      id: 7, boardId: 2, row: 1, col: 3,
      states: [{
        id: 5, uuid: "s1", name: null,
        title: { font: "Inter", value: "Hi", align: "top", color: "#fff", size: 12 },
        icon: { id: 1, path: "/files/x.png", version: 2, color: null, scale: 80, mode: "original" },
        color: { value: "#000" },
      }],
      triggers: [{
        id: 3, type: "press",
        actions: [{
          id: 9, uuid: "a1", type: "if-else", group: "system", settings: action.settings, enabled: false,
          children: { then: [{ id: 10, uuid: "a2", type: "delay", group: "system", settings: '{"ms":1}', enabled: true, children: {} }], else: [] },
        }],
      }],
      events: [{
        id: 4, name: "ev", settings: null, actions: [],
        subscriptions: [{ id: 8, group: "p", type: "t", settings: '{"type":"and","conditions":[]}' }],
      }],
    });
    // The title is written in the order the argument record reads it: font before value.
    expect(keys(set.states[0]!.title!)).toEqual(["font", "value", "align", "color", "size"]);
  });

  it("a fresh copy has new uuids and no ids at every depth", () => {
    const copy = r.freshCopy(r.actionToSet(action));
    expect(copy.id).toBeNull();
    expect(copy.uuid).not.toBe("a1");
    expect(copy.children.then![0]!.id).toBeNull();
    expect(copy.children.then![0]!.uuid).not.toBe("a2");
    expect(copy.children.else).toEqual([]);
  });
});

describe("variable values", () => {
  const cases: Array<[r.VariableType, string, r.VariableValue | null]> = [
    ["string", "5", "5"],
    ["string", "", ""],
    ["number", "2.5", 2.5],
    ["number", "-3", -3],
    ["number", "", null],
    ["number", "abc", null],
    ["number", "Infinity", null],
    ["boolean", "true", true],
    ["boolean", "false", false],
    ["boolean", "yes", null],
  ];
  it.each(cases)("%s from %j is %j", (type, text, expected) => {
    expect(r.variableValue(type, text)).toBe(expected);
  });
});

describe("action kinds", () => {
  it("offers every kind in exactly one group", () => {
    const grouped = a.kindGroups.flatMap(([, kinds]) => kinds);
    expect([...grouped].sort()).toEqual([...a.systemKinds].sort());
  });
});

describe("action settings", () => {
  it("every kind with child lists starts with its roles, every kind with settings with readable ones", () => {
    for (const kind of a.systemKinds) {
      const action = a.newSystemAction(kind);
      expect(Object.keys(action.children).sort()).toEqual([...(a.childRoles[kind] ?? [])].sort());
      if (a.hasSettings(kind)) expect(JSON.parse(action.settings!)).toEqual(a.defaultSettings(kind));
      else expect(action.settings).toBeNull();
    }
  });

  const texts: Array<[a.KindWithSettings, object, string]> = [
    ["delay", { ms: 1500 }, '{"ms":1500}'],
    ["hotkey", { mode: "tap", modifiers: ["ctrl", "shift"], key: "KeyS" }, '{"mode":"tap","modifiers":["ctrl","shift"],"key":"KeyS"}'],
    ["change-state", { value: "s1" }, '{"value":"s1"}'],
    ["switch-profile", { profileId: 2, clientUuid: null }, '{"profileId":2,"clientUuid":null}'],
    ["set-variable", { variableUuid: "v", value: { type: "source", value: { group: "params", key: "x", args: null, action: null } } },
      '{"variableUuid":"v","value":{"type":"source","value":{"group":"params","key":"x","args":null,"action":null}}}'],
    ["if-else", { condition: a.and([a.predicate(a.sourceRef("system", "isPlaying"), "eq", { type: "bool", value: true })]) },
      '{"condition":{"type":"and","conditions":[{"type":"predicate","source":{"group":"system","key":"isPlaying","args":null,"action":null},"op":"eq","operand":{"type":"bool","value":true}}]}}'],
  ];
  it.each(texts)("%s is stored as %s", (kind, settings, expected) => {
    expect(a.settingsText(kind, settings as never)).toBe(expected);
  });

  const refused: Array<[a.KindWithSettings, object]> = [
    ["delay", { ms: -1 }],
    ["delay", { ms: 1.5 }],
    ["hotkey", { mode: "tap", modifiers: [], key: "a" }],
    ["hotkey", { mode: "tap", modifiers: [], key: "F25" }],
  ];
  it.each(refused)("%s refuses %j", (kind, settings) => {
    expect(() => a.settingsText(kind, settings as never)).toThrow(RangeError);
  });

  it("reads stored settings back, the other name of a variable's uuid too, and falls back on unreadable text", () => {
    expect(a.readSettings("set-variable", '{"uuid":"v1","value":3}')).toEqual({ variableUuid: "v1", value: 3 });
    expect(a.readSettings("hotkey", '{"key":"KeyB"}')).toEqual({ mode: "tap", modifiers: [], key: "KeyB" });
    expect(a.readSettings("delay", "not json")).toEqual({ ms: 1000 });
    expect(a.readSettings("delay", "[1]")).toEqual({ ms: 1000 });
    expect(a.readSettings("delay", null)).toEqual({ ms: 1000 });
  });

  it("has the 121 key names, F1 at 36 and the mute key last", () => {
    expect(a.keyNames).toHaveLength(121);
    expect(a.keyNames[36]).toBe("F1");
    expect(a.keyNames[120]).toBe("AudioVolumeMute");
    expect(new Set(a.keyNames).size).toBe(121);
  });
});

describe("JSON settings typed by hand", () => {
  const cases: Array<[string, boolean, string | null]> = [
    ['{"a":1}', true, '{"a":1}'],
    ["  ", true, null],
    ["", true, null],
    ["{a:1}", false, null],
    ['{"a":1', false, null],
  ];
  it.each(cases)("%j checks %s", (text, ok, value) => {
    const checked = a.checkJsonText(text);
    expect(checked.ok).toBe(ok);
    if (checked.ok) expect(checked.value).toBe(value);
    else expect(checked.error.length).toBeGreaterThan(0);
  });
});
