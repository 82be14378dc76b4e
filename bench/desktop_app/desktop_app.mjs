// The desktop window against its own bridge and a raw WebSocket device on the same program, same run:
// - the first render of a 100-item board (page load to its last cell) against one `get_board_state`
//   of that board over the bridge, asked from the same page right after;
// - a device's press to the grid's change, p50 and p99 over 200 presses, against the same press's
//   round trip to the device's itemsState. Both are taken on every press, so both see the same load.
// Each figure is printed as the ratio window / baseline.
//
// Run by scripts/bench with KORVEL_BINARY and KORVEL_CHROMIUM set.

import { createRequire } from "node:module";
import { launchBrowser, openFrontEnd, startProgram } from "../../tests/e2e/desktop/harness.mjs";

const require = createRequire(new URL("../../apps/desktop/package.json", import.meta.url));
const WebSocket = require("ws");

const RENDERS = 15;
const PRESSES = 200;
const ROWS = 10;
const COLS = 10;
const CELLS = ROWS * COLS;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const median = (values) => percentile(values, 50);
// Milliseconds since the epoch, below a millisecond: comparable between this process and the page.
const now = () => performance.timeOrigin + performance.now();

// Runs in the window's page: makes the 100-item board through the window's own commands and makes it
// the one shown, and the only one, so that a device lands on it. Gives the id of the item at 0,0.
async function seed({ rows, cols }) {
  const invoke = async (cmd, args = {}) => {
    const answer = await (await fetch("invoke", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args }),
    })).json();
    if (!answer.ok || !answer.value.success) throw new Error(`${cmd}: ${answer.error ?? answer.value.error}`);
    return answer.value.data;
  };
  const title = (value) => ({ font: null, value, align: null, color: "#ffffff", size: 14 });
  const state = (value, color) => ({ id: null, uuid: crypto.randomUUID(), name: null, title: title(value), icon: null, color: { value: color } });
  const [profile] = await invoke("get_profiles");
  await invoke("set_profile_layout", { layout: { profileId: profile.id, rows, cols } });
  const others = await invoke("get_boards", { profileId: profile.id });
  const boardId = await invoke("create_board", { board: { profileId: profile.id, name: "Bench", pinned: true, autoReturn: false } });
  for (const b of others) await invoke("delete_board", { boardId: b.id });
  await invoke("set_current_profile_id", { id: profile.id });
  await invoke("set_current_board_id", { id: boardId });
  for (let row = 0; row < rows; row++) {
    for (let col = 0; col < cols; col++) {
      const next = { id: null, uuid: crypto.randomUUID(), type: "next-state", group: "system", settings: null, enabled: true, children: {} };
      await invoke("set_item", { item: {
        id: null, boardId, row, col,
        states: [state(`A${row}.${col}`, "#203040"), state(`B${row}.${col}`, "#402030")],
        triggers: row === 0 && col === 0 ? [{ id: null, type: "press", actions: [next] }] : [],
        events: [],
      } });
    }
  }
  const board = await invoke("get_board_state", { boardId });
  if (board.items.length !== rows * cols) throw new Error(`the board holds ${board.items.length} items`);
  return board.items.find((i) => i.row === 0 && i.col === 0).id;
}

// Before the page's own scripts: notes when the grid first holds every cell with its item.
const lastCellScript = `
  new MutationObserver((_, observer) => {
    if (document.querySelectorAll(".grid .cell.filled").length < ${CELLS}) return;
    window.benchLastCell = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
`;

// One page load: the time to its last cell, then one get_board_state of the board shown, from the page.
async function firstRender(browser, url) {
  const front = await openFrontEnd({ url, browser, initScript: lastCellScript });
  try {
    await front.page.waitForFunction(() => window.benchLastCell !== undefined);
    const { render, ready, answered } = await front.page.evaluate(() => {
      const [navigation] = performance.getEntriesByType("navigation");
      // The last command answered before the grid was complete: the board's own state.
      const answers = performance.getEntriesByType("resource")
        .filter((e) => new URL(e.name).pathname.endsWith("/invoke") && e.responseEnd <= window.benchLastCell);
      return {
        render: window.benchLastCell, ready: navigation.domContentLoadedEventEnd,
        answered: Math.max(...answers.map((e) => e.responseEnd)),
      };
    });
    const bridge = await front.page.evaluate(async () => {
      const boardId = Number(document.querySelector(".grid").dataset.boardId);
      const start = performance.now();
      const answer = await (await fetch("invoke", {
        method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd: "get_board_state", args: { boardId } }),
      })).json();
      const took = performance.now() - start;
      if (answer.value.data.items.length !== 100) throw new Error("get_board_state gave another board");
      return took;
    });
    if (front.problems.length) throw new Error(front.problems.join("\n"));
    return { render, bridge, ready, answered };
  } finally {
    await front.close();
  }
}

// A raw device that registers and then presses `itemId` on demand.
function openDevice(origin, itemId) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${origin.replace("http", "ws")}/ws/client`);
    let waiting = null;
    const send = (event, payload) => ws.send(JSON.stringify({ type: "event", event: { event, payload } }));
    ws.on("open", () => send("clientRegister", { clientUuid: null, name: "bench", device: null }));
    ws.on("error", reject);
    ws.on("message", (data) => {
      const message = JSON.parse(data.toString());
      if (message.event.event === "clientState") {
        resolve({
          // Presses the item; resolves with the time its itemsState came back.
          press: () => new Promise((done) => {
            waiting = done;
            send("press", itemId);
          }),
          release: () => send("release", itemId),
          close: () => ws.close(),
        });
        return;
      }
      if (message.event.event !== "itemsState" || !waiting) return;
      if (!message.event.payload.some((item) => item.id === itemId)) return;
      const done = waiting;
      waiting = null;
      done(now());
    });
  });
}

const format = (ms) => `${ms.toFixed(2)} ms`;
const ratio = (a, b) => (a / b).toFixed(2);

const program = await startProgram();
const browser = await launchBrowser();
try {
  const setup = await openFrontEnd({ url: program.launchUrl, browser });
  // The launch address moves on to the window's page itself.
  await setup.page.waitForSelector("nav button[data-screen='deck']");
  const itemId = await setup.page.evaluate(seed, { rows: ROWS, cols: COLS });
  await setup.close();

  // One first, so that neither side pays for a cold start in the figures.
  await firstRender(browser, program.launchUrl);
  const renders = [];
  const bridges = [];
  const readies = [];
  const answers = [];
  for (let i = 0; i < RENDERS; i++) {
    const { render, bridge, ready, answered } = await firstRender(browser, program.launchUrl);
    renders.push(render);
    bridges.push(bridge);
    readies.push(ready);
    answers.push(answered);
  }
  console.log(`first render of a ${CELLS}-item board (median of ${RENDERS}): window ${format(median(renders))}, ` +
              `get_board_state over the bridge ${format(median(bridges))}, ratio ${ratio(median(renders), median(bridges))}`);
  // Where the time of a page load goes, from the start of the navigation.
  console.log(`  stages (medians): page's scripts run by ${format(median(readies))}, board's state answered by ` +
              `${format(median(answers))}, last cell shown at ${format(median(renders))}`);

  // The window watches the pressed item's cell; each change is stamped in the page.
  const front = await openFrontEnd({ url: program.launchUrl, browser, initScript: lastCellScript });
  const { page } = front;
  await page.waitForFunction(() => window.benchLastCell !== undefined);
  // The panel, not the grid: the screen draws a new grid when what it shows changes (a device that
  // connects changes the clients), and a watch on the old one would see no press after that.
  await page.evaluate(() => {
    window.benchChanges = [];
    const panel = document.querySelector(".grid-panel");
    const watched = ".cell[data-row='0'][data-col='0']";
    const drawn = (node) => node.nodeType === 1 && (node.matches(watched) || node.querySelector(watched));
    new MutationObserver((records) => {
      if (!records.some((record) => [...record.addedNodes].some(drawn))) return;
      if (panel.querySelector(`${watched} .title`)) window.benchChanges.push(performance.timeOrigin + performance.now());
    }).observe(panel, { childList: true, subtree: true });
  });
  const device = await openDevice(`http://127.0.0.1:${program.port}`, itemId);
  // Whatever the device's arrival redraws is not a press's change.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await page.evaluate(() => { window.benchChanges = []; });
  const grid = [];
  const raw = [];
  for (let i = 0; i < PRESSES; i++) {
    const sentAt = now();
    // The page is asked for its stamp only after the device's answer is in, so that this process is
    // idle while it waits for that answer and the baseline is not held up by the browser's traffic.
    const answeredAt = await device.press();
    await page.waitForFunction((n) => window.benchChanges.length >= n, i + 1, { polling: "raf" });
    const changedAt = await page.evaluate((n) => window.benchChanges[n], i);
    raw.push(answeredAt - sentAt);
    grid.push(changedAt - sentAt);
    device.release();
  }
  device.close();
  if (front.problems.length) throw new Error(front.problems.join("\n"));
  await front.close();
  for (const p of [50, 99]) {
    console.log(`device press to the grid's change p${p} over ${PRESSES} presses: window ${format(percentile(grid, p))}, ` +
                `raw press to itemsState ${format(percentile(raw, p))}, ratio ${ratio(percentile(grid, p), percentile(raw, p))}`);
  }
} finally {
  await browser.close();
  await program.stop();
}
