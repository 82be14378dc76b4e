import { beforeEach, describe, expect, it, vi } from "vitest";

// The commands the catalog hands copies back with, as the program receives them.
const calls: Array<{ cmd: string; args: unknown }> = [];
vi.mock("./bridge", () => ({
  invoke: (cmd: string, args: unknown) => {
    calls.push({ cmd, args });
    return Promise.resolve(true);
  },
  listen: () => () => undefined,
  errorText: String,
  openFileDialog: () => Promise.resolve(null),
}));

const { Catalog } = await import("./catalog");

const files = "/data/files";
const discarded = () => calls.map(({ cmd, args }) => [cmd, (args as { path: string }).path]);

describe("the copies of the sounds picked for an edit", () => {
  beforeEach(() => void calls.splice(0));

  it("hands back a pick whose copy was made after the edit was saved, which the save could not name", () => {
    const catalog = new Catalog();
    const saved = { settings: JSON.stringify({ path: `${files}/ding.wav` }) };
    catalog.endEdit(saved);
    expect(catalog.picked(`${files}/ring.wav`, `${files}/ding.wav`)).toBe(false);
    // The sound the save kept stays: only the late copy goes.
    expect(discarded()).toEqual([["discard_picked_sound", `${files}/ring.wav`]]);
  });

  it("hands back a pick whose copy was made after the edit was cancelled", () => {
    const catalog = new Catalog();
    catalog.endEdit(null);
    expect(catalog.forList({ item: true }).picked(`${files}/ring.wav`, null)).toBe(false);
    expect(discarded()).toEqual([["discard_picked_sound", `${files}/ring.wav`]]);
  });

  it("keeps a pick made during the edit until the edit ends, and then the sound it replaced goes once saved", () => {
    const catalog = new Catalog();
    expect(catalog.picked(`${files}/ring.wav`, `${files}/ding.wav`)).toBe(true);
    expect(discarded()).toEqual([]);
    catalog.endEdit({ settings: JSON.stringify({ path: `${files}/ring.wav` }) });
    expect(discarded()).toEqual([["discard_replaced_sound", `${files}/ding.wav`]]);
  });
});
