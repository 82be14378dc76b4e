// The device application's page: the screens, the board and its input, over one session.

import { layoutBoard, patchCells, renderBoard } from "./board";
import { pageAfter, pages, type Deck } from "./deck";
import { defaultName, describeDevice } from "./device";
import { PressTracker } from "./press";
import { Session, type Link, type Screen } from "./session";
import { storeName, storeUuid, storedName, storedUuid } from "./storage";
import { SWIPE_MIN_PX } from "./timing";

const element = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const boardEl = element<HTMLDivElement>("board");
const deckEl = element<HTMLElement>("deck");
const nameInputs = [...document.querySelectorAll<HTMLInputElement>("input.device-name")];

const device = describeDevice(navigator.userAgent, {
  width: window.innerWidth,
  height: window.innerHeight,
  touch: navigator.maxTouchPoints > 0 || matchMedia("(pointer: coarse)").matches,
});
let name = storedName() ?? defaultName(device);
for (const input of nameInputs) input.value = name;
let firstDraw = true;

// The name goes with a registration of a device the program does not know yet; a known device keeps
// the name it has there (renamed in the program's Devices), so the field shows only before that.
function showNameField(): void {
  const known = storedUuid() !== null;
  for (const label of document.querySelectorAll<HTMLElement>(".name-field")) label.hidden = known;
}

const refusals: Record<string, string> = {
  Blocked: "This computer takes no new devices now. Allow new devices in Korvel's settings on the computer, then try again.",
  Denied: "The request to connect was declined on the computer. Try again to ask once more.",
};
const refusedAnyway = "The program refused this device. Try again, or check Korvel's settings on the computer.";

// The link line and the connecting screen: what the device is doing, and when it tries next.
let countdown: ReturnType<typeof setInterval> | undefined;
function showLink(link: Link): void {
  clearInterval(countdown);
  deckEl.classList.toggle("offline", link.state !== "online");
  const reconnect = element<HTMLButtonElement>("reconnect");
  reconnect.hidden = link.state === "online" || link.retryAt === null;
  element<HTMLButtonElement>("connect-now").hidden = link.state === "online" || link.retryAt === null;
  const words = link.state === "connecting" ? "Connecting…" : "Reconnecting…";
  const render = () => {
    if (link.state === "online") {
      element("link").textContent = "";
      return;
    }
    const seconds = link.retryAt === null ? 0 : Math.max(0, Math.ceil((link.retryAt - Date.now()) / 1000));
    const next = seconds > 0 ? `Next try in ${seconds} s.` : "";
    element("link").textContent = next === "" ? words : `${words} ${next}`;
    element("connecting-message").textContent = words;
    element("connecting-hint").textContent = link.state === "reconnecting"
      ? `The connection to Korvel was lost. ${next}`.trim()
      : next;
  };
  render();
  if (link.state !== "online" && link.retryAt !== null) countdown = setInterval(render, 500);
}

function drawDeck(deck: Deck): void {
  renderBoard(boardEl, deck);
  const pager = pages(deck);
  const at = pager.findIndex((b) => b.boardId === deck.boardId);
  element("page-number").textContent = at >= 0 && pager.length > 1 ? `${at + 1} / ${pager.length}` : "";
  // A profile of one page has nowhere to turn to: no pager then.
  for (const [id, step] of [["previous-page", -1], ["next-page", 1]] as const) {
    const turn = element<HTMLButtonElement>(id);
    turn.hidden = pager.length <= 1;
    turn.disabled = pageAfter(deck, step) === null;
  }
  element<HTMLButtonElement>("back").disabled = !session.canGoBack;
  showNameField();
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
      // A request cannot be renamed while it waits: what it was sent as, and who can name it.
      if (screen === "pending") {
        element("pending-name").textContent = `This device asked as “${name}”. The computer can give it another name when it approves it.`;
      }
    },
    refused(reason) {
      element("refused-reason").textContent = (reason && refusals[reason]) ?? refusedAnyway;
    },
    drawDeck,
    patchDeck: (deck, items) => patchCells(boardEl, deck, items),
    link: showLink,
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
element("connect-again").addEventListener("click", () => {
  showNameField();
  session.connect();
});
element("connect-now").addEventListener("click", () => session.connectNow());
element("reconnect").addEventListener("click", () => session.connectNow());
// A phone that wakes up or finds its network again tries at once rather than at the next pause's end.
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") session.connectNow();
});
window.addEventListener("online", () => session.connectNow());
// The keys are sized to the board's box: turning the device or resizing the window lays them out again.
new ResizeObserver(() => {
  if (session.deck && !element("deck").hidden) layoutBoard(boardEl, session.deck);
}).observe(boardEl);

for (const input of nameInputs) {
  input.addEventListener("change", () => {
    const chosen = input.value.trim();
    name = chosen === "" ? defaultName(device) : chosen;
    for (const other of nameInputs) other.value = name;
    // Sent with the next registration.
    storeName(name);
  });
}

showNameField();
session.connect();
