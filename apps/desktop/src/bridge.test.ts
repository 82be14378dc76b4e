import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it, vi } from "vitest";

import { call, CallRejected, CommandFailed, invoke } from "./bridge";
import { pictureUrl } from "./dom";
import { editorUrl } from "./editor_bridge";

function answer(status: number, body: unknown) {
  return vi.fn(async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }));
}

describe("invoking commands", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("posts the command and its arguments and gives the envelope's data", async () => {
    const fetch = answer(200, { ok: true, value: { success: true, data: [1, 2], error: null } });
    vi.stubGlobal("fetch", fetch);
    await expect(invoke("get_boards", { profileId: 3 })).resolves.toEqual([1, 2]);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("invoke");
    expect(init.method).toBe("POST");
    expect(JSON.parse(String(init.body))).toEqual({ cmd: "get_boards", args: { profileId: 3 } });
  });

  const failures: Array<[string, number, unknown, new (message: string) => Error, string]> = [
    ["a command's own failure, its text as it stands", 200, { ok: true, value: { success: false, data: null, error: 'Board not found: 7 "x"' } }, CommandFailed, 'Board not found: 7 "x"'],
    ["a refused call", 200, { ok: false, error: "invalid args `boardId` for command `get_board_state`: missing" }, CallRejected, "invalid args `boardId` for command `get_board_state`: missing"],
    ["an answer without an envelope", 200, { ok: true, value: null }, CallRejected, "get_x answered without a result envelope"],
    ["a refusal by the bridge", 403, "", CallRejected, "The program answered 403"],
    ["a bridge error text", 400, "the body must be a JSON object", CallRejected, "the body must be a JSON object"],
  ];
  it.each(failures)("%s", async (_name, status, body, kind, text) => {
    vi.stubGlobal("fetch", answer(status, body));
    const failure = invoke("get_x").catch((e: unknown) => e);
    const e = await failure;
    expect(e).toBeInstanceOf(kind);
    expect((e as Error).message).toBe(text);
  });

  it("gives a shell command's value as it is", async () => {
    vi.stubGlobal("fetch", answer(200, { ok: true, value: null }));
    await expect(call("reveal_main_window")).resolves.toBeNull();
    vi.stubGlobal("fetch", answer(200, { ok: true, value: "0.9.0" }));
    await expect(call("plugin:app|version")).resolves.toBe("0.9.0");
  });
});

describe("pictures", () => {
  const cases: Array<[string | null, string | null]> = [
    ["/files/a b.png", "asset/a%20b.png"],
    ["/files/a%20b.png", "asset/a%20b.png"],
    ["/files/sub/x.svg", "asset/sub/x.svg"],
    ["/icons/tabler/icons/home.svg", "icon/tabler/icons/home.svg"],
    ["/icons/set/icons/a?b#c.svg", "icon/set/icons/a%3Fb%23c.svg"],
    ["/files/../store.json", null],
    ["/files/%2e%2e/store.json", null],
    ["/files/a%2Fb.png", null],
    ["/files/", null],
    ["/icons/set//x.svg", null],
    ["https://example.com/a.png", null],
    ["//example.com/a.png", null],
    ["javascript:alert(1)", null],
    ["/invoke", null],
    ["", null],
    [null, null],
  ];
  it.each(cases)("%j is shown from %j", (path, url) => {
    expect(pictureUrl(path)).toBe(url);
  });
});

describe("plugin editor pages", () => {
  const cases: Array<[string, string]> = [
    ["com.example.obs/editor/index.html", "http://127.0.0.1:8723/plugin/com.example.obs/editor/index.html"],
    ["p/../../files/x.html", "http://127.0.0.1:8723/plugin/p/files/x.html"],
    ["p/./a b.html", "http://127.0.0.1:8723/plugin/p/a%20b.html"],
  ];
  it.each(cases)("page %j is at %s", (page, url) => {
    expect(editorUrl(8723, page)).toBe(url);
  });
});

describe("the page's sources", () => {
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? files(path) : [path];
    });
  it("never write markup into the page", () => {
    const here = dirname(fileURLToPath(import.meta.url));
    const sources = [...files(here), ...files(join(here, "../../shared"))].filter((file) => !file.endsWith(".test.ts"));
    for (const file of sources) {
      const text = readFileSync(file, "utf8");
      expect(text, file).not.toMatch(/innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment|DOMParser/);
    }
  });
});

// The event socket: a fake WebSocket that the test opens, fails or closes by hand.
class FakeSocket {
  static made: FakeSocket[] = [];
  static readonly OPEN = 1;
  readyState = 0;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((message: { data: string }) => void) | null = null;
  constructor(readonly url: URL) {
    FakeSocket.made.push(this);
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }
  end() {
    this.readyState = 3;
    this.onclose?.();
  }
}

describe("the event socket", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.resetModules();
    FakeSocket.made = [];
  });

  async function freshBridge() {
    vi.useFakeTimers();
    vi.stubGlobal("location", new URL("http://127.0.0.1:4000/"));
    vi.stubGlobal("WebSocket", FakeSocket);
    vi.resetModules();
    return import("../src/bridge");
  }

  it("tells its watchers each time it opens again, and only then", async () => {
    const bridge = await freshBridge();
    const reconnects = vi.fn();
    bridge.onReconnect(reconnects);
    FakeSocket.made[0]!.open();
    expect(reconnects).not.toHaveBeenCalled();
    // Lost (the program restarts): the next attempt waits for the program that takes over.
    FakeSocket.made[0]!.end();
    await vi.advanceTimersByTimeAsync(250);
    FakeSocket.made[1]!.open();
    expect(reconnects).toHaveBeenCalledTimes(1);
    FakeSocket.made[1]!.end();
    await vi.advanceTimersByTimeAsync(250);
    FakeSocket.made[2]!.end();  // one failed attempt is no stop
    await vi.advanceTimersByTimeAsync(500);
    FakeSocket.made[3]!.open();
    expect(reconnects).toHaveBeenCalledTimes(2);
    expect(bridge.programStopped()).toBe(false);
  });

  it("gives up once attempts keep failing, says so once, and calls fail with that text", async () => {
    const bridge = await freshBridge();
    const stopped = vi.fn();
    bridge.onProgramStopped(stopped);
    bridge.onReconnect(() => undefined);
    FakeSocket.made[0]!.open();
    FakeSocket.made[0]!.end();
    for (let attempt = 1; attempt <= 5; attempt += 1) {
      await vi.advanceTimersByTimeAsync(5000);
      FakeSocket.made[attempt]!.end();
    }
    expect(stopped).toHaveBeenCalledTimes(1);
    expect(bridge.programStopped()).toBe(true);
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeSocket.made).toHaveLength(6);  // no attempt after the stop
    vi.stubGlobal("fetch", vi.fn(async () => { throw new TypeError("Failed to fetch"); }));
    const e = await bridge.invoke("get_profiles").catch((failure: unknown) => failure);
    expect(e).toBeInstanceOf(bridge.ProgramUnreachable);
    expect((e as Error).message).toBe(bridge.stoppedText);
  });
});
