// The waits between tries to connect again: doubling from the first to the longest, each shortened by
// a random part so that many devices that lost the program at once do not come back in step.

import { RECONNECT_FIRST_MS, RECONNECT_JITTER, RECONNECT_MAX_MS } from "./timing";

export class Backoff {
  private next = RECONNECT_FIRST_MS;

  constructor(private readonly random: () => number = Math.random) {}

  /** The wait before the next try; each call doubles the one after, up to the longest. */
  delay(): number {
    const base = this.next;
    this.next = Math.min(this.next * 2, RECONNECT_MAX_MS);
    return Math.round(base * (1 - RECONNECT_JITTER * this.random()));
  }

  /** Back to the first wait, once a connection has been taken in. */
  reset(): void {
    this.next = RECONNECT_FIRST_MS;
  }
}
