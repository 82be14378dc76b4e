import { describe, expect, it } from "vitest";

import { boardLabel, variableTypeLabel } from "./names";

describe("a board's label", () => {
  // Ids as an import leaves them: high, with gaps, and not in the order of anything the user sees.
  const boards = [{ id: 31, name: null }, { id: 32, name: "Scenes" }, { id: 40, name: null }, { id: 41, name: "  " }];
  it.each([
    [boards[0]!, "Board 1"], [boards[1]!, "Scenes"], [boards[2]!, "Board 3"], [boards[3]!, "Board 4"],
    [{ id: 99, name: null }, "Board"],
  ])("%j is called %j", (board, label) => {
    expect(boardLabel(board, boards)).toBe(label);
  });
});

describe("a variable's type", () => {
  it.each([["string", "Text"], ["number", "Number"], ["boolean", "Yes / no"], ["color", "color"]])("%j reads %j", (type, label) => {
    expect(variableTypeLabel(type)).toBe(label);
  });
});
