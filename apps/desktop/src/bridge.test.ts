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
    expect(url).toBe("/invoke");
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
    ["/files/a b.png", "/asset/a%20b.png"],
    ["/files/a%20b.png", "/asset/a%20b.png"],
    ["/files/sub/x.svg", "/asset/sub/x.svg"],
    ["/icons/tabler/icons/home.svg", "/icon/tabler/icons/home.svg"],
    ["/icons/set/icons/a?b#c.svg", "/icon/set/icons/a%3Fb%23c.svg"],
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
