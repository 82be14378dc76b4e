// The names the window calls things by, the same on every screen.

import type { VariableType } from "./records";

// A board goes by its name; one without a name by its place among its profile's boards (the order
// the program lists them in), never by its id, which says nothing to the user and differs after an
// import.
export function boardLabel(board: { id: number; name: string | null }, profileBoards: ReadonlyArray<{ id: number }>): string {
  if (board.name !== null && board.name.trim() !== "") return board.name;
  const at = profileBoards.findIndex((b) => b.id === board.id);
  return at < 0 ? "Board" : `Board ${at + 1}`;
}

export const variableTypes: Array<[VariableType, string]> = [["string", "Text"], ["number", "Number"], ["boolean", "Yes / no"]];

export function variableTypeLabel(type: string): string {
  return variableTypes.find(([t]) => t === type)?.[1] ?? type;
}
