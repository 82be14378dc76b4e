// One device's conversation with the program: registering on every open, following what the program
// answers, and connecting again after a lost connection (but not after a refusal or a removal).

import { Backoff } from "./backoff";
import { applyItems, deckFromState, pageAfter, pages, type Deck } from "./deck";
import * as messages from "./messages";
import type { ItemStateDto } from "../../shared/deck_records";
import type { DeviceInfo, Gesture } from "./messages";

/** The part of a WebSocket the session uses. */
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(): void;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
}

export const OPEN = 1;
/** The close code of a refused device: another try would be refused the same way. */
export const POLICY_VIOLATION = 1008;
/** The program keeps at most this many boards of a device's history. */
const HISTORY_LIMIT = 20;

export type Screen = "connecting" | "pending" | "refused" | "removed" | "deck";

/**
 * The connection as the device shows it: taken in, trying for the first time, or trying again after
 * a connection was lost (`retryAt`: when the next try starts, by Date.now(); null while one runs).
 */
export type Link =
  | { state: "online" }
  | { state: "connecting" | "reconnecting"; retryAt: number | null };

/** What the session asks of the screen. */
export interface View {
  show(screen: Screen): void;
  refused(reason: string | null): void;
  drawDeck(deck: Deck): void;
  patchDeck(deck: Deck, items: ItemStateDto[]): void;
  link(link: Link): void;
}

export interface UuidStore {
  get(): string | null;
  set(uuid: string | null): void;
}

export interface SessionOptions {
  open: () => SocketLike;
  view: View;
  uuid: UuidStore;
  name: () => string;
  device: DeviceInfo;
  backoff?: Backoff;
  /** Told whenever the presses in flight are void (the socket they belong to is gone). */
  dropPresses?: () => void;
  now?: () => number;
}

export class Session {
  private socket: SocketLike | null = null;
  private deckState: Deck | null = null;
  private admittedFlag = false;
  private stopped = false;
  private retry: ReturnType<typeof setTimeout> | undefined;
  private readonly backoff: Backoff;
  // Whether a socket of this session was ever open: a later try is a reconnection.
  private wasOpen = false;
  // Boards this device came from, for Back; a step back takes the last one off.
  private cameFrom: number[] = [];
  private goingBack = false;

  constructor(private readonly options: SessionOptions) {
    this.backoff = options.backoff ?? new Backoff();
  }

  get deck(): Deck | null {
    return this.deckState;
  }

  /** Whether the program took the device in on the open socket; frames before that are discarded. */
  get admitted(): boolean {
    return this.admittedFlag;
  }

  connect(): void {
    clearTimeout(this.retry);
    this.retry = undefined;
    this.stopped = false;
    this.admittedFlag = false;
    if (!this.deckState) this.options.view.show("connecting");
    this.options.view.link({ state: this.wasOpen ? "reconnecting" : "connecting", retryAt: null });
    const socket = this.options.open();
    this.socket = socket;
    socket.onopen = () => {
      this.wasOpen = true;
      this.register();
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket || typeof event.data !== "string") return;
      const message = messages.readMessage(event.data);
      if (message) this.handle(message);
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.admittedFlag = false;
      this.options.dropPresses?.();
      if (event.code === POLICY_VIOLATION && !this.stopped) this.refuse(null);
      if (this.stopped) return;
      if (!this.deckState) this.options.view.show("connecting");
      const wait = this.backoff.delay();
      this.options.view.link({ state: this.wasOpen ? "reconnecting" : "connecting", retryAt: this.now() + wait });
      this.retry = setTimeout(() => this.connect(), wait);
    };
  }

  /**
   * Tries at once instead of waiting out the pause before the next try: the user asked, or the page
   * came back into view or onto the network. Does nothing while a socket is open or trying, or after
   * a refusal or a removal.
   */
  connectNow(): boolean {
    if (this.stopped || this.socket !== null) return false;
    this.connect();
    return true;
  }

  /** Whether Back has somewhere to go: a board this device came from, or the first page from another board. */
  get canGoBack(): boolean {
    const deck = this.deckState;
    if (!deck) return false;
    if (this.cameFrom.length > 0) return true;
    const first = pages(deck)[0];
    return first !== undefined && first.boardId !== deck.boardId;
  }

  /** Sends a gesture; dropped while the device is not admitted on an open socket. */
  gesture(kind: Gesture, itemId: number): boolean {
    return this.send(messages.gesture(kind, itemId));
  }

  /** Asks for the page before or after the one that shows; the board changes when the program says. */
  turnPage(step: 1 | -1): boolean {
    const deck = this.deckState;
    const page = deck ? pageAfter(deck, step) : null;
    if (!deck || !page) return false;
    return this.send(messages.setBoardId(deck.clientUuid, deck.profileId, page.boardId));
  }

  goBack(): boolean {
    if (!this.canGoBack) return false;
    const sent = this.send(messages.goBack());
    if (sent) this.goingBack = true;
    return sent;
  }

  private now(): number {
    return (this.options.now ?? Date.now)();
  }

  // Keeps the boards this device came from; a profile change forgets them.
  private follow(next: Deck): void {
    const previous = this.deckState;
    if (!previous || previous.profileId !== next.profileId) {
      this.cameFrom = [];
    } else if (previous.boardId !== next.boardId) {
      // As the program keeps it: opening the board one came from counts as going back to it.
      if (this.goingBack || this.cameFrom.at(-1) === next.boardId) this.cameFrom.pop();
      else this.cameFrom = [...this.cameFrom, previous.boardId].slice(-HISTORY_LIMIT);
    }
    this.goingBack = false;
  }

  private send(text: string): boolean {
    if (!this.socket || this.socket.readyState !== OPEN || !this.admittedFlag) return false;
    this.socket.send(text);
    return true;
  }

  private register(): void {
    if (!this.socket || this.socket.readyState !== OPEN) return;
    this.socket.send(messages.clientRegister(this.options.uuid.get(), this.options.name(), this.options.device));
  }

  private handle(message: messages.Inbound): void {
    const view = this.options.view;
    switch (message.event) {
      case "connectionPending":
        this.admittedFlag = false;
        view.show("pending");
        break;
      case "connectionRejected":
        this.refuse(message.reason);
        break;
      case "clientState":
        this.admittedFlag = true;
        this.backoff.reset();
        this.options.uuid.set(message.payload.clientUuid);
        {
          const next = deckFromState(message.payload);
          this.follow(next);
          this.deckState = next;
        }
        view.link({ state: "online" });
        view.show("deck");
        view.drawDeck(this.deckState);
        break;
      case "itemsState":
        if (this.deckState) view.patchDeck(this.deckState, applyItems(this.deckState, message.payload));
        break;
      case "profileChanged":
        if (this.deckState && message.payload === this.deckState.profileId) this.register();
        break;
      case "currentStateChanged":
        this.register();
        break;
      case "clientDeleted":
        this.options.uuid.set(null);
        this.deckState = null;
        this.stop();
        view.show("removed");
        break;
    }
  }

  private refuse(reason: string | null): void {
    this.stop();
    this.options.view.refused(reason);
    this.options.view.show("refused");
  }

  // Ends the socket with no new try to follow.
  private stop(): void {
    this.stopped = true;
    this.admittedFlag = false;
    this.options.dropPresses?.();
    clearTimeout(this.retry);
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }
}
