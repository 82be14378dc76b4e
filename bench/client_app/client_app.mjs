// The device application against a raw WebSocket client on the same program, same run:
// - the first render of a 100-item board (page load to its last cell, marked by the app) against a
//   client that registers and receives the same clientState;
// - a tap to the item's new title on screen, p50 and p99 over 200 taps, against a raw press to its
//   itemsState round trip.
// Each figure is printed as the ratio app / raw.
//
// Run by scripts/bench with KORVEL_BINARY, KORVEL_SEED_DECK and KORVEL_CHROMIUM set.

import { createRequire } from "node:module";
import { launchBrowser, openPhone, prepareData, startProgram } from "../../apps/client/e2e/harness.mjs";

const require = createRequire(new URL("../../apps/client/package.json", import.meta.url));
const WebSocket = require("ws");

const RENDERS = 15;
const TAPS = 200;
const ROWS = 10;
const COLS = 10;

const cells = [];
for (let row = 0; row < ROWS; row++) for (let col = 0; col < COLS; col++) cells.push([row, col]);
const items = cells.map((_, i) => 1000 + i);
const sql = `
  INSERT INTO profile (id, name) VALUES (1, 'Bench');
  INSERT INTO layout (profile_id, rows, cols) VALUES (1, ${ROWS}, ${COLS});
  INSERT INTO board (id, profile_id, uuid, name, auto_return) VALUES (1, 1, 'b1', 'Home', 0);
  INSERT INTO page (board_id, position) VALUES (1, 0);
  INSERT INTO item (id, board_id, row, col) VALUES ${cells.map(([r, c], i) => `(${items[i]}, 1, ${r}, ${c})`).join(", ")};
  INSERT INTO state (id, uuid, item_id) VALUES
    ${items.map((id) => `(${id * 10}, 's${id}a', ${id}), (${id * 10 + 1}, 's${id}b', ${id})`).join(", ")};
  INSERT INTO title (state_id, title, color, size) VALUES
    ${items.map((id) => `(${id * 10}, 'A${id}', '#ffffff', 14), (${id * 10 + 1}, 'B${id}', '#ffff00', 14)`).join(", ")};
  INSERT INTO color (state_id, color) VALUES ${items.map((id) => `(${id * 10}, '#203040'), (${id * 10 + 1}, '#402030')`).join(", ")};
  INSERT INTO action_list (id) VALUES (1);
  INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, ${items[0]}, 'press');
  INSERT INTO action (uuid, action_list_id, type, "group", position) VALUES ('a1', 1, 'next-state', 'system', 0);
`;

const register = JSON.stringify({
  type: "event",
  event: { event: "clientRegister", payload: { clientUuid: null, name: "bench", device: null } },
});

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const median = (values) => percentile(values, 50);

// A raw client: opens, registers and resolves with the time until its clientState arrived.
function rawFirstState(origin) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const ws = new WebSocket(`${origin.replace("http", "ws")}/ws/client`);
    ws.on("open", () => ws.send(register));
    ws.on("message", (data) => {
      const message = JSON.parse(data.toString());
      if (message.event.event !== "clientState") return;
      const took = performance.now() - start;
      ws.close();
      resolve(took);
    });
    ws.on("error", reject);
  });
}

// A raw client that presses the first item TAPS times, each time waiting for its itemsState.
function rawRoundTrips(origin) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${origin.replace("http", "ws")}/ws/client`);
    const times = [];
    let sentAt = 0;
    const press = () => {
      sentAt = performance.now();
      ws.send(JSON.stringify({ type: "event", event: { event: "press", payload: items[0] } }));
    };
    ws.on("open", () => ws.send(register));
    ws.on("message", (data) => {
      const message = JSON.parse(data.toString());
      if (message.event.event === "clientState") return press();
      if (message.event.event !== "itemsState" || message.event.payload[0].id !== items[0]) return;
      times.push(performance.now() - sentAt);
      ws.send(JSON.stringify({ type: "event", event: { event: "release", payload: items[0] } }));
      if (times.length === TAPS) {
        ws.close();
        resolve(times);
      } else {
        press();
      }
    });
    ws.on("error", reject);
  });
}

async function appFirstRender(browser, origin) {
  const phone = await openPhone(browser, origin);
  await phone.page.goto(`${origin}/client/`);
  await phone.page.waitForFunction(() => performance.getEntriesByName("korvel:first-board").length > 0);
  const took = await phone.page.evaluate(() => performance.getEntriesByName("korvel:first-board")[0].startTime);
  const shown = await phone.page.locator("#board .cell[data-item-id]").count();
  await phone.context.close();
  if (shown !== ROWS * COLS) throw new Error(`the board showed ${shown} items`);
  return took;
}

// Taps the first item TAPS times; the page measures from the finger going down to the new title.
async function appTaps(browser, origin) {
  const phone = await openPhone(browser, origin);
  const { page } = phone;
  await page.goto(`${origin}/client/`);
  await page.locator('#board [data-cell="0,0"] .title').waitFor();
  await page.evaluate(() => {
    const board = document.getElementById("board");
    window.benchTimes = [];
    window.benchDown = 0;
    board.addEventListener("pointerdown", () => (window.benchDown = performance.now()), { capture: true });
    new MutationObserver(() => {
      if (window.benchDown) {
        window.benchTimes.push(performance.now() - window.benchDown);
        window.benchDown = 0;
      }
    }).observe(board.querySelector('[data-cell="0,0"]'), { childList: true, subtree: true, characterData: true });
  });
  const box = await page.locator('#board [data-cell="0,0"]').boundingBox();
  for (let i = 0; i < TAPS; i++) {
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction((n) => window.benchTimes.length >= n, i + 1);
  }
  const times = await page.evaluate(() => window.benchTimes);
  await phone.context.close();
  if (phone.problems.length) throw new Error(phone.problems.join("\n"));
  return times;
}

const format = (ms) => `${ms.toFixed(2)} ms`;
const ratio = (a, b) => (a / b).toFixed(2);

const prepared = await prepareData({ sql, states: items.map((id) => [id, id * 10]) });
const program = await startProgram(prepared.data);
const browser = await launchBrowser();
try {
  // One of each first, so that neither side pays for a cold start in the figures.
  await rawFirstState(prepared.origin);
  await appFirstRender(browser, prepared.origin);

  const raw = [];
  const app = [];
  for (let i = 0; i < RENDERS; i++) {
    raw.push(await rawFirstState(prepared.origin));
    app.push(await appFirstRender(browser, prepared.origin));
  }
  console.log(`first render of a ${ROWS * COLS}-item board (median of ${RENDERS}): app ${format(median(app))}, ` +
              `raw clientState ${format(median(raw))}, ratio ${ratio(median(app), median(raw))}`);

  const rawTrips = await rawRoundTrips(prepared.origin);
  const taps = await appTaps(browser, prepared.origin);
  for (const p of [50, 99]) {
    console.log(`tap to new title p${p} over ${TAPS} taps: app ${format(percentile(taps, p))}, ` +
                `raw press to itemsState ${format(percentile(rawTrips, p))}, ` +
                `ratio ${ratio(percentile(taps, p), percentile(rawTrips, p))}`);
  }
} finally {
  await browser.close();
  await program.stop();
  prepared.remove();
}
