import { describe, expect, it } from "vitest";

import { boardLabel, missingVariablesSentence, profileLabel, variableTypeLabel } from "./names";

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

describe("a profile's label", () => {
  // Two imports of one archive, a profile that only differs by spaces the window does not show, and
  // one whose stored name already ends in a count.
  const profiles = [
    { id: 1, name: "Default Profile" }, { id: 4, name: "Studio" }, { id: 7, name: "Default Profile" },
    { id: 9, name: " Default Profile " }, { id: 12, name: "Studio (2)" },
  ];
  it.each([
    [profiles[0]!, "Default Profile (1 of 3)"], [profiles[1]!, "Studio"], [profiles[2]!, "Default Profile (2 of 3)"],
    [profiles[3]!, " Default Profile  (3 of 3)"], [profiles[4]!, "Studio (2)"], [{ id: 99, name: "Studio" }, "Studio"],
  ])("%j is shown as %j", (profile, label) => {
    expect(profileLabel(profile, profiles)).toBe(label);
  });
});

describe("a variable's type", () => {
  it.each([["string", "Text"], ["number", "Number"], ["boolean", "Yes / no"], ["color", "color"]])("%j reads %j", (type, label) => {
    expect(variableTypeLabel(type)).toBe(label);
  });
});

describe("what an import says of the variables it lacks", () => {
  it.each([
    [1, 1, "One item of Show uses a variable that this computer does not have: create it under Variables (with the same use), or pick another in this item's actions."],
    [1, 3, "3 items of Show use a variable that this computer does not have: create it under Variables (with the same use), or pick another in these items' actions."],
    [2, 1, "One item of Show uses 2 variables that this computer does not have: create them under Variables (with the same use), or pick others in this item's actions."],
  ])("%i variable(s) used by %i item(s)", (variables, items, sentence) => {
    expect(missingVariablesSentence("Show", variables, items)).toBe(sentence);
  });
});
