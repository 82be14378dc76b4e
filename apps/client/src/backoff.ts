// The waits between tries to connect again. The first try after the connection was lost starts at
// once, within a small random spread: a program that restarts takes it in as soon as it serves
// again (it waits in the listen backlog meanwhile), and the spread keeps the many devices that lost
// the program at once from all arriving in the same instant. Only once a try has failed do the
// waits grow: doubling from the first to the longest, each shortened by a random part so that the
// devices do not come back in step.

import { RECONNECT_FIRST_MS, RECONNECT_JITTER, RECONNECT_MAX_MS, RECONNECT_SPREAD_MS } from "./timing";

export class Backoff {
  // Tries since the last connection that was taken in.
  private tries = 0;

  constructor(private readonly random: () => number = Math.random) {}

  /** The wait before the next try; after the first, each call doubles the one after, up to the longest. */
  delay(): number {
    const tries = this.tries++;
    if (tries === 0) return Math.round(RECONNECT_SPREAD_MS * this.random());
    const base = Math.min(RECONNECT_FIRST_MS * 2 ** Math.min(tries - 1, 16), RECONNECT_MAX_MS);
    return Math.round(base * (1 - RECONNECT_JITTER * this.random()));
  }

  /** Back to a try at once, once a connection has been taken in. */
  reset(): void {
    this.tries = 0;
  }
}
