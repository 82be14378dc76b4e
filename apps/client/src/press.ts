// The gestures of each finger (or mouse button) on an item: press when it goes down, hold once it has
// stayed down long enough, repeat at a steady pace after that, and release exactly once when it ends.

import type { Gesture } from "./messages";
import { HOLD_DELAY_MS, REPEAT_INTERVAL_MS } from "./timing";

interface Held {
  itemId: number;
  timer: ReturnType<typeof setTimeout> | undefined;
  repeating: ReturnType<typeof setInterval> | undefined;
}

export class PressTracker {
  private readonly held = new Map<number, Held>();

  constructor(private readonly send: (kind: Gesture, itemId: number) => void) {}

  /** A pointer went down on an item; false when that pointer is already pressing. */
  down(pointerId: number, itemId: number): boolean {
    if (this.held.has(pointerId)) return false;
    const entry: Held = { itemId, timer: undefined, repeating: undefined };
    this.held.set(pointerId, entry);
    this.send("press", itemId);
    entry.timer = setTimeout(() => {
      entry.timer = undefined;
      this.send("hold", itemId);
      entry.repeating = setInterval(() => this.send("repeat", itemId), REPEAT_INTERVAL_MS);
    }, HOLD_DELAY_MS);
    return true;
  }

  /** The pointer's press ended (lifted, cancelled or its capture lost); later calls do nothing. */
  up(pointerId: number): void {
    const entry = this.take(pointerId);
    if (entry) this.send("release", entry.itemId);
  }

  /** Whether the pointer is pressing. */
  pressing(pointerId: number): boolean {
    return this.held.has(pointerId);
  }

  /** Forgets every press without a word: the connection they were sent on is gone. */
  dropAll(): void {
    for (const pointerId of [...this.held.keys()]) this.take(pointerId);
  }

  private take(pointerId: number): Held | undefined {
    const entry = this.held.get(pointerId);
    if (!entry) return undefined;
    this.held.delete(pointerId);
    if (entry.timer !== undefined) clearTimeout(entry.timer);
    if (entry.repeating !== undefined) clearInterval(entry.repeating);
    return entry;
  }
}
