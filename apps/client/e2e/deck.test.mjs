// One phone against the program's deck: what the board shows, the gestures it sends and how the
// program's answers change it.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { cell, centreOf, launchBrowser, openPhone, prepareData, query, sentEvents, startProgram, until } from "./harness.mjs";

const statesOf11 = Array.from({ length: 12 }, (_, i) => 110 + i);
// The state the desktop retitles: its saves check uuids.
const state130 = "0a5c3d2e-7f41-4b6a-9c1d-2e3f4a5b6c7d";

const sql = `
  INSERT INTO profile (id, name) VALUES (1, 'Main');
  INSERT INTO style (profile_id, spacing, item_border, item_border_color, item_border_radius, background_color)
    VALUES (1, 6, 2, '#ffffff', 8, '#000011');
  INSERT INTO board (id, profile_id, uuid, name, auto_return) VALUES (1, 1, 'b1', 'Home', 0), (2, 1, 'b2', 'Second', 0);
  INSERT INTO page (board_id, position) VALUES (1, 0), (2, 1);
  INSERT INTO item (id, board_id, row, col) VALUES
    (10, 1, 0, 0), (11, 1, 0, 1), (12, 1, 0, 2), (13, 1, 0, 3), (14, 1, 0, 4), (15, 1, 1, 0), (30, 2, 0, 0);
  INSERT INTO state (id, uuid, item_id) VALUES
    (100, 's100', 10), (101, 's101', 10), (102, 's102', 10),
    ${statesOf11.map((id) => `(${id}, 's${id}', 11)`).join(", ")},
    (130, '${state130}', 12), (140, 's140', 13), (150, 's150', 14), (160, 's160', 15), (300, 's300', 30);
  INSERT INTO title (state_id, title, align, color, size) VALUES
    (100, 'One', 'top', '#ffff00', 20), (101, 'Two', 'bottom', NULL, NULL), (102, 'Three', NULL, NULL, NULL),
    ${statesOf11.map((id, i) => `(${id}, 's${i}', NULL, NULL, NULL)`).join(", ")},
    (130, '<img src=x onerror=alert(1)>', NULL, NULL, NULL), (160, 'Remote', NULL, NULL, NULL),
    (300, 'Page two', NULL, NULL, NULL);
  INSERT INTO color (state_id, color) VALUES (100, '#aa0000'), (101, '#00aa00');
  INSERT INTO icon (id, state_id, position, path, version, color, scale, mode) VALUES
    (1, 140, 0, '/files/evil.svg', 1, NULL, NULL, 'original'),
    (2, 150, 0, '/files/tint.svg', 3, '#00ff00', 80, 'stroke'),
    (3, 160, 0, 'https://example.com/x.png', 1, NULL, NULL, 'original');
  INSERT INTO action_list (id) VALUES (1), (2), (3), (4), (5);
  INSERT INTO trigger (action_list_id, item_id, type) VALUES
    (1, 10, 'press'), (2, 11, 'press'), (3, 11, 'hold'), (4, 11, 'repeat'), (5, 11, 'release');
  INSERT INTO action (uuid, action_list_id, type, "group", position) VALUES
    ('a1', 1, 'next-state', 'system', 0), ('a2', 2, 'next-state', 'system', 0), ('a3', 3, 'next-state', 'system', 0),
    ('a4', 4, 'next-state', 'system', 0), ('a5', 5, 'next-state', 'system', 0);
`;

const square = (fill) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="${fill}"/></svg>`;
const files = {
  "evil.svg":
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" onload="alert(2)">' +
    '<script>alert(1)</script><rect width="16" height="16" fill="red"/></svg>',
  "tint.svg": square("black"),
};

let prepared;
let program;
let browser;
let phone;

before(async () => {
  prepared = await prepareData({
    sql,
    states: [[10, 100], [11, 110], [12, 130], [13, 140], [14, 150], [15, 160], [30, 300]],
    files,
  });
  program = await startProgram(prepared.data, { desktop: true });
  browser = await launchBrowser();
  phone = await openPhone(browser, prepared.origin);
});

after(async () => {
  await browser?.close();
  await program?.stop();
  prepared?.remove();
});

const clients = () => query(prepared.data, "SELECT uuid, name FROM client ORDER BY id");
const eventsOf = (item) => sentEvents(phone.sockets).filter(([, payload]) => payload === item).map(([e]) => e);

// Presses a finger on the cell's centre through the browser's own touch input, for `hold` ms of the
// page's clock, which stands still meanwhile so that the page's timers fire exactly as they fall due.
async function touch(page, row, col, hold) {
  const point = await centreOf(page, row, col);
  const session = await page.context().newCDPSession(page);
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));
  await session.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [point] });
  await page.clock.runFor(hold);
  await session.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await page.clock.resume();
  await session.detach();
}

test("the first open registers and shows titles, colours and icons in the 3 x 5 default grid", async () => {
  const { page } = phone;
  await page.clock.install();
  await page.goto(`${prepared.origin}/client/`);
  await assert.doesNotReject(cell(page, 0, 0).getByText("One").waitFor());
  assert.equal(await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content"), "default-src 'self'");
  assert.equal(await page.locator("#board .cell").count(), 15);

  const [first] = sentEvents(phone.sockets);
  assert.deepEqual(first, [
    "clientRegister",
    { clientUuid: null, name: "Chrome on Android", device: { type: "mobile", os: "Android", browser: "Chrome" } },
  ]);
  const stored = await page.evaluate(() => localStorage.getItem("korvel.clientUuid"));
  assert.deepEqual(clients(), [[stored, "Chrome on Android"]]);

  const look = await page.evaluate(() => {
    const css = (selector, property) => {
      const el = document.querySelector(selector);
      return el ? getComputedStyle(el)[property] : null;
    };
    const evil = document.querySelector('[data-cell="0,3"] img');
    return {
      background: css('[data-cell="0,0"] .item', "backgroundColor"),
      border: css('[data-cell="0,0"] .item', "borderTopWidth"),
      radius: css('[data-cell="0,0"] .item', "borderTopLeftRadius"),
      titleColor: css('[data-cell="0,0"] .title', "color"),
      titleSize: css('[data-cell="0,0"] .title', "fontSize"),
      key: document.querySelector("#board .cell").getBoundingClientRect().width,
      titleAlign: css('[data-cell="0,0"] .title', "justifyContent"),
      gap: css("#board", "columnGap"),
      boardColor: css("#board", "backgroundColor"),
      svgLoaded: evil !== null && evil.complete && evil.naturalWidth > 0,
      tint: css('[data-cell="0,4"] div.icon', "backgroundColor"),
      mask: css('[data-cell="0,4"] div.icon', "maskImage"),
      remoteIcons: document.querySelectorAll('[data-cell="1,0"] .icon').length,
    };
  });
  // A stored title size is for a 72 px key: on this phone's keys it is that much smaller.
  const { key, titleSize, ...rest } = look;
  assert.ok(Math.abs(parseFloat(titleSize) - (20 * key) / 72) < 0.1, `${titleSize} on a ${key} px key`);
  assert.deepEqual(rest, {
    background: "rgb(170, 0, 0)",
    border: "2px",
    radius: "8px",
    titleColor: "rgb(255, 255, 0)",
    titleAlign: "flex-start",
    gap: "6px",
    boardColor: "rgb(0, 0, 17)",
    svgLoaded: true,
    tint: "rgb(0, 255, 0)",
    mask: `url("${prepared.origin}/files/tint.svg?v=3")`,
    remoteIcons: 0,
  });
  assert.equal(await cell(page, 1, 0).textContent(), "Remote");
  assert.deepEqual(phone.problems, []);
});

test("a reload keeps the uuid and the name it registered with, adds no client, and offers no name field", async () => {
  const { page } = phone;
  const [[uuid]] = clients();
  await page.reload();
  await cell(page, 0, 0).getByText("One").waitFor();
  const registrations = sentEvents(phone.sockets).filter(([event]) => event === "clientRegister");
  assert.equal(registrations.length, 2);
  assert.equal(registrations[1][1].clientUuid, uuid);
  assert.equal(registrations[1][1].name, "Chrome on Android");
  assert.equal(clients().length, 1);
  // A known device keeps the name the program has for it: a field to change it here would do nothing.
  assert.equal(await page.locator("input.device-name:visible").count(), 0);
  assert.deepEqual(phone.problems, []);
});

test("markup in a title shows as text, and an SVG icon's script never runs", async () => {
  const { page } = phone;
  assert.equal(await cell(page, 0, 2).textContent(), "<img src=x onerror=alert(1)>");
  assert.equal(await cell(page, 0, 2).locator("img").count(), 0);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0);
  assert.deepEqual(phone.problems, []);
});

test("a tap on a next-state item advances it once", async () => {
  const { page } = phone;
  await cell(page, 0, 0).tap();
  await cell(page, 0, 0).getByText("Two").waitFor();
  // Well past a hold: a tap must not turn into more.
  await page.clock.runFor(5_000);
  assert.equal(await cell(page, 0, 0).textContent(), "Two");
  assert.deepEqual(eventsOf(10), ["press", "release"]);
  assert.equal(await cell(page, 0, 0).locator(".title").evaluate((el) => getComputedStyle(el).justifyContent), "flex-end");
  assert.deepEqual(phone.problems, []);
});

test("a long press gives press, hold, repeats and release, each running its actions", async () => {
  const { page } = phone;
  // Hold at 500 ms, repeats at 750, 1000 and 1250 ms.
  await touch(page, 0, 1, 1300);
  assert.deepEqual(eventsOf(11), ["press", "hold", "repeat", "repeat", "repeat", "release"]);
  // One state further for each gesture the program ran: s0 + 6.
  await cell(page, 0, 1).getByText("s6", { exact: true }).waitFor();
  // The browser's own long-press menu never opens over the deck.
  const menuRefused = await cell(page, 0, 1).evaluate((el) => {
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    el.dispatchEvent(menu);
    return menu.defaultPrevented;
  });
  assert.equal(menuRefused, true);
  assert.deepEqual(phone.problems, []);
});

test("the next page, a swipe back to the first, then the next page and back", async () => {
  const { page } = phone;
  const uuid = await page.evaluate(() => localStorage.getItem("korvel.clientUuid"));
  // On the first page with nowhere to return to, Back is off.
  assert.equal(await page.locator("#back").isDisabled(), true);
  await page.locator("#next-page").click();
  await cell(page, 0, 0).getByText("Page two").waitFor();
  assert.deepEqual(sentEvents(phone.sockets).filter(([e]) => e === "setBoardId").at(-1)[1],
                   { clientUuid: uuid, profileId: 1, boardId: 2 });

  // A swipe to the right, over an empty row, goes to the page before.
  const { y } = await centreOf(page, 2, 1);
  const session = await page.context().newCDPSession(page);
  await session.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: 60, y }] });
  for (const x of [120, 200, 280]) {
    await session.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [{ x, y }] });
  }
  await session.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await session.detach();
  // Exact, or "Two" would match the second page's "Page two" at once, before the first page is back.
  await cell(page, 0, 0).getByText("Two", { exact: true }).waitFor();

  await page.locator("#next-page").click();
  await cell(page, 0, 0).getByText("Page two").waitFor();
  assert.equal(await page.locator("#back").isDisabled(), false);
  await page.locator("#back").click();
  await cell(page, 0, 0).getByText("Two", { exact: true }).waitFor();
  await until(() => page.locator("#back").isDisabled(), "Back off again on the first page");
  const events = sentEvents(phone.sockets).map(([event]) => event);
  assert.ok(events.lastIndexOf("goBack") > events.lastIndexOf("setBoardId"), events.join(" "));
  assert.deepEqual(phone.problems, []);
});

test("two fingers at once each press their own item", async () => {
  const { page } = phone;
  const before = sentEvents(phone.sockets).length;
  const a = { ...(await centreOf(page, 0, 0)), id: 1 };
  const b = { ...(await centreOf(page, 0, 3)), id: 2 };
  const session = await page.context().newCDPSession(page);
  await session.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [a] });
  await session.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [a, b] });
  // The second finger lifts first, then the first one.
  await session.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [b] });
  await session.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await session.detach();
  // On a busy machine the steps above can outlast the hold delay, and the first finger then truly
  // holds its item: a hold is part of that gesture, not a fault, so only presses and releases count.
  const gestures = () => sentEvents(phone.sockets).slice(before).filter(([e]) => e !== "clientRegister" && e !== "hold");
  await until(() => gestures().length >= 4, "four gestures").catch(() => {});
  assert.deepEqual(gestures(), [["press", 10], ["press", 13], ["release", 13], ["release", 10]]);
  await cell(page, 0, 0).getByText("Three").waitFor();
  assert.deepEqual(phone.problems, []);
});

test("an item retitled and an item deleted from the desktop change on the device", async () => {
  const { page } = phone;
  // The record the desktop's editor saves: the item's one state with a new title and colour.
  await program.desktop.invoke("set_item", {
    item: {
      id: 12, boardId: 1, row: 0, col: 2, triggers: [], events: [],
      states: [{
        id: 130, uuid: state130, name: null, icon: null, color: { value: "#0000aa" },
        title: { font: null, value: "Renamed", align: null, color: null, size: null },
      }],
    },
  });
  await cell(page, 0, 2).getByText("Renamed", { exact: true }).waitFor();
  assert.equal(await cell(page, 0, 2).locator(".item").evaluate((el) => getComputedStyle(el).backgroundColor),
               "rgb(0, 0, 170)");

  await program.desktop.invoke("delete_item_by_position", { boardId: 1, row: 0, col: 4 });
  // The emptied cell is drawn as an empty key.
  await cell(page, 0, 4).locator(".item.empty").waitFor();
  assert.equal(await cell(page, 0, 4).getAttribute("data-item-id"), null);
  // Only those two cells changed.
  assert.equal(await cell(page, 0, 3).locator("img").count(), 1);
  assert.equal(await cell(page, 0, 0).textContent(), "Three");
  assert.equal(query(prepared.data, "SELECT count(*) FROM item WHERE id = 14")[0][0], "0");

  // The emptied cell sends nothing when tapped.
  const before = sentEvents(phone.sockets).length;
  await cell(page, 0, 4).tap();
  await cell(page, 0, 0).tap();
  await cell(page, 0, 0).getByText("One").waitFor();
  assert.deepEqual(sentEvents(phone.sockets).slice(before), [["press", 10], ["release", 10]]);
  assert.deepEqual(phone.problems, []);
});

// Every place of the grid is a square key, the largest that fits, in each shape the device takes.
const screens = [
  ["a phone upright", 390, 844],
  ["a phone lying down", 844, 390],
  ["a tablet", 820, 1180],
];

test("the board is rows x columns of square keys that fit the screen, empty places drawn, titles scaled", async () => {
  const { page } = phone;
  const keys = [];
  for (const [name, width, height] of screens) {
    await page.setViewportSize({ width, height });
    // Laid out again for this screen: the last key inside it and the keys of the size this board
    // gives them. The last key of the screen before may fit this one too, so its place alone
    // cannot tell the new layout from the old.
    await until(async () => {
      const box = await page.locator('#board [data-cell="2,4"]').boundingBox();
      if (box === null || box.x + box.width > width + 0.5 || box.y + box.height > height + 0.5) return false;
      return page.evaluate(() => {
        const board = document.querySelector("#board").getBoundingClientRect();
        const key = document.querySelector('#board [data-cell="0,0"]').getBoundingClientRect();
        const fits = Math.floor(Math.min((board.width - 6 * 6) / 5, (board.height - 4 * 6) / 3));
        return Math.abs(key.width - fits) <= 1;
      });
    }, `the keys laid out again for ${name}`);
    const laid = await page.evaluate(() => {
      const cells = [...document.querySelectorAll("#board .cell")].map((el) => el.getBoundingClientRect());
      const board = document.querySelector("#board").getBoundingClientRect();
      const title = document.querySelector('[data-cell="0,0"] .title');
      return {
        cells: cells.map((r) => ({ x: r.x, y: r.y, w: r.width, h: r.height })),
        board: { w: board.width, h: board.height },
        empty: document.querySelectorAll("#board .cell.empty .item.empty").length,
        emptyShown: [...document.querySelectorAll("#board .item.empty")].every((el) => el.getBoundingClientRect().width > 0),
        titleSize: parseFloat(getComputedStyle(title).fontSize),
      };
    });
    assert.equal(laid.cells.length, 15, name);
    const [first] = laid.cells;
    for (const c of laid.cells) {
      assert.ok(Math.abs(c.w - c.h) < 0.5 && Math.abs(c.w - first.w) < 0.5, `${name}: square keys of one size`);
    }
    // Three rows of five, with the profile's 6 px between the keys.
    const xs = [...new Set(laid.cells.map((c) => Math.round(c.x)))];
    const ys = [...new Set(laid.cells.map((c) => Math.round(c.y)))];
    assert.equal(xs.length, 5, name);
    assert.equal(ys.length, 3, name);
    assert.ok(Math.abs(xs[1] - xs[0] - first.w - 6) <= 1, `${name}: the gap`);
    // The largest that fit: the keys fill the board across or down, less the gaps.
    const across = (laid.board.w - 6 * 6) / 5;
    const down = (laid.board.h - 4 * 6) / 3;
    assert.ok(Math.abs(first.w - Math.floor(Math.min(across, down))) <= 1, `${name}: ${first.w} px keys`);
    assert.ok(laid.empty >= 8 && laid.emptyShown, `${name}: empty places drawn`);
    assert.ok(Math.abs(laid.titleSize - (20 * first.w) / 72) < 0.1, `${name}: the title scales with the key`);
    // The keys keep off the screen's edges; Back is a finger's target however the phone is held.
    const last = laid.cells.at(-1);
    assert.ok(height - (last.y + last.h) >= 6 && width - (last.x + last.w) >= 6 && first.x >= 6, `${name}: keys off the edges`);
    const back = await page.locator("#back").boundingBox();
    assert.ok(back.width >= 44 && back.height >= 44, `${name}: Back ${back.width} × ${back.height}`);
    keys.push(first.w);
  }
  // Lying down, the phone's keys are taller than upright: the height decides there.
  assert.ok(keys[1] > keys[0], keys.join());
  await page.setViewportSize({ width: 390, height: 844 });
  assert.deepEqual(phone.problems, []);
});
