// The rules both apps draw a key by, as one table: the device's board and the desktop's grid use
// this module, so a case here holds for both.
import { describe, expect, it } from "vitest";
import { DEFAULT_TITLE_PX, REFERENCE_KEY_PX, fitKeys, keyFace, titleSize, type FaceState, type FaceStyle } from "../../shared/key_face";

const plain: FaceStyle = { itemBorder: null, itemBorderColor: null, itemBorderRadius: null, itemBackgroundColor: null };
const title = (value: string | null, align: "top" | "middle" | "bottom" | null = null, size: number | null = null) =>
  ({ value, align, font: null, color: null, size });
const icon = (color: string | null = null, mode: "stroke" | "fill" | "original" | null = null, scale: number | null = null) =>
  ({ path: "/files/a.svg", color, mode, scale });
const state = (parts: Partial<FaceState>): FaceState => ({ title: null, icon: null, color: null, ...parts });

describe("a key's face", () => {
  it.each([
    ["a title alone sits in the middle", state({ title: title("A") }), "center"],
    ["a title over an icon sits at the bottom", state({ title: title("A"), icon: icon() }), "flex-end"],
    ["a title's own alignment wins", state({ title: title("A", "top"), icon: icon() }), "flex-start"],
    ["middle over an icon stays middle", state({ title: title("A", "middle"), icon: icon() }), "center"],
    ["an icon of no path is no icon", state({ title: title("A"), icon: { ...icon(), path: "" } }), "center"],
  ])("%s", (_name, face, justify) => {
    expect(keyFace(face, plain).title?.justify).toBe(justify);
  });

  it.each([
    ["no title", state({}), null],
    ["an empty title", state({ title: title("") }), null],
    ["a null title value", state({ title: title(null) }), null],
  ])("%s draws no title", (_name, face, expected) => {
    expect(keyFace(face, plain).title).toBe(expected);
  });

  it.each([
    ["a colour of the stroke icon tints it", icon("#f00", "stroke"), "#f00"],
    ["a colour of an icon of the iconset's mode tints it", icon("#f00", null), "#f00"],
    ["an original icon keeps its colours", icon("#f00", "original"), null],
    ["no colour, no tint", icon(null, "fill"), null],
  ])("%s", (_name, picture, tint) => {
    expect(keyFace(state({ icon: picture }), plain).icon?.tint).toBe(tint);
  });

  it.each([[null, 100], [0, 100], [40, 40], [150, 100]])("icon scale %s draws at %s%%", (scale, percent) => {
    expect(keyFace(state({ icon: icon(null, null, scale) }), plain).icon?.scalePercent).toBe(percent);
  });

  it("fills with the state's colour, else the profile's item background; a null colour is none", () => {
    const styled = { ...plain, itemBackgroundColor: "#222" };
    expect(keyFace(state({ color: { value: "#0a0" } }), styled).background).toBe("#0a0");
    expect(keyFace(state({ color: { value: null } }), styled).background).toBe("#222");
    expect(keyFace(state({ color: null }), plain).background).toBeNull();
  });

  it("draws the profile's item border and radius, and none for a border of 0", () => {
    const framed = { itemBorder: 2, itemBorderColor: "#fff", itemBorderRadius: 9, itemBackgroundColor: null };
    expect(keyFace(state({}), framed)).toMatchObject({ border: "2px solid #fff", radius: 9 });
    expect(keyFace(state({}), { ...framed, itemBorderColor: null }).border).toBe("2px solid currentColor");
    expect(keyFace(state({}), { ...framed, itemBorder: 0 }).border).toBeNull();
  });

  it("sizes a title as a share of the key, the stored size being for the reference key", () => {
    expect(titleSize(REFERENCE_KEY_PX)).toBe(`calc(var(--key, ${REFERENCE_KEY_PX}px) * 1)`);
    expect(titleSize(36)).toBe(`calc(var(--key, ${REFERENCE_KEY_PX}px) * 0.5)`);
    expect(titleSize(null)).toBe(titleSize(DEFAULT_TITLE_PX));
  });
});

describe("square keys fitted to a box", () => {
  it.each([
    // A phone upright: the width decides; lying down: the height.
    [390, 800, 3, 5, 10, 66],
    [844, 350, 3, 5, 10, 103],
    [820, 1130, 3, 5, 0, 164],
    [100, 100, 1, 1, 0, 100],
    [10, 10, 8, 8, 5, 1],
  ])("%sx%s in %sx%s with gap %s gives %s px keys", (width, height, rows, cols, gap, key) => {
    expect(fitKeys(width, height, rows, cols, gap)).toBe(key);
  });
});
