// The built-in action kinds and the settings texts they carry, with the stored forms of conditions,
// operands and value-source references that if-else, call-routine and set-variable use.

import { setAction, type SetActionDto, type VariableValue } from "./records";

export const systemKinds = [
  "next-state", "random-state", "change-state", "open-board", "go-back", "switch-profile", "delay", "play-sound",
  "stop-sound", "set-variable", "hotkey", "call-routine", "if-else", "random-action",
] as const;
export type SystemKind = (typeof systemKinds)[number];

// The kinds by what they are for, as the editor offers them; every kind is in one group.
export const kindGroups: ReadonlyArray<readonly [string, readonly SystemKind[]]> = [
  ["Item", ["next-state", "random-state", "change-state"]],
  ["Boards", ["open-board", "go-back", "switch-profile"]],
  ["Keys and sound", ["hotkey", "play-sound", "stop-sound"]],
  ["Flow", ["delay", "if-else", "random-action", "call-routine", "set-variable"]],
];

// The kinds that hold child lists, and their roles.
export const childRoles: Partial<Record<SystemKind, string[]>> = {
  "if-else": ["then", "else"],
  "random-action": ["actions"],
};

export type HotkeyMode = "tap" | "down" | "up";
export type Modifier = "ctrl" | "shift" | "alt" | "meta";
export const modifiers: Modifier[] = ["ctrl", "shift", "alt", "meta"];

const letters = Array.from("ABCDEFGHIJKLMNOPQRSTUVWXYZ", (c) => `Key${c}`);
const digits = Array.from({ length: 10 }, (_, i) => `Digit${i}`);
const functionKeys = Array.from({ length: 24 }, (_, i) => `F${i + 1}`);
const numpad = Array.from({ length: 10 }, (_, i) => `Numpad${i}`);
export const keyNames: string[] = [
  ...letters, ...digits, ...functionKeys,
  "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
  "Enter", "Escape", "Tab", "Space", "Backspace", "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight",
  "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash", ...numpad, "NumpadAdd", "NumpadSubtract",
  "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "NumLock", "PrintScreen", "ScrollLock", "Pause",
  "ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight",
  "MediaPlayPause", "MediaTrackNext", "MediaTrackPrevious", "MediaStop", "AudioVolumeUp", "AudioVolumeDown",
  "AudioVolumeMute",
];

// ---- operands, sources, conditions

export interface SourceRef { group: string; key: string; args?: unknown; action?: string | null }
export type Operand =
  | { type: "string"; value: string }
  | { type: "number"; value: number }
  | { type: "bool"; value: boolean }
  | { type: "source"; value: SourceRef };
export type ComparisonOp = "eq" | "notEq" | "gt" | "gte" | "lt" | "lte";
export const comparisonOps: ComparisonOp[] = ["eq", "notEq", "gt", "gte", "lt", "lte"];
// How a comparison reads in the editor.
export const comparisonLabels: Record<ComparisonOp, string> = {
  eq: "is", notEq: "is not", gt: "is more than", gte: "is at least", lt: "is less than", lte: "is at most",
};
export type Condition =
  | { type: "predicate"; source: SourceRef; op: ComparisonOp; operand: Operand }
  | { type: "and"; conditions: Condition[] };

export function sourceRef(group: string, key: string, args: unknown = null, action: string | null = null): SourceRef {
  return { group, key, args, action };
}

export function predicate(source: SourceRef, op: ComparisonOp, operand: Operand): Condition {
  return { type: "predicate", source, op, operand };
}

export function and(conditions: Condition[] = []): Condition {
  return { type: "and", conditions };
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

function isSourceRef(v: unknown): v is SourceRef {
  return isRecord(v) && typeof v.group === "string" && typeof v.key === "string" &&
    (v.action === undefined || v.action === null || typeof v.action === "string");
}

function isOperand(v: unknown): v is Operand {
  if (!isRecord(v)) return false;
  switch (v.type) {
    case "string": return typeof v.value === "string";
    case "number": return typeof v.value === "number";
    case "bool": return typeof v.value === "boolean";
    case "source": return isSourceRef(v.value);
    default: return false;
  }
}

// A stored condition as the condition editor can show it, or null when it is of another form (the
// editor then leaves the text as it is).
export function readCondition(value: unknown): Condition | null {
  if (!isRecord(value)) return null;
  if (value.type === "and") {
    return Array.isArray(value.conditions) && value.conditions.every((c) => readCondition(c) !== null) ? (value as Condition) : null;
  }
  if (value.type === "predicate") {
    const op = value.op as ComparisonOp;
    return isSourceRef(value.source) && comparisonOps.includes(op) && isOperand(value.operand) ? (value as Condition) : null;
  }
  return null;
}

// ---- settings of each kind

export interface HotkeySettings { mode: HotkeyMode; modifiers: Modifier[]; key: string }
export interface PlaySoundSettings { path: string; name: string; volume: number; device: string; await: boolean }

export type KindSettings = {
  delay: { ms: number };
  hotkey: HotkeySettings;
  "if-else": { condition: Condition };
  "open-board": { boardUuid: string; profileId: number | null; clientUuid: string | null };
  "play-sound": PlaySoundSettings;
  "stop-sound": { name: string };
  "call-routine": { routineUuid: string; args: Record<string, Operand> };
  "change-state": { value: string };
  "set-variable": { variableUuid: string; value: VariableValue | Operand };
  "switch-profile": { profileId: number; clientUuid: string | null };
};
export type KindWithSettings = keyof KindSettings;

export function hasSettings(kind: string): kind is KindWithSettings {
  return ["delay", "hotkey", "if-else", "open-board", "play-sound", "stop-sound", "call-routine", "change-state",
    "set-variable", "switch-profile"].includes(kind);
}

// What a new action of the kind starts with.
export function defaultSettings<K extends KindWithSettings>(kind: K): KindSettings[K] {
  const defaults: KindSettings = {
    delay: { ms: 1000 },
    hotkey: { mode: "tap", modifiers: [], key: "KeyA" },
    "if-else": { condition: and() },
    "open-board": { boardUuid: "", profileId: null, clientUuid: null },
    "play-sound": { path: "", name: "", volume: 1, device: "", await: false },
    "stop-sound": { name: "" },
    "call-routine": { routineUuid: "", args: {} },
    "change-state": { value: "" },
    "set-variable": { variableUuid: "", value: "" },
    "switch-profile": { profileId: 0, clientUuid: null },
  };
  return defaults[kind];
}

// The settings text stored for a kind. A delay's wait is a whole number of milliseconds, never negative.
export function settingsText<K extends KindWithSettings>(kind: K, settings: KindSettings[K]): string {
  if (kind === "delay") {
    const ms = (settings as KindSettings["delay"]).ms;
    if (!Number.isSafeInteger(ms) || ms < 0) throw new RangeError("The wait must be a whole number of milliseconds");
  }
  if (kind === "hotkey" && !keyNames.includes((settings as HotkeySettings).key)) {
    throw new RangeError(`${(settings as HotkeySettings).key} is not a key`);
  }
  return JSON.stringify(settings);
}

// The settings of an action being edited: the stored text when it reads as an object, else the defaults.
export function readSettings<K extends KindWithSettings>(kind: K, text: string | null): KindSettings[K] {
  if (text !== null) {
    try {
      const value: unknown = JSON.parse(text);
      if (value !== null && typeof value === "object" && !Array.isArray(value)) {
        const merged = { ...defaultSettings(kind), ...(value as object) } as KindSettings[K];
        if (kind === "set-variable") {
          const v = value as { uuid?: string; variableUuid?: string };
          (merged as KindSettings["set-variable"]).variableUuid = v.variableUuid ?? v.uuid ?? "";
          delete (merged as { uuid?: string }).uuid;
        }
        return merged;
      }
    } catch {
      // fall through to the defaults
    }
  }
  return defaultSettings(kind);
}

// A new built-in action of the kind, with its child lists and its default settings.
export function newSystemAction(kind: SystemKind): SetActionDto {
  const children: Record<string, SetActionDto[]> = {};
  for (const role of childRoles[kind] ?? []) children[role] = [];
  return setAction({
    type: kind,
    group: "system",
    settings: hasSettings(kind) ? settingsText(kind, defaultSettings(kind)) : null,
    children,
  });
}

export function newPluginAction(pluginId: string, actionId: string, settings: string | null = null): SetActionDto {
  return setAction({ type: actionId, group: pluginId, settings, children: {} });
}

// A JSON text typed by the user: null when empty, the error text when it does not parse.
export function checkJsonText(text: string): { ok: true; value: string | null } | { ok: false; error: string } {
  if (text.trim() === "") return { ok: true, value: null };
  try {
    JSON.parse(text);
    return { ok: true, value: text };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}
