// Drawing the board that shows: its grid, the profile's style and each item's current state. Texts
// are set as text and icons are loaded as images, so nothing the deck holds is ever read as markup.

import { cellKey, type Deck } from "./deck";
import { fitKeys, keyFace, type Face } from "../../shared/key_face";
import type { IconDto, ItemStateDto, StyleDto } from "../../shared/deck_records";

/**
 * The address of a picture the deck names, when it lies on the page's own origin; null for anything
 * else (a web address of another host stays unloaded).
 */
export function sameOriginUrl(path: string | null | undefined, version?: number,
                              origin: string = location.origin): string | null {
  if (!path) return null;
  let url: URL;
  try {
    // The program's paths ("/files/...") name places from the origin's root, not below /client/.
    url = new URL(path, `${origin}/`);
  } catch {
    return null;
  }
  if (url.origin !== origin) return null;
  if (version !== undefined) url.searchParams.set("v", String(version));
  // Kept inside a CSS string: quotes are already percent-encoded, a backslash is not.
  return url.href.replaceAll("\\", "%5C");
}

const px = (n: number | null | undefined) => (n === null || n === undefined ? "" : `${n}px`);

function cssImage(href: string | null): string {
  return href ? `url("${href}")` : "";
}

/** The side of the board's square keys: the largest that fit the board's box in its rows and columns. */
function keySide(board: HTMLElement, deck: Deck): number {
  return fitKeys(board.clientWidth, board.clientHeight, deck.rows, deck.cols, deck.style.spacing ?? 0);
}

/** Sizes the keys to the board's box and gives the board the profile's style. */
export function layoutBoard(board: HTMLElement, deck: Deck): void {
  const key = keySide(board, deck);
  const style = deck.style;
  board.style.gridTemplateRows = `repeat(${deck.rows}, ${key}px)`;
  board.style.gridTemplateColumns = `repeat(${deck.cols}, ${key}px)`;
  board.style.gap = px(style.spacing ?? 0);
  board.style.padding = px(style.spacing ?? 0);
  board.style.backgroundColor = style.backgroundColor ?? "";
  board.style.backgroundImage = cssImage(sameOriginUrl(style.backgroundImage));
  board.style.setProperty("--key", `${key}px`);
}

function iconElement(icon: IconDto, tint: string | null, scalePercent: number): HTMLElement | null {
  const href = sameOriginUrl(icon.path, icon.version);
  if (!href) return null;
  const scale = `${scalePercent}%`;
  if (tint) {
    // Tinted: the picture is the mask, the colour shows through it.
    const tinted = document.createElement("div");
    tinted.className = `icon icon-${icon.mode ?? "tinted"}`;
    tinted.style.maskImage = cssImage(href);
    tinted.style.setProperty("-webkit-mask-image", cssImage(href));
    tinted.style.backgroundColor = tint;
    tinted.style.width = scale;
    tinted.style.height = scale;
    return tinted;
  }
  const img = document.createElement("img");
  img.className = "icon";
  img.alt = "";
  img.draggable = false;
  img.src = href;
  img.style.width = scale;
  img.style.height = scale;
  return img;
}

// The key's own frame (its fill, border and corners), the same for an empty cell as for an item.
function frame(face: HTMLElement, look: Face, style: StyleDto): void {
  face.style.backgroundColor = look.background ?? "";
  face.style.backgroundImage = cssImage(sameOriginUrl(style.itemBackgroundImage));
  face.style.border = look.border ?? "";
  face.style.borderRadius = px(look.radius);
}

const noState = { title: null, icon: null, color: null } as const;

/** Fills one cell with its item, or with an empty key. */
export function renderCell(cell: HTMLElement, item: ItemStateDto | undefined, style: StyleDto): void {
  cell.replaceChildren();
  const face = document.createElement("div");
  if (!item || item.id === 0) {
    delete cell.dataset.itemId;
    cell.classList.add("empty");
    face.className = "item empty";
    // An empty key shows the profile's frame only, never a colour of the item that left it.
    frame(face, keyFace(noState, style), style);
    cell.append(face);
    return;
  }
  cell.classList.remove("empty");
  cell.dataset.itemId = String(item.id);
  face.className = "item";
  const state = item.state;
  const look = keyFace(state, style);
  frame(face, look, style);

  const icon = state.icon && look.icon ? iconElement(state.icon, look.icon.tint, look.icon.scalePercent) : null;
  if (icon) {
    const holder = document.createElement("div");
    holder.className = "icon-holder";
    holder.append(icon);
    face.append(holder);
  }
  if (look.title) {
    const text = document.createElement("div");
    text.className = "title";
    text.textContent = look.title.text;
    text.style.color = look.title.color ?? "";
    text.style.fontFamily = look.title.font ?? "";
    text.style.fontSize = look.title.fontSize;
    text.style.justifyContent = look.title.justify;
    face.append(text);
  }
  cell.append(face);
}

/**
 * Draws the board that shows, one cell per place of the grid. The cells of a grid of the same size are
 * kept and only refilled, so that a finger that lands on one while a fresh state arrives still counts.
 */
export function renderBoard(board: HTMLElement, deck: Deck): void {
  layoutBoard(board, deck);
  const shown = deck.boards.get(deck.boardId);
  const existing = board.children;
  const keep = existing.length === deck.rows * deck.cols && board.dataset.grid === `${deck.rows}x${deck.cols}`;
  const cells: HTMLElement[] = [];
  for (let row = 0; row < deck.rows; row++) {
    for (let col = 0; col < deck.cols; col++) {
      const index = row * deck.cols + col;
      let cell = keep ? (existing[index] as HTMLElement) : null;
      if (!cell) {
        cell = document.createElement("div");
        cell.className = "cell";
        cell.dataset.cell = cellKey(row, col);
      }
      renderCell(cell, shown?.items.get(cellKey(row, col)), deck.style);
      cells.push(cell);
    }
  }
  if (!keep) {
    board.replaceChildren(...cells);
    board.dataset.grid = `${deck.rows}x${deck.cols}`;
  }
}

/** Redraws the cells of these items, when they lie on the board that shows. */
export function patchCells(board: HTMLElement, deck: Deck, items: readonly ItemStateDto[]): void {
  const shown = deck.boards.get(deck.boardId);
  for (const item of items) {
    if (item.boardId !== deck.boardId) continue;
    const key = cellKey(item.row, item.col);
    const cell = board.querySelector<HTMLElement>(`[data-cell="${key}"]`);
    if (cell) renderCell(cell, shown?.items.get(key), deck.style);
  }
}
