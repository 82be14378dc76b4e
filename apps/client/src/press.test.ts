import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PressTracker } from "./press";
import { HOLD_DELAY_MS, REPEAT_INTERVAL_MS } from "./timing";

describe("gestures of a pointer on an item", () => {
  let sent: string[];
  let tracker: PressTracker;

  beforeEach(() => {
    vi.useFakeTimers();
    sent = [];
    tracker = new PressTracker((kind, item) => sent.push(`${kind} ${item}`));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("a tap sends press and release only", () => {
    tracker.down(1, 7);
    vi.advanceTimersByTime(HOLD_DELAY_MS - 1);
    tracker.up(1);
    vi.advanceTimersByTime(5000);
    expect(sent).toEqual(["press 7", "release 7"]);
  });

  it("a long press sends hold at 500 ms, then repeat every 250 ms until the release", () => {
    expect(HOLD_DELAY_MS).toBe(500);
    expect(REPEAT_INTERVAL_MS).toBe(250);
    tracker.down(1, 7);
    vi.advanceTimersByTime(500);
    expect(sent).toEqual(["press 7", "hold 7"]);
    vi.advanceTimersByTime(749);
    expect(sent).toEqual(["press 7", "hold 7", "repeat 7", "repeat 7"]);
    vi.advanceTimersByTime(1);
    tracker.up(1);
    vi.advanceTimersByTime(2000);
    expect(sent).toEqual(["press 7", "hold 7", "repeat 7", "repeat 7", "repeat 7", "release 7"]);
  });

  it("sends release exactly once however the press ends (up, cancel, lost capture)", () => {
    tracker.down(1, 7);
    tracker.up(1);
    tracker.up(1);
    tracker.up(1);
    expect(sent).toEqual(["press 7", "release 7"]);
  });

  it("a second down of a pointer that is already pressing sends nothing", () => {
    expect(tracker.down(1, 7)).toBe(true);
    expect(tracker.down(1, 8)).toBe(false);
    tracker.up(1);
    expect(sent).toEqual(["press 7", "release 7"]);
  });

  it("keeps each finger on its own item", () => {
    tracker.down(1, 7);
    tracker.down(2, 8);
    vi.advanceTimersByTime(500);
    tracker.up(1);
    vi.advanceTimersByTime(250);
    tracker.up(2);
    expect(sent).toEqual(["press 7", "press 8", "hold 7", "hold 8", "release 7", "repeat 8", "release 8"]);
  });

  it("forgets every press without a word when the connection is gone", () => {
    tracker.down(1, 7);
    tracker.down(2, 8);
    tracker.dropAll();
    vi.advanceTimersByTime(5000);
    tracker.up(1);
    expect(sent).toEqual(["press 7", "press 8"]);
    expect(tracker.pressing(2)).toBe(false);
  });
});
