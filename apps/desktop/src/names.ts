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

// A profile goes by its name. Profiles may share one (an archive imported twice keeps its name), so
// where another profile looks the same, each of them also shows its place among those of that name,
// in the order the program lists profiles: "Default Profile (2 of 2)". Nothing of this is stored.
export function profileLabel(profile: { id: number; name: string }, profiles: ReadonlyArray<{ id: number; name: string }>): string {
  const shown = profile.name.trim();
  const alike = profiles.filter((p) => p.name.trim() === shown);
  const at = alike.findIndex((p) => p.id === profile.id);
  if (alike.length < 2 || at < 0) return profile.name;
  return `${profile.name} (${at + 1} of ${alike.length})`;
}

export const variableTypes: Array<[VariableType, string]> = [["string", "Text"], ["number", "Number"], ["boolean", "Yes / no"]];

export function variableTypeLabel(type: string): string {
  return variableTypes.find(([t]) => t === type)?.[1] ?? type;
}

// What an import tells of the variables its actions use and this computer lacks, in words that
// agree with how many variables and items there are. An archive names a variable by its id alone, so
// only picking one of this computer's in the actions mends them; a variable made here under the same
// name would be another one.
export function missingVariablesSentence(profile: string, variables: number, items: number): string {
  const one = variables === 1;
  const oneItem = items === 1;
  return `${oneItem ? "One item" : `${items} items`} of ${profile} ${oneItem ? "uses" : "use"} ` +
    `${one ? "a variable" : `${variables} variables`} that this computer does not have. ` +
    `The archive knows ${one ? "it only by its id, not by its name or type" : "them only by their ids, not by their names or types"}, ` +
    `so ${one ? "a variable made here is another one, whatever its name" : "variables made here are other ones, whatever their names"}: ` +
    `open ${oneItem ? "the item" : "each of these items"} and, wherever ${oneItem ? "its" : "their"} actions show ` +
    `“${missingVariableLabel}”, pick one of this computer's variables (make one under Variables first if none fits).`;
}

// What an import tells of the types the actions use the variables it lacks as (one entry for each
// of them, null where the actions fix none). A variable's type is fixed once it is made, so it is
// said before the user makes one; where the types differ, each "Missing variable" place names its own.
export function missingVariableTypesSentence(types: ReadonlyArray<VariableType | null>): string {
  const known = types.filter((t): t is VariableType => t !== null);
  if (known.length === 0) return "";
  const fixed = "a variable's type cannot be changed once it is made.";
  if (known.length === types.length && known.every((t) => t === known[0])) {
    const label = variableTypeLabel(known[0]!);
    return types.length === 1
      ? `The actions use it as a ${label} variable, so pick or make one of type ${label}: ${fixed}`
      : `The actions use them as ${label} variables, so pick or make ones of type ${label}: ${fixed}`;
  }
  return `Each “${missingVariableLabel}” place names the type the actions use there: pick or make a variable of that type, as ${fixed}`;
}

// How the item editor shows a variable that an action names but this computer lacks, with its id,
// and the type its actions use it as where they fix one.
export const missingVariableLabel = "Missing variable";
export const missingVariableChoice = (uuid: string) => `${missingVariableLabel} (${uuid})`;
export const missingVariableNote = (type: VariableType) => {
  const label = variableTypeLabel(type);
  return `Used here as a ${label} variable: pick one of type ${label} (make one under Variables first if none fits).`;
};

// How the item editor shows a board that an open-board action names but that is there no more.
export const missingBoardChoice = "Missing board";
export const missingBoardNote = "The board this action opens was deleted, so a press opens nothing: pick another board.";

// The question before a board is deleted, with how many items elsewhere open it: they would open
// nothing once it has gone.
export function deleteBoardQuestion(board: string, openers: number): string {
  const asked = `Delete ${board} and its items?`;
  if (openers <= 0) return asked;
  return openers === 1 ? `${asked} One item elsewhere opens ${board}: once it is deleted, that item's Open board action opens nothing.`
    : `${asked} ${openers} items elsewhere open ${board}: once it is deleted, their Open board actions open nothing.`;
}
