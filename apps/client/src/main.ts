// The device application: one socket to the program, the screens of its registration and the board.

import { Backoff } from "./backoff";
import { patchCells, renderBoard } from "./board";
import { applyItems, deckFromState, pageAfter, pages, type Deck } from "./deck";
import { defaultName, describeDevice } from "./device";
import * as messages from "./messages";
import { PressTracker } from "./press";
import { storeName, storeUuid, storedName, storedUuid } from "./storage";
import { SWIPE_MIN_PX } from "./timing";

type Screen = "connecting" | "pending" | "refused" | "removed" | "deck";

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

let socket: WebSocket | null = null;
let deck: Deck | null = null;
// Whether the program took this device in on the current socket (it discards frames before that).
let admitted = false;
// Set once the program refused the device or removed it: no try follows until the user asks.
let stopped = false;
let retryTimer: ReturnType<typeof setTimeout> | undefined;
let firstRender = true;
const backoff = new Backoff();

function show(screen: Screen): void {
  for (const id of ["connecting", "pending", "refused", "removed", "deck"] as const) {
    element(id).hidden = id !== screen;
  }
}

function send(text: string): boolean {
  if (!socket || socket.readyState !== WebSocket.OPEN || !admitted) return false;
  socket.send(text);
  return true;
}

const presses = new PressTracker((kind, itemId) => {
  send(messages.gesture(kind, itemId));
});

function register(): void {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  socket.send(messages.clientRegister(storedUuid(), name, device));
}

function setOnline(online: boolean): void {
  deckEl.classList.toggle("offline", !online);
}

function drawDeck(): void {
  if (!deck) return;
  renderBoard(boardEl, deck);
  const pager = pages(deck);
  const at = pager.findIndex((b) => b.boardId === deck!.boardId);
  element("page-number").textContent = at >= 0 && pager.length > 1 ? `${at + 1} / ${pager.length}` : "";
  element<HTMLButtonElement>("previous-page").disabled = pageAfter(deck, -1) === null;
  element<HTMLButtonElement>("next-page").disabled = pageAfter(deck, 1) === null;
  if (firstRender) {
    firstRender = false;
    performance.mark("korvel:first-board");
  }
}

function handle(message: messages.Inbound): void {
  switch (message.event) {
    case "connectionPending":
      admitted = false;
      show("pending");
      break;
    case "connectionRejected":
      refuse(message.reason);
      break;
    case "clientState":
      admitted = true;
      backoff.reset();
      storeUuid(message.payload.clientUuid);
      deck = deckFromState(message.payload);
      setOnline(true);
      show("deck");
      drawDeck();
      break;
    case "itemsState":
      if (deck) patchCells(boardEl, deck, applyItems(deck, message.payload));
      break;
    case "profileChanged":
      if (deck && message.payload === deck.profileId) register();
      break;
    case "currentStateChanged":
      register();
      break;
    case "clientDeleted":
      storeUuid(null);
      deck = null;
      stop();
      show("removed");
      break;
  }
}

function refuse(reason: string | null): void {
  stop();
  element("refused-reason").textContent = reason ?? "";
  show("refused");
}

// Ends the socket with no new try to follow.
function stop(): void {
  stopped = true;
  admitted = false;
  presses.dropAll();
  clearTimeout(retryTimer);
  const current = socket;
  socket = null;
  current?.close();
}

function connect(): void {
  clearTimeout(retryTimer);
  stopped = false;
  admitted = false;
  if (!deck) show("connecting");
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const ws = new WebSocket(`${scheme}//${location.host}/ws/client`);
  socket = ws;
  ws.onopen = () => register();
  ws.onmessage = (event) => {
    if (socket !== ws || typeof event.data !== "string") return;
    const message = messages.readMessage(event.data);
    if (message) handle(message);
  };
  ws.onclose = (event) => {
    if (socket !== ws) return;
    socket = null;
    admitted = false;
    presses.dropAll();
    setOnline(false);
    // 1008: the program refused the device; it would refuse the next try the same way.
    if (event.code === 1008 && !stopped) refuse(null);
    if (stopped) return;
    if (!deck) show("connecting");
    retryTimer = setTimeout(connect, backoff.delay());
  };
}

// Input: Pointer Events only, each pointer on its own item; the board captures the pointer so that
// its end is seen even off the item.
const swipeStart = new Map<number, { x: number; y: number }>();

boardEl.addEventListener("pointerdown", (event) => {
  event.preventDefault();
  swipeStart.set(event.pointerId, { x: event.clientX, y: event.clientY });
  boardEl.setPointerCapture(event.pointerId);
  const cell = (event.target as Element).closest<HTMLElement>(".cell[data-item-id]");
  if (!cell || !admitted) return;
  if (presses.down(event.pointerId, Number(cell.dataset.itemId))) {
    cell.classList.add("down");
    cell.dataset.pointer = String(event.pointerId);
  }
});

function pointerEnded(event: PointerEvent, lifted: boolean): void {
  presses.up(event.pointerId);
  boardEl.querySelector(`.cell[data-pointer="${event.pointerId}"]`)?.classList.remove("down");
  const start = swipeStart.get(event.pointerId);
  swipeStart.delete(event.pointerId);
  if (!lifted || !start || !deck || !admitted) return;
  const dx = event.clientX - start.x;
  const dy = event.clientY - start.y;
  if (Math.abs(dx) >= SWIPE_MIN_PX && Math.abs(dx) > 2 * Math.abs(dy)) turnPage(dx < 0 ? 1 : -1);
}

boardEl.addEventListener("pointerup", (event) => pointerEnded(event, true));
boardEl.addEventListener("pointercancel", (event) => pointerEnded(event, false));
boardEl.addEventListener("lostpointercapture", (event) => pointerEnded(event, false));
document.addEventListener("contextmenu", (event) => event.preventDefault());

function turnPage(step: 1 | -1): void {
  if (!deck) return;
  const page = pageAfter(deck, step);
  // The board changes when the program says so (its clientState), not here.
  if (page) send(messages.setBoardId(deck.clientUuid, deck.profileId, page.boardId));
}

element("next-page").addEventListener("click", () => turnPage(1));
element("previous-page").addEventListener("click", () => turnPage(-1));
element("back").addEventListener("click", () => send(messages.goBack()));
element("retry").addEventListener("click", () => connect());
element("connect-again").addEventListener("click", () => connect());

nameInput.addEventListener("change", () => {
  const chosen = nameInput.value.trim();
  name = chosen === "" ? defaultName(device) : chosen;
  nameInput.value = name;
  storeName(name);
  if (admitted) register();
});

connect();
