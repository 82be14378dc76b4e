import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Backoff } from "./backoff";
import type { Deck } from "./deck";
import { OPEN, POLICY_VIOLATION, Session, type Link, type Screen, type SocketLike } from "./session";

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: unknown[] = [];
  closed = false;
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onclose: SocketLike["onclose"] = null;

  send(text: string) {
    this.sent.push(JSON.parse(text).event);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.readyState = OPEN;
    this.onopen?.({} as Event);
  }
  receive(event: Record<string, unknown>) {
    this.onmessage?.({ data: JSON.stringify({ type: "event", event }) } as MessageEvent);
  }
  end(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code } as CloseEvent);
  }
}

const style = {
  profileId: 1, spacing: null, itemBorder: null, itemBorderColor: null, itemBorderRadius: null,
  itemBackgroundColor: null, itemBackgroundImage: null, backgroundImage: null, backgroundColor: null,
};
const item = (title: string) => ({
  id: 10, boardId: 1, row: 0, col: 0,
  state: { id: 1, title: { value: title, align: null, font: null, color: null, size: null }, icon: null, color: null },
});
const clientState = (clientUuid: string, boardId = 1) => ({
  event: "clientState",
  payload: {
    clientUuid, profileId: 1, boardId,
    boards: [1, 2].map((id) => ({
      boardId: id, uuid: `b${id}`, name: null, icon: null, page: { boardId: id, position: id }, autoReturn: false,
      items: id === 1 ? [item("A")] : [],
    })),
    layout: { profileId: 1, rows: null, cols: null },
    style,
  },
});

describe("the device's session", () => {
  let sockets: FakeSocket[];
  let screens: Screen[];
  let reasons: (string | null)[];
  let drawn: Deck[];
  let links: Link[];
  let stored: string | null;
  let dropped: number;
  let session: Session;
  const last = () => sockets[sockets.length - 1];

  beforeEach(() => {
    vi.useFakeTimers();
    sockets = [];
    screens = [];
    reasons = [];
    drawn = [];
    links = [];
    stored = null;
    dropped = 0;
    session = new Session({
      open: () => {
        const socket = new FakeSocket();
        sockets.push(socket);
        return socket;
      },
      view: {
        show: (screen) => screens.push(screen),
        refused: (reason) => reasons.push(reason),
        drawDeck: (deck) => drawn.push(deck),
        patchDeck: () => {},
        link: (link) => links.push(link),
      },
      uuid: { get: () => stored, set: (uuid) => (stored = uuid) },
      name: () => "Chrome on Android",
      device: { type: "mobile", os: "Android", browser: "Chrome" },
      backoff: new Backoff(() => 0),
      dropPresses: () => dropped++,
      now: () => Date.now(),
    });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("registers on open, keeps the uuid it is given and registers with it on the next open", () => {
    session.connect();
    last().open();
    expect(last().sent).toEqual([{
      event: "clientRegister",
      payload: { clientUuid: null, name: "Chrome on Android", device: { type: "mobile", os: "Android", browser: "Chrome" } },
    }]);
    last().receive(clientState("u-1"));
    expect(stored).toBe("u-1");
    expect(screens.at(-1)).toBe("deck");
    expect(drawn).toHaveLength(1);

    last().end();
    vi.advanceTimersByTime(500);
    expect(sockets).toHaveLength(2);
    last().open();
    expect(last().sent).toEqual([expect.objectContaining({ payload: expect.objectContaining({ clientUuid: "u-1" }) })]);
  });

  it("registers again on currentStateChanged and on profileChanged of its own profile only", () => {
    session.connect();
    last().open();
    last().receive(clientState("u-1"));
    last().receive({ event: "profileChanged", payload: 2 });
    expect(last().sent).toHaveLength(1);
    last().receive({ event: "profileChanged", payload: 1 });
    last().receive({ event: "currentStateChanged" });
    expect(last().sent.map((f) => (f as { event: string }).event)).toEqual(["clientRegister", "clientRegister", "clientRegister"]);
    expect((last().sent[2] as { payload: { clientUuid: string } }).payload.clientUuid).toBe("u-1");
  });

  it("sends nothing while waiting for approval, and gestures only once taken in", () => {
    session.connect();
    last().open();
    last().receive({ event: "connectionPending" });
    expect(screens.at(-1)).toBe("pending");
    expect(session.gesture("press", 10)).toBe(false);
    expect(session.goBack()).toBe(false);
    expect(last().sent).toHaveLength(1);

    last().receive(clientState("u-1"));
    expect(session.gesture("press", 10)).toBe(true);
    expect(session.turnPage(1)).toBe(true);
    expect(session.turnPage(-1)).toBe(false);
    expect(last().sent.slice(1)).toEqual([
      { event: "press", payload: 10 },
      { event: "setBoardId", payload: { clientUuid: "u-1", profileId: 1, boardId: 2 } },
    ]);
    // The board that shows is still the program's choice.
    expect(session.deck?.boardId).toBe(1);
  });

  it.each([
    ["connectionRejected Denied", (s: FakeSocket) => { s.receive({ event: "connectionRejected", reason: "Denied" }); s.end(POLICY_VIOLATION); }, "Denied"],
    ["connectionRejected Blocked", (s: FakeSocket) => { s.receive({ event: "connectionRejected", reason: "Blocked" }); s.end(POLICY_VIOLATION); }, "Blocked"],
    ["a close 1008 alone", (s: FakeSocket) => s.end(POLICY_VIOLATION), null],
  ])("after %s it shows the refusal and does not try again until asked", (_case, refuse, reason) => {
    session.connect();
    last().open();
    refuse(last());
    expect(screens.at(-1)).toBe("refused");
    expect(reasons).toEqual([reason]);
    vi.advanceTimersByTime(120_000);
    expect(sockets).toHaveLength(1);
    session.connect();
    expect(sockets).toHaveLength(2);
  });

  it("forgets its uuid when its client is deleted and connects again only when asked, as a new client", () => {
    session.connect();
    last().open();
    last().receive(clientState("u-1"));
    last().receive({ event: "clientDeleted" });
    expect(stored).toBeNull();
    expect(screens.at(-1)).toBe("removed");
    expect(last().closed).toBe(true);
    vi.advanceTimersByTime(120_000);
    expect(sockets).toHaveLength(1);
    session.connect();
    last().open();
    expect(last().sent).toEqual([expect.objectContaining({ payload: expect.objectContaining({ clientUuid: null }) })]);
  });

  it("tries again at once, then waits 0.5 s doubling up to 5 s between failed tries, at once again after a clientState", () => {
    session.connect();
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      last().end();
      const before = sockets.length;
      let waited = 0;
      vi.advanceTimersByTime(0);
      while (sockets.length === before) {
        vi.advanceTimersByTime(100);
        waited += 100;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([0, 500, 1000, 2000, 4000, 5000, 5000]);
    last().open();
    last().receive(clientState("u-1"));
    last().end();
    expect(sockets).toHaveLength(8);
    vi.advanceTimersByTime(0);
    expect(sockets).toHaveLength(9);
  });

  it("goes off line on a lost connection: the presses in flight are void and gestures are dropped", () => {
    session.connect();
    last().open();
    last().receive(clientState("u-1"));
    const first = last();
    first.end();
    expect(links.at(-1)).toEqual({ state: "reconnecting", retryAt: Date.now() });
    expect(dropped).toBeGreaterThan(0);
    expect(session.gesture("press", 10)).toBe(false);
    expect(first.sent).toHaveLength(1);
    // The deck still shows, dimmed, rather than the connecting screen.
    expect(screens.at(-1)).toBe("deck");
  });

  it("says connecting before it was ever taken in and reconnecting after, and tries at once when asked", () => {
    session.connect();
    expect(links.at(-1)).toEqual({ state: "connecting", retryAt: null });
    last().end();
    expect(links.at(-1)).toEqual({ state: "connecting", retryAt: Date.now() });
    // Asked while a socket is trying: nothing more is opened.
    vi.advanceTimersByTime(500);
    expect(session.connectNow()).toBe(false);
    expect(sockets).toHaveLength(2);
    last().open();
    last().receive(clientState("u-1"));
    expect(links.at(-1)).toEqual({ state: "online" });
    for (let i = 0; i < 3; i++) {
      last().end();
      vi.advanceTimersByTime(100_000);
    }
    last().end();
    const before = sockets.length;
    expect(session.connectNow()).toBe(true);
    expect(sockets).toHaveLength(before + 1);
    expect(links.at(-1)).toEqual({ state: "reconnecting", retryAt: null });
    // The try that was waiting does not start a second socket later.
    vi.advanceTimersByTime(100_000);
    expect(sockets).toHaveLength(before + 1);
  });

  it("registers again after a reconnection while waiting for approval", () => {
    session.connect();
    last().open();
    last().receive({ event: "connectionPending" });
    last().end();
    expect(screens.at(-1)).toBe("connecting");
    vi.advanceTimersByTime(500);
    last().open();
    expect(last().sent).toEqual([expect.objectContaining({ event: "clientRegister" })]);
    last().receive({ event: "connectionPending" });
    expect(screens.at(-1)).toBe("pending");
  });

  it("has Back only where there is somewhere to go back to", () => {
    session.connect();
    last().open();
    // Board 1 is the first page and the device came from nowhere.
    last().receive(clientState("u-1", 1));
    expect(session.canGoBack).toBe(false);
    expect(session.goBack()).toBe(false);
    last().receive(clientState("u-1", 2));
    expect(session.canGoBack).toBe(true);
    // Turned back to the board it came from: nothing left to go back to.
    last().receive(clientState("u-1", 1));
    expect(session.canGoBack).toBe(false);
    last().receive(clientState("u-1", 2));
    expect(session.goBack()).toBe(true);
    last().receive(clientState("u-1", 1));
    expect(session.canGoBack).toBe(false);
    expect(last().sent.filter((f) => (f as { event: string }).event === "goBack")).toHaveLength(1);
  });

  it("after a refusal or a removal, trying at once waits for the user", () => {
    session.connect();
    last().open();
    last().receive({ event: "connectionRejected", reason: "Denied" });
    expect(session.connectNow()).toBe(false);
    expect(sockets).toHaveLength(1);
  });
});
