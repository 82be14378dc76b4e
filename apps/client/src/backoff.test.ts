import { describe, expect, it } from "vitest";
import { Backoff } from "./backoff";

describe("waits between tries", () => {
  it("tries at once first, then doubles from half a second up to five seconds, without jitter", () => {
    const backoff = new Backoff(() => 0);
    const waits = Array.from({ length: 8 }, () => backoff.delay());
    expect(waits).toEqual([0, 500, 1000, 2000, 4000, 5000, 5000, 5000]);
  });

  it("spreads the first try over at most 50 ms and shortens each later wait by at most a fifth", () => {
    const low = new Backoff(() => 0.999999);
    expect([low.delay(), low.delay(), low.delay(), low.delay()]).toEqual([50, 400, 800, 1600]);
    for (const r of [0, 0.25, 0.5, 0.75, 0.99]) {
      const b = new Backoff(() => r);
      for (let i = 0; i < 10; i++) expect(b.delay()).toBeLessThanOrEqual(5000);
    }
  });

  it("starts again from the first wait after a reset", () => {
    const backoff = new Backoff(() => 0);
    backoff.delay();
    backoff.delay();
    backoff.delay();
    backoff.reset();
    expect(backoff.delay()).toBe(0);
    expect(backoff.delay()).toBe(500);
  });
});
