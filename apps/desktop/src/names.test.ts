import { describe, expect, it } from "vitest";

import { boardLabel, deleteBoardQuestion, missingVariablesSentence, missingVariableTypesSentence, profileLabel, variableTypeLabel } from "./names";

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
    [1, 1, "One item of Show uses a variable that this computer does not have. The archive knows it only by its id, not by its name or type, " +
      "so a variable made here is another one, whatever its name: open the item and, wherever its actions show “Missing variable”, " +
      "pick one of this computer's variables (make one under Variables first if none fits)."],
    [1, 3, "3 items of Show use a variable that this computer does not have. The archive knows it only by its id, not by its name or type, " +
      "so a variable made here is another one, whatever its name: open each of these items and, wherever their actions show “Missing variable”, " +
      "pick one of this computer's variables (make one under Variables first if none fits)."],
    [2, 1, "One item of Show uses 2 variables that this computer does not have. The archive knows them only by their ids, not by their names or types, " +
      "so variables made here are other ones, whatever their names: open the item and, wherever its actions show “Missing variable”, " +
      "pick one of this computer's variables (make one under Variables first if none fits)."],
  ])("%i variable(s) used by %i item(s)", (variables, items, sentence) => {
    expect(missingVariablesSentence("Show", variables, items)).toBe(sentence);
  });
});

describe("what an import says of the types the actions use its missing variables as", () => {
  const fixed = "a variable's type cannot be changed once it is made.";
  const differ = `Each “Missing variable” place names the type the actions use there: pick or make a variable of that type, as ${fixed}`;
  it.each([
    [["boolean"], `The actions use it as a Yes / no variable, so pick or make one of type Yes / no: ${fixed}`],
    [["number", "number"], `The actions use them as Number variables, so pick or make ones of type Number: ${fixed}`],
    [["string", "boolean"], differ],
    [["string", null], differ],
    [[null, null], ""],
    [[], ""],
  ] as const)("%j", (types, sentence) => {
    expect(missingVariableTypesSentence(types)).toBe(sentence);
  });
});

describe("the question before a board is deleted", () => {
  it.each([
    [0, "Delete Lights and its items?"],
    [1, "Delete Lights and its items? One item elsewhere opens Lights: once it is deleted, that item's Open board action opens nothing."],
    [3, "Delete Lights and its items? 3 items elsewhere open Lights: once it is deleted, their Open board actions open nothing."],
  ])("with %d items opening it", (openers, question) => {
    expect(deleteBoardQuestion("Lights", openers)).toBe(question);
  });
});
