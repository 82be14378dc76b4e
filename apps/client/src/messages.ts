// The frames of the device channel: what the device sends, and reading what the program sends.

import type { BoardStateDto, CurrentStateDto, ItemStateDto, LayoutDto, StyleDto } from "../../shared/deck_records";

export type Gesture = "press" | "release" | "hold" | "repeat";

export interface DeviceInfo {
  type: "mobile" | "tablet" | "desktop";
  os: string | null;
  browser: string | null;
}

export interface ClientStatePayload {
  clientUuid: string;
  profileId: number;
  boardId: number;
  boards: BoardStateDto[];
  layout: LayoutDto;
  style: StyleDto;
}

export type Inbound =
  | { event: "connectionPending" }
  | { event: "connectionRejected"; reason: "Blocked" | "Denied" }
  | { event: "clientDeleted" }
  | { event: "clientState"; payload: ClientStatePayload }
  | { event: "profileChanged"; payload: number }
  | { event: "itemsState"; payload: ItemStateDto[] }
  | { event: "currentStateChanged" };

function frame(event: Record<string, unknown>): string {
  return JSON.stringify({ type: "event", event });
}

export function clientRegister(clientUuid: string | null, name: string, device: DeviceInfo): string {
  return frame({
    event: "clientRegister",
    payload: { clientUuid, name, device: { type: device.type, os: device.os, browser: device.browser } },
  });
}

export function gesture(kind: Gesture, itemId: number): string {
  return frame({ event: kind, payload: itemId });
}

export function setBoardId(clientUuid: string, profileId: number, boardId: number): string {
  return frame({ event: "setBoardId", payload: { clientUuid, profileId, boardId } });
}

export function goBack(): string {
  return frame({ event: "goBack" });
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isInt = (value: unknown): value is number => Number.isInteger(value);
const isText = (value: unknown): value is string => typeof value === "string";
const isTextOrNull = (value: unknown) => value === null || isText(value);
const isIntOrNull = (value: unknown) => value === null || isInt(value);

function isState(value: unknown): value is CurrentStateDto {
  if (!isObject(value) || !isIntOrNull(value.id)) return false;
  const { title, icon, color } = value;
  if (title !== null) {
    if (!isObject(title) || !isTextOrNull(title.value) || !isTextOrNull(title.font) ||
        !isTextOrNull(title.color) || !isIntOrNull(title.size)) return false;
    if (title.align !== null && title.align !== "top" && title.align !== "middle" && title.align !== "bottom") {
      return false;
    }
  }
  if (icon !== null) {
    if (!isObject(icon) || !isText(icon.path) || !isInt(icon.version) || !isIntOrNull(icon.id) ||
        !isTextOrNull(icon.color) || !isIntOrNull(icon.scale)) return false;
    if (icon.mode !== null && icon.mode !== "stroke" && icon.mode !== "fill" && icon.mode !== "original") {
      return false;
    }
  }
  if (color !== null && (!isObject(color) || !isTextOrNull(color.value))) return false;
  return true;
}

function isItem(value: unknown): value is ItemStateDto {
  return isObject(value) && isInt(value.id) && isInt(value.boardId) && isInt(value.row) && isInt(value.col) &&
    isState(value.state);
}

function isBoard(value: unknown): value is BoardStateDto {
  if (!isObject(value) || !isInt(value.boardId) || !isText(value.uuid) || !isTextOrNull(value.name) ||
      !isTextOrNull(value.icon) || typeof value.autoReturn !== "boolean" || !Array.isArray(value.items)) {
    return false;
  }
  const page = value.page;
  if (page !== null && !(isObject(page) && isInt(page.boardId) && isInt(page.position))) return false;
  return value.items.every(isItem);
}

function isClientState(value: unknown): value is ClientStatePayload {
  if (!isObject(value) || !isText(value.clientUuid) || !isInt(value.profileId) || !isInt(value.boardId) ||
      !Array.isArray(value.boards) || !value.boards.every(isBoard)) {
    return false;
  }
  const { layout, style } = value;
  if (!isObject(layout) || !isInt(layout.profileId) || !isIntOrNull(layout.rows) || !isIntOrNull(layout.cols)) {
    return false;
  }
  if (!isObject(style) || !isInt(style.profileId)) return false;
  for (const key of ["spacing", "itemBorder", "itemBorderRadius"]) {
    if (!isIntOrNull(style[key])) return false;
  }
  for (const key of ["itemBorderColor", "itemBackgroundColor", "itemBackgroundImage", "backgroundImage",
                     "backgroundColor"]) {
    if (!isTextOrNull(style[key])) return false;
  }
  return true;
}

/** The message a frame holds, or null for a frame this device does not understand. */
export function readMessage(text: string): Inbound | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value) || value.type !== "event" || !isObject(value.event)) return null;
  const inner = value.event;
  switch (inner.event) {
    case "connectionPending":
    case "clientDeleted":
    case "currentStateChanged":
      return { event: inner.event };
    case "connectionRejected":
      return inner.reason === "Blocked" || inner.reason === "Denied"
        ? { event: "connectionRejected", reason: inner.reason }
        : null;
    case "profileChanged":
      return isInt(inner.payload) ? { event: "profileChanged", payload: inner.payload } : null;
    case "itemsState":
      return Array.isArray(inner.payload) && inner.payload.every(isItem)
        ? { event: "itemsState", payload: inner.payload }
        : null;
    case "clientState":
      return isClientState(inner.payload) ? { event: "clientState", payload: inner.payload } : null;
    default:
      return null;
  }
}
