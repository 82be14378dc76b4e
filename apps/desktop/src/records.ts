// The records that cross the command boundary: what the commands answer (read as types) and the
// argument records the front-end builds. Every builder writes all of a record's keys in their
// declaration order, an absent optional value as null, so that what is sent is exactly the record.

import type {
  BoardStateDto, ColorDto, CurrentStateDto, IconColorMode, IconDto, ItemStateDto, LayoutDto, PageDto, StyleDto, TextAlign,
  TitleDto,
} from "../../shared/deck_records";

// ---- result records

// The deck's records, the device channel's too (apps/shared).
export type {
  BoardStateDto, ColorDto, CurrentStateDto, IconColorMode, IconDto, ItemStateDto, LayoutDto, PageDto, StyleDto, TextAlign,
  TitleDto,
};

export type VariableType = "string" | "number" | "boolean";
export type VariableValue = string | number | boolean;
export type TriggerType = "every" | "press" | "release" | "hold" | "repeat" | "event";

export interface ProfileDto { id: number; name: string; layout: LayoutDto | null; style: StyleDto | null }
export interface BoardDto {
  id: number; uuid: string; name: string | null; icon: string | null; page: PageDto | null; autoReturn: boolean;
}
export interface StateDto {
  id: number; uuid: string; name: string | null; title: TitleDto | null; icon: IconDto | null; color: ColorDto | null;
}
export interface ActionDto {
  id: number; uuid: string; type: string; group: string; position: number; settings: string | null; enabled: boolean;
  children: Record<string, ActionDto[]>;
}
export interface TriggerDto { id: number; type: string; actions: ActionDto[] }
export interface EventSubscriptionDto { id: number; group: string; type: string; settings: string | null }
export interface ItemEventDto {
  id: number; name: string; eventGroupId: number | null; enabled: boolean; settings: string | null;
  actions: ActionDto[]; subscriptions: EventSubscriptionDto[];
}
export interface ItemDto {
  id: number; boardId: number; row: number; col: number; states: StateDto[]; triggers: TriggerDto[]; events: ItemEventDto[];
}
export interface EventGroupDto { id: number; name: string; enabled: boolean }
export interface EventDto { id: number; name: string; eventGroupId: number | null; queueId: number | null; enabled: boolean }
export interface EventActionsDto {
  id: number; settings: string | null; actions: ActionDto[]; subscriptions: EventSubscriptionDto[];
}
export interface QueueDto { id: number; name: string; eventCount: number }
export interface RoutineParamDto { id: number; key: string; name: string; type: VariableType; position: number }
export interface RoutineDto { id: number; uuid: string; name: string; params: RoutineParamDto[] }
export interface RoutineActionsDto {
  id: number; uuid: string; name: string; settings: string | null; actions: ActionDto[]; params: RoutineParamDto[];
}
export interface VariableDto { uuid: string; name: string; type: VariableType; persistent: boolean; value: VariableValue | null }
// `address`: where a connected device connects from (only the list of clients has it).
export interface ClientDto { id: number; uuid: string; name: string; profileId: number; boardId: number; online: boolean; address?: string | null }
export interface ClientStateDto { clientId: number | null; profileId: number; boardId: number; backBoardId: number | null }
// An imported item as the user tells it apart: its board's name, its cell (from 0), its first title.
export interface ImportedItemDto { itemId: number; boardName: string | null; row: number; col: number; title: string | null }
export interface ImportProfileResultDto {
  profileId: number; missingRoutineUuids: string[]; missingVariableUuids: string[]; itemsMissingVariables: ImportedItemDto[];
}

// ---- uuids

// A random (version 4) uuid, lower-case and hyphenated.
export function uuidV4(random: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// ---- item editing argument records

export interface SetTitleDto { font: string | null; value: string | null; align: TextAlign | null; color: string | null; size: number | null }
export interface SetIconDto { id: number | null; path: string; version: number; color: string | null; scale: number | null; mode: IconColorMode | null }
export interface SetColorDto { value: string | null }
export interface SetStateDto { id: number | null; uuid: string; name: string | null; title: SetTitleDto | null; icon: SetIconDto | null; color: SetColorDto | null }
export interface SetActionDto {
  id: number | null; uuid: string; type: string; group: string; settings: string | null; enabled: boolean;
  children: Record<string, SetActionDto[]>;
}
export interface SetTriggerDto { id: number | null; type: string; actions: SetActionDto[] }
export interface SetEventSubscriptionDto { id: number | null; group: string; type: string; settings: string | null }
export interface ReconcileEventDto {
  id: number | null; name: string; settings: string | null; actions: SetActionDto[]; subscriptions: SetEventSubscriptionDto[];
}
export interface SetItemDto {
  id: number | null; boardId: number; row: number; col: number; states: SetStateDto[]; triggers: SetTriggerDto[];
  events: ReconcileEventDto[];
}
export interface SetEventDto { id: number; name: string; eventGroupId: number | null; queueId: number | null }
export interface SetEventActionsDto { id: number; settings: string | null; actions: SetActionDto[]; subscriptions: SetEventSubscriptionDto[] }

const orNull = <T>(v: T | null | undefined): T | null => (v === undefined ? null : v);

export function setTitle(t: Partial<SetTitleDto> = {}): SetTitleDto {
  return { font: orNull(t.font), value: orNull(t.value), align: orNull(t.align), color: orNull(t.color), size: orNull(t.size) };
}

export function setIcon(i: Partial<SetIconDto> & { path: string }): SetIconDto {
  return {
    id: orNull(i.id), path: i.path, version: i.version ?? 1, color: orNull(i.color), scale: orNull(i.scale), mode: orNull(i.mode),
  };
}

export function setColor(value: string | null = null): SetColorDto {
  return { value };
}

export function setState(s: Partial<SetStateDto> = {}): SetStateDto {
  return {
    id: orNull(s.id), uuid: s.uuid ?? uuidV4(), name: orNull(s.name), title: orNull(s.title), icon: orNull(s.icon),
    color: orNull(s.color),
  };
}

export function setAction(a: Partial<SetActionDto> & { type: string }): SetActionDto {
  return {
    id: orNull(a.id), uuid: a.uuid ?? uuidV4(), type: a.type, group: a.group ?? "system", settings: orNull(a.settings),
    enabled: a.enabled ?? true, children: a.children ?? {},
  };
}

export function setTrigger(type: string, actions: SetActionDto[] = [], id: number | null = null): SetTriggerDto {
  return { id, type, actions };
}

export function setSubscription(s: Partial<SetEventSubscriptionDto> & { group: string; type: string }): SetEventSubscriptionDto {
  return { id: orNull(s.id), group: s.group, type: s.type, settings: orNull(s.settings) };
}

export function reconcileEvent(e: Partial<ReconcileEventDto> & { name: string }): ReconcileEventDto {
  return { id: orNull(e.id), name: e.name, settings: orNull(e.settings), actions: e.actions ?? [], subscriptions: e.subscriptions ?? [] };
}

export function setItem(i: Partial<SetItemDto> & { boardId: number; row: number; col: number }): SetItemDto {
  return {
    id: orNull(i.id), boardId: i.boardId, row: i.row, col: i.col, states: i.states ?? [], triggers: i.triggers ?? [],
    events: i.events ?? [],
  };
}

export function setEvent(e: { id: number; name: string; eventGroupId?: number | null; queueId?: number | null }): SetEventDto {
  return { id: e.id, name: e.name, eventGroupId: orNull(e.eventGroupId), queueId: orNull(e.queueId) };
}

export function setEventActions(e: { id: number; settings?: string | null; actions: SetActionDto[]; subscriptions: SetEventSubscriptionDto[] }): SetEventActionsDto {
  return { id: e.id, settings: orNull(e.settings), actions: e.actions, subscriptions: e.subscriptions };
}

// ---- from what the commands answer to what they take back

export function actionToSet(a: ActionDto): SetActionDto {
  const children: Record<string, SetActionDto[]> = {};
  for (const [role, list] of Object.entries(a.children ?? {})) children[role] = list.map(actionToSet);
  return { id: a.id, uuid: a.uuid, type: a.type, group: a.group, settings: a.settings, enabled: a.enabled, children };
}

export function titleToSet(t: TitleDto | null): SetTitleDto | null {
  return t ? { font: t.font, value: t.value, align: t.align, color: t.color, size: t.size } : null;
}

export function iconToSet(i: IconDto | null): SetIconDto | null {
  return i ? { id: i.id, path: i.path, version: i.version, color: i.color, scale: i.scale, mode: i.mode } : null;
}

export function stateToSet(s: StateDto): SetStateDto {
  return {
    id: s.id, uuid: s.uuid, name: s.name, title: titleToSet(s.title), icon: iconToSet(s.icon),
    color: s.color ? { value: s.color.value } : null,
  };
}

export function subscriptionToSet(s: EventSubscriptionDto): SetEventSubscriptionDto {
  return { id: s.id, group: s.group, type: s.type, settings: s.settings };
}

export function itemToSet(i: ItemDto): SetItemDto {
  return {
    id: i.id, boardId: i.boardId, row: i.row, col: i.col, states: i.states.map(stateToSet),
    triggers: i.triggers.map((t) => ({ id: t.id, type: t.type, actions: t.actions.map(actionToSet) })),
    events: i.events.map((e) => ({
      id: e.id, name: e.name, settings: e.settings, actions: e.actions.map(actionToSet),
      subscriptions: e.subscriptions.map(subscriptionToSet),
    })),
  };
}

// The same action with fresh uuids throughout (a copy must not share uuids with its original).
export function freshCopy(a: SetActionDto): SetActionDto {
  const children: Record<string, SetActionDto[]> = {};
  for (const [role, list] of Object.entries(a.children)) children[role] = list.map(freshCopy);
  return { ...a, id: null, uuid: uuidV4(), children };
}

// ---- deck editing argument records

export interface CreateBoardDto { profileId: number; name: string | null; pinned: boolean; autoReturn: boolean }
export interface UpdateBoardDto { boardId: number; name: string | null; autoReturn: boolean }
export interface UpdateClientDto { id: number; name: string | null }
export interface SetRoutineParamDto { id: number | null; key: string; name: string; type: VariableType }
export interface SetRoutineActionsDto { id: number; settings: string | null; actions: SetActionDto[]; params: SetRoutineParamDto[] }
export interface CreateVariableDto { name: string; type: VariableType; persistent: boolean }
export interface UpdateVariableDto { uuid: string; name: string; persistent: boolean; value: VariableValue }

export function createBoard(b: { profileId: number; name?: string | null; pinned: boolean; autoReturn: boolean }): CreateBoardDto {
  return { profileId: b.profileId, name: orNull(b.name), pinned: b.pinned, autoReturn: b.autoReturn };
}

export function updateBoard(b: { boardId: number; name?: string | null; autoReturn: boolean }): UpdateBoardDto {
  return { boardId: b.boardId, name: orNull(b.name), autoReturn: b.autoReturn };
}

export function updateClient(id: number, name: string | null): UpdateClientDto {
  return { id, name };
}

export function layout(profileId: number, rows: number | null, cols: number | null): LayoutDto {
  return { profileId, rows, cols };
}

export function style(s: Partial<StyleDto> & { profileId: number }): StyleDto {
  return {
    profileId: s.profileId, spacing: orNull(s.spacing), itemBorder: orNull(s.itemBorder),
    itemBorderColor: orNull(s.itemBorderColor), itemBorderRadius: orNull(s.itemBorderRadius),
    itemBackgroundColor: orNull(s.itemBackgroundColor), itemBackgroundImage: orNull(s.itemBackgroundImage),
    backgroundImage: orNull(s.backgroundImage), backgroundColor: orNull(s.backgroundColor),
  };
}

export function routineParam(p: { id?: number | null; key: string; name: string; type: VariableType }): SetRoutineParamDto {
  return { id: orNull(p.id), key: p.key, name: p.name, type: p.type };
}

export function setRoutineActions(r: { id: number; settings?: string | null; actions: SetActionDto[]; params: SetRoutineParamDto[] }): SetRoutineActionsDto {
  return { id: r.id, settings: orNull(r.settings), actions: r.actions, params: r.params };
}

export function createVariable(name: string, type: VariableType, persistent: boolean): CreateVariableDto {
  return { name, type, persistent };
}

// The value as its type requires: a number variable takes a finite number, a boolean one a boolean.
export function variableValue(type: VariableType, text: string): VariableValue | null {
  switch (type) {
    case "string":
      return text;
    case "number": {
      if (text.trim() === "") return null;
      const n = Number(text);
      return Number.isFinite(n) ? n : null;
    }
    case "boolean":
      return text === "true" ? true : text === "false" ? false : null;
  }
}

export function updateVariable(v: { uuid: string; name: string; persistent: boolean; value: VariableValue }): UpdateVariableDto {
  return { uuid: v.uuid, name: v.name, persistent: v.persistent, value: v.value };
}
