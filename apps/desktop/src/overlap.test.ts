import { describe, expect, it } from "vitest";

import { UpdatesDuringReads } from "./overlap";

// A read whose answer the test gives when it likes.
function pending<T>() {
  let give!: (value: T) => void;
  let fail!: (reason: Error) => void;
  const promise = new Promise<T>((resolve, reject) => { give = resolve; fail = reject; });
  return { promise, give, fail };
}

describe("UpdatesDuringReads", () => {
  it("gives a read the updates that came while it was under way, and only those", async () => {
    const updates = new UpdatesDuringReads<string>();
    updates.saw("before");
    const answer = pending<string>();
    const reading = updates.read(() => answer.promise);
    updates.saw("first");
    updates.saw("second");
    answer.give("board");
    expect(await reading).toEqual({ answer: "board", since: ["first", "second"], latest: true });
    updates.saw("after");
    expect(await updates.read(async () => "again")).toEqual({ answer: "again", since: [], latest: true });
  });

  it("gives overlapping reads every update since the first began, and tells the older read's answer apart", async () => {
    const updates = new UpdatesDuringReads<number>();
    const first = pending<string>();
    const second = pending<string>();
    const one = updates.read(() => first.promise);
    updates.saw(1);
    const two = updates.read(() => second.promise);
    updates.saw(2);
    second.give("b");
    expect(await two).toEqual({ answer: "b", since: [1, 2], latest: true });
    updates.saw(3);
    first.give("a");
    expect(await one).toEqual({ answer: "a", since: [1, 2, 3], latest: false });
  });

  it("lets a failed read go without keeping what came meanwhile", async () => {
    const updates = new UpdatesDuringReads<number>();
    const answer = pending<string>();
    const reading = updates.read(() => answer.promise);
    updates.saw(1);
    answer.fail(new Error("Korvel does not answer right now."));
    await expect(reading).rejects.toThrow("does not answer");
    expect(await updates.read(async () => "fresh")).toEqual({ answer: "fresh", since: [], latest: true });
  });
});
