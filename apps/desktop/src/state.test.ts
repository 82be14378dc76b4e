import { beforeEach, describe, expect, it, vi } from "vitest";

// The program as the store reaches it: each command's answer is given by the test when it likes.
const waiting: Array<{ cmd: string; give: (value: unknown) => void }> = [];
vi.mock("./bridge", () => ({
  invoke: (cmd: string) => new Promise((give) => waiting.push({ cmd, give })),
  listen: () => () => undefined,
}));

const { Store } = await import("./state");

const profile = { id: 1, name: "Main", layout: { profileId: 1, rows: 2, cols: 3 }, style: null };
const selection = (boardId: number) => ({ clientId: null, profileId: 1, boardId, backBoardId: null });

// The answer of the command `cmd` once it waits, to be given when the test likes.
async function held(cmd: string): Promise<(value: unknown) => void> {
  await vi.waitFor(() => expect(waiting.some((w) => w.cmd === cmd)).toBe(true));
  return waiting.splice(waiting.findIndex((w) => w.cmd === cmd), 1)[0]!.give;
}

describe("the window's selection", () => {
  beforeEach(() => void waiting.splice(0));

  // The program took the pick after it had answered the read, whose answer comes back last.
  const overtaken: Array<[string, boolean]> = [
    ["a board picked while a read of the selection was under way", false],
    ["a board whose pick was under way when the read began", true],
  ];
  it.each(overtaken)("keeps %s, although the read's answer predates the pick", async (_, pickedFirst) => {
    const store = new Store();
    let picked = pickedFirst ? store.pickBoard(20) : null;
    const refreshed = store.refresh();
    (await held("get_profiles"))([profile]);
    const read = await held("get_client_state");
    picked ??= store.pickBoard(20);
    (await held("set_current_board_id"))(null);
    await picked;
    read(selection(10));
    await refreshed;
    expect(store.selection).toEqual({ clientId: null, profileId: 1, boardId: 20 });
  });

  it("takes what a read answers when no pick ran meanwhile, and tells the screens that it moved", async () => {
    const store = new Store();
    const told = vi.fn();
    store.watch(told);
    const refreshed = store.refresh();
    (await held("get_profiles"))([profile]);
    (await held("get_client_state"))(selection(10));
    await refreshed;
    expect(store.selection).toEqual({ clientId: null, profileId: 1, boardId: 10 });
    expect(told).toHaveBeenCalledTimes(1);
  });
});
