// Drawing the board that shows: its grid, the profile's style and each item's current state. Texts
// are set as text and icons are loaded as images, so nothing the deck holds is ever read as markup.

import { cellKey, type Deck } from "./deck";
import type { IconPayload, ItemPayload, StylePayload } from "./messages";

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

export function applyBoardStyle(board: HTMLElement, deck: Deck): void {
  const style = deck.style;
  board.style.gridTemplateRows = `repeat(${deck.rows}, minmax(0, 1fr))`;
  board.style.gridTemplateColumns = `repeat(${deck.cols}, minmax(0, 1fr))`;
  board.style.gap = px(style.spacing);
  board.style.padding = px(style.spacing);
  board.style.backgroundColor = style.backgroundColor ?? "";
  board.style.backgroundImage = cssImage(sameOriginUrl(style.backgroundImage));
}

function iconElement(icon: IconPayload): HTMLElement | null {
  const href = sameOriginUrl(icon.path, icon.version);
  if (!href) return null;
  const scale = icon.scale !== null && icon.scale > 0 ? `${icon.scale}%` : "100%";
  if ((icon.mode === "stroke" || icon.mode === "fill") && icon.color) {
    // Tinted: the picture is the mask, the colour shows through it.
    const tinted = document.createElement("div");
    tinted.className = `icon icon-${icon.mode}`;
    tinted.style.maskImage = cssImage(href);
    tinted.style.setProperty("-webkit-mask-image", cssImage(href));
    tinted.style.backgroundColor = icon.color;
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

const justify = { top: "flex-start", middle: "center", bottom: "flex-end" } as const;

/** Fills one cell with its item, or leaves it empty. */
export function renderCell(cell: HTMLElement, item: ItemPayload | undefined, style: StylePayload): void {
  cell.replaceChildren();
  if (!item || item.id === 0) {
    delete cell.dataset.itemId;
    return;
  }
  cell.dataset.itemId = String(item.id);
  const face = document.createElement("div");
  face.className = "item";
  const state = item.state;
  face.style.backgroundColor = state.color?.value ?? style.itemBackgroundColor ?? "";
  face.style.backgroundImage = cssImage(sameOriginUrl(style.itemBackgroundImage));
  if (style.itemBorder !== null) face.style.border = `${style.itemBorder}px solid ${style.itemBorderColor ?? "currentColor"}`;
  face.style.borderRadius = px(style.itemBorderRadius);

  const icon = state.icon ? iconElement(state.icon) : null;
  if (icon) {
    const holder = document.createElement("div");
    holder.className = "icon-holder";
    holder.append(icon);
    face.append(holder);
  }
  const title = state.title;
  if (title && title.value) {
    const text = document.createElement("div");
    text.className = "title";
    text.textContent = title.value;
    text.style.color = title.color ?? "";
    text.style.fontFamily = title.font ?? "";
    text.style.fontSize = px(title.size);
    text.style.justifyContent = justify[title.align ?? "middle"];
    face.append(text);
  }
  cell.append(face);
}

/**
 * Draws the board that shows, one cell per place of the grid. The cells of a grid of the same size are
 * kept and only refilled, so that a finger that lands on one while a fresh state arrives still counts.
 */
export function renderBoard(board: HTMLElement, deck: Deck): void {
  applyBoardStyle(board, deck);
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
export function patchCells(board: HTMLElement, deck: Deck, items: readonly ItemPayload[]): void {
  const shown = deck.boards.get(deck.boardId);
  for (const item of items) {
    if (item.boardId !== deck.boardId) continue;
    const key = cellKey(item.row, item.col);
    const cell = board.querySelector<HTMLElement>(`[data-cell="${key}"]`);
    if (cell) renderCell(cell, shown?.items.get(key), deck.style);
  }
}
