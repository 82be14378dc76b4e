// The device application's page: the screens, the board and its input, over one session.

import { patchCells, renderBoard } from "./board";
import { pageAfter, pages, type Deck } from "./deck";
import { defaultName, describeDevice } from "./device";
import { PressTracker } from "./press";
import { Session, type Screen } from "./session";
import { storeName, storeUuid, storedName, storedUuid } from "./storage";
import { SWIPE_MIN_PX } from "./timing";

const element = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const boardEl = element<HTMLDivElement>("board");
const deckEl = element<HTMLElement>("deck");
const nameInput = element<HTMLInputElement>("name");

const device = describeDevice(navigator.userAgent, {
  width: window.innerWidth,
  height: window.innerHeight,
  touch: navigator.maxTouchPoints > 0 || matchMedia("(pointer: coarse)").matches,
});
let name = storedName() ?? defaultName(device);
nameInput.value = name;
let firstDraw = true;

function drawDeck(deck: Deck): void {
  renderBoard(boardEl, deck);
  const pager = pages(deck);
  const at = pager.findIndex((b) => b.boardId === deck.boardId);
  element("page-number").textContent = at >= 0 && pager.length > 1 ? `${at + 1} / ${pager.length}` : "";
  element<HTMLButtonElement>("previous-page").disabled = pageAfter(deck, -1) === null;
  element<HTMLButtonElement>("next-page").disabled = pageAfter(deck, 1) === null;
  if (firstDraw) {
    firstDraw = false;
    performance.mark("korvel:first-board");
  }
}

const presses = new PressTracker((kind, itemId) => {
  session.gesture(kind, itemId);
});

const session = new Session({
  open: () => new WebSocket(`${location.protocol === "https:" ? "wss:" : "ws:"}//${location.host}/ws/client`),
  view: {
    show(screen: Screen) {
      for (const id of ["connecting", "pending", "refused", "removed", "deck"] as const) {
        element(id).hidden = id !== screen;
      }
    },
    refused(reason) {
      element("refused-reason").textContent = reason ?? "";
    },
    drawDeck,
    patchDeck: (deck, items) => patchCells(boardEl, deck, items),
    online: (connected) => deckEl.classList.toggle("offline", !connected),
  },
  uuid: { get: storedUuid, set: storeUuid },
  name: () => name,
  device,
  dropPresses: () => presses.dropAll(),
});

// Input: Pointer Events only, each pointer on its own item; the board captures the pointer so that
// its end is seen even off the item.
const swipeStart = new Map<number, { x: number; y: number }>();

boardEl.addEventListener("pointerdown", (event) => {
  event.preventDefault();
  swipeStart.set(event.pointerId, { x: event.clientX, y: event.clientY });
  boardEl.setPointerCapture(event.pointerId);
  const cell = (event.target as Element).closest<HTMLElement>(".cell[data-item-id]");
  // Presses while the program does not listen are dropped, not kept for later.
  if (!cell || !session.admitted) return;
  if (presses.down(event.pointerId, Number(cell.dataset.itemId))) {
    cell.classList.add("down");
    cell.dataset.pointer = String(event.pointerId);
  }
});

function pointerEnded(event: PointerEvent, lifted: boolean): void {
  presses.up(event.pointerId);
  const cell = boardEl.querySelector<HTMLElement>(`.cell[data-pointer="${event.pointerId}"]`);
  if (cell) {
    cell.classList.remove("down");
    delete cell.dataset.pointer;
  }
  const start = swipeStart.get(event.pointerId);
  swipeStart.delete(event.pointerId);
  if (!lifted || !start) return;
  const dx = event.clientX - start.x;
  const dy = event.clientY - start.y;
  if (Math.abs(dx) >= SWIPE_MIN_PX && Math.abs(dx) > 2 * Math.abs(dy)) session.turnPage(dx < 0 ? 1 : -1);
}

boardEl.addEventListener("pointerup", (event) => pointerEnded(event, true));
boardEl.addEventListener("pointercancel", (event) => pointerEnded(event, false));
boardEl.addEventListener("lostpointercapture", (event) => pointerEnded(event, false));
document.addEventListener("contextmenu", (event) => event.preventDefault());

element("next-page").addEventListener("click", () => session.turnPage(1));
element("previous-page").addEventListener("click", () => session.turnPage(-1));
element("back").addEventListener("click", () => session.goBack());
element("retry").addEventListener("click", () => session.connect());
element("connect-again").addEventListener("click", () => session.connect());

nameInput.addEventListener("change", () => {
  const chosen = nameInput.value.trim();
  name = chosen === "" ? defaultName(device) : chosen;
  nameInput.value = name;
  // Sent with the next registration.
  storeName(name);
});

session.connect();
