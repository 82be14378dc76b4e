// The deck as the program last described it to this device: its boards with their items by cell,
// the grid and the style of the profile, and which board shows.

import type { BoardStateDto, ItemStateDto, StyleDto } from "../../shared/deck_records";
import type { ClientStatePayload } from "./messages";

/** The grid of a profile whose layout has no rows or columns set, as a new profile has. */
export const DEFAULT_ROWS = 3;
export const DEFAULT_COLS = 5;

export interface Board {
  boardId: number;
  name: string | null;
  /** Its place in the pager, or null when the board is not a page. */
  position: number | null;
  /** Items by cell key (see cellKey). */
  items: Map<string, ItemStateDto>;
}

export interface Deck {
  clientUuid: string;
  profileId: number;
  boardId: number;
  rows: number;
  cols: number;
  style: StyleDto;
  boards: Map<number, Board>;
}

export const cellKey = (row: number, col: number): string => `${row},${col}`;

function toBoard(board: BoardStateDto): Board {
  const items = new Map<string, ItemStateDto>();
  for (const item of board.items) items.set(cellKey(item.row, item.col), item);
  return { boardId: board.boardId, name: board.name, position: board.page?.position ?? null, items };
}

export function deckFromState(state: ClientStatePayload): Deck {
  const positive = (n: number | null, fallback: number) => (n !== null && n > 0 ? n : fallback);
  return {
    clientUuid: state.clientUuid,
    profileId: state.profileId,
    boardId: state.boardId,
    rows: positive(state.layout.rows, DEFAULT_ROWS),
    cols: positive(state.layout.cols, DEFAULT_COLS),
    style: state.style,
    boards: new Map(state.boards.map((b) => [b.boardId, toBoard(b)])),
  };
}

/**
 * Puts changed items into their cells; an item with id 0 empties its cell. An item that moved leaves its
 * old cell. Returns the items (or emptied cells) that landed on the board that shows.
 */
export function applyItems(deck: Deck, items: readonly ItemStateDto[]): ItemStateDto[] {
  const shown: ItemStateDto[] = [];
  for (const item of items) {
    const board = deck.boards.get(item.boardId);
    if (!board) continue;
    const key = cellKey(item.row, item.col);
    if (item.id === 0) {
      board.items.delete(key);
    } else {
      for (const [otherKey, other] of board.items) {
        if (other.id === item.id && otherKey !== key) {
          board.items.delete(otherKey);
          if (board.boardId === deck.boardId) shown.push({ ...other, id: 0 });
        }
      }
      board.items.set(key, item);
    }
    if (board.boardId === deck.boardId) shown.push(item);
  }
  return shown;
}

/** The boards that are pages, in pager order. */
export function pages(deck: Deck): Board[] {
  return [...deck.boards.values()]
    .filter((b) => b.position !== null)
    .sort((a, b) => (a.position as number) - (b.position as number) || a.boardId - b.boardId);
}

/** The page `step` places after (or before, when negative) the one that shows, or null at either end. */
export function pageAfter(deck: Deck, step: 1 | -1): Board | null {
  const pager = pages(deck);
  const at = pager.findIndex((b) => b.boardId === deck.boardId);
  if (at < 0) return null;
  return pager[at + step] ?? null;
}
