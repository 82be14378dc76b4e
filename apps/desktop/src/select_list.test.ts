import { describe, expect, it } from "vitest";

import { placeList } from "./select_list";

const view = { width: 1024, height: 700 };

describe("placeList", () => {
  // A control 200 wide, 28 high, at `top`; `list` is the list's natural size.
  it.each([
    ["opens below where the list fits there", 100, { width: 150, height: 300 }, { left: 40, top: 128, width: 200, maxHeight: 568 }],
    ["opens above a low control, as tall as it is", 600, { width: 150, height: 232 }, { left: 40, top: 368, width: 200, maxHeight: 596 }],
    ["opens above, no taller than the room there", 500, { width: 150, height: 900 }, { left: 40, top: 4, width: 200, maxHeight: 496 }],
    ["stays below, scrolling, where that side has more room", 300, { width: 150, height: 900 }, { left: 40, top: 328, width: 200, maxHeight: 368 }],
    ["keeps a list wider than the control at its own width", 100, { width: 320, height: 100 }, { left: 40, top: 128, width: 320, maxHeight: 568 }],
  ])("%s", (_, top, list, placed) => {
    expect(placeList({ left: 40, top, bottom: top + 28, width: 200 }, list, view)).toEqual(placed);
  });

  it("moves a list left to stay inside the window, and no wider than it", () => {
    const control = { left: 900, top: 100, bottom: 128, width: 120 };
    expect(placeList(control, { width: 300, height: 50 }, view)).toMatchObject({ left: 720, width: 300 });
    expect(placeList(control, { width: 2000, height: 50 }, view)).toMatchObject({ left: 4, width: 1016 });
  });

  it("gives a control at the window's foot the room above it", () => {
    expect(placeList({ left: 0, top: 680, bottom: 708, width: 100 }, { width: 100, height: 200 }, view))
      .toEqual({ left: 0, top: 480, width: 100, maxHeight: 676 });
  });
});
