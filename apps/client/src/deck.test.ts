import { describe, expect, it } from "vitest";
import { applyItems, cellKey, deckFromState, pageAfter, pages } from "./deck";
import type { BoardStateDto, ItemStateDto } from "../../shared/deck_records";
import type { ClientStatePayload } from "./messages";

const noState = { id: null, title: null, icon: null, color: null };
const item = (id: number, boardId: number, row: number, col: number, title = "t"): ItemStateDto => ({
  id, boardId, row, col,
  state: { id: 1, title: { value: title, align: null, font: null, color: null, size: null }, icon: null, color: null },
});
const board = (boardId: number, position: number | null, items: ItemStateDto[] = []): BoardStateDto => ({
  boardId, uuid: `b${boardId}`, name: null, icon: null, autoReturn: false, items,
  page: position === null ? null : { boardId, position },
});
const style = {
  profileId: 1, spacing: null, itemBorder: null, itemBorderColor: null, itemBorderRadius: null,
  itemBackgroundColor: null, itemBackgroundImage: null, backgroundImage: null, backgroundColor: null,
};
const state = (boards: BoardStateDto[], boardId: number, rows: number | null = null,
               cols: number | null = null): ClientStatePayload => ({
  clientUuid: "u", profileId: 1, boardId, boards, layout: { profileId: 1, rows, cols }, style,
});

describe("the deck a clientState describes", () => {
  it.each([
    [null, null, 3, 5],
    [2, 4, 2, 4],
    [0, null, 3, 5],
  ])("layout %s x %s gives %i x %i", (rows, cols, r, c) => {
    const deck = deckFromState(state([board(1, 0)], 1, rows, cols));
    expect([deck.rows, deck.cols]).toEqual([r, c]);
  });

  it("patches a cell, empties it for id 0 and moves an item out of its old cell", () => {
    const deck = deckFromState(state([board(1, 0, [item(10, 1, 0, 0), item(11, 1, 0, 1)]), board(2, null)], 1));
    const home = deck.boards.get(1)!;

    expect(applyItems(deck, [item(10, 1, 0, 0, "new")])).toHaveLength(1);
    expect(home.items.get(cellKey(0, 0))?.state.title?.value).toBe("new");

    applyItems(deck, [{ id: 0, boardId: 1, row: 0, col: 1, state: noState }]);
    expect(home.items.has(cellKey(0, 1))).toBe(false);

    const shown = applyItems(deck, [item(10, 1, 2, 4)]);
    expect(home.items.has(cellKey(0, 0))).toBe(false);
    expect(home.items.get(cellKey(2, 4))?.id).toBe(10);
    expect(shown.map((i) => [i.id, i.row, i.col])).toEqual([[0, 0, 0], [10, 2, 4]]);

    // Another board's item is kept but nothing on the board that shows changes.
    expect(applyItems(deck, [item(20, 2, 0, 0)])).toEqual([]);
    expect(deck.boards.get(2)!.items.size).toBe(1);
    // A board this device does not know is ignored.
    expect(applyItems(deck, [item(30, 9, 0, 0)])).toEqual([]);
  });

  it("orders the pages by position and steps between them, stopping at either end", () => {
    const deck = deckFromState(state([board(1, 2), board(2, null), board(3, 0), board(4, 1)], 4));
    expect(pages(deck).map((b) => b.boardId)).toEqual([3, 4, 1]);
    expect(pageAfter(deck, 1)?.boardId).toBe(1);
    expect(pageAfter(deck, -1)?.boardId).toBe(3);
    deck.boardId = 1;
    expect(pageAfter(deck, 1)).toBeNull();
    deck.boardId = 2;
    expect(pageAfter(deck, 1)).toBeNull();
  });
});
