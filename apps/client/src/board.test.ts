import { describe, expect, it } from "vitest";
import { sameOriginUrl } from "./board";

const origin = "http://192.168.1.5:7777";

describe("pictures load from the program's own origin only", () => {
  it.each([
    ["/files/a.svg", 3, `${origin}/files/a.svg?v=3`],
    ["files/a.svg", undefined, `${origin}/files/a.svg`],
    [`${origin}/files/b.png`, 1, `${origin}/files/b.png?v=1`],
    ["/files/a b\".svg", undefined, `${origin}/files/a%20b%22.svg`],
    ["/files/a.svg?x=\\\")", undefined, `${origin}/files/a.svg?x=%5C%22)`],
    ["https://example.com/x.png", 1, null],
    ["//example.com/x.png", 1, null],
    ["http://192.168.1.5:8888/files/a.svg", 1, null],
    ["javascript:alert(1)", 1, null],
    ["data:image/svg+xml,<svg/>", 1, null],
    ["", 1, null],
    [null, 1, null],
  ])("%s", (path, version, expected) => {
    expect(sameOriginUrl(path, version, origin)).toBe(expected);
  });
});
