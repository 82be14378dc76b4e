// The device application against the real program: a temporary data folder seeded through SQLite,
// the built `korvel` on a free port, and Chromium in a phone-sized touch context whose every request
// must stay on the program's origin. Where a test changes the deck or answers a device as the user
// would, the program also opens its desktop window, whose commands and events the test reaches.

import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { WebSocket } from "ws";
import { fakeOpener, freePort, launchAddress, spawnProgram, until, writeSettings } from "../../../tests/e2e/program.mjs";

export { until };

const binary = required("KORVEL_BINARY");
const seeder = required("KORVEL_SEED_DECK");
const chromiumPath = required("KORVEL_CHROMIUM");

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests run under ctest)`);
  return value;
}

export const ANDROID_CHROME =
  "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36";

/** Runs one statement against the data folder's database and gives its rows (arrays of texts). */
export function query(data, sql) {
  const out = execFileSync(seeder, ["--query", data], { input: sql, stdio: ["pipe", "pipe", "ignore"] });
  return out.toString().split("\n").filter((line) => line !== "").map((line) => line.split("\t"));
}

/**
 * A data folder with the deck `sql` (states set as [item, state] pairs), files under "files", and a
 * settings file naming a free port and the connection policy.
 */
export async function prepareData({ sql, states = [], files = {}, policy = "allowAll" }) {
  const data = mkdtempSync(join(tmpdir(), "korvel-client-e2e-"));
  execFileSync(seeder, [data, ...states.map(([item, state]) => `${item}:${state}`)], {
    input: sql,
    // The seeder's log is only wanted when it fails: it is then part of the thrown error.
    stdio: ["pipe", "ignore", "pipe"],
  });
  mkdirSync(join(data, "files"), { recursive: true });
  for (const [name, content] of Object.entries(files)) writeFileSync(join(data, "files", name), content);
  const port = await freePort();
  writeSettings(data, { port, connectionPolicy: policy });
  return { data, port, origin: `http://127.0.0.1:${port}`, remove: () => rmSync(data, { recursive: true, force: true }) };
}

/**
 * The program on a prepared data folder, once its set-up is complete. With `desktop` it opens its
 * window in "the browser" through a fake opener that only notes the launch file, and `desktop` of the
 * result reaches the window's commands and events the way the window's page does.
 */
export async function startProgram(data, { desktop = false } = {}) {
  const env = { ...process.env, KORVEL_DATA_DIR: data, KORVEL_WINDOW: "none", NO_COLOR: "1" };
  let opener = null;
  let launches = null;
  if (desktop) {
    opener = mkdtempSync(join(tmpdir(), "korvel-client-e2e-opener-"));
    launches = fakeOpener(opener, join(opener, "opened.txt"));
    Object.assign(env, {
      PATH: `${opener}:${process.env.PATH}`,
      KORVEL_WINDOW: "browser",
      // The browser window is chosen only where a display is named; nothing here draws on it.
      DISPLAY: process.env.KORVEL_E2E_DISPLAY ?? ":77",
    });
  }
  const program = spawnProgram(binary, env);
  const removeOpener = () => opener && rmSync(opener, { recursive: true, force: true });
  try {
    await until(() => {
      if (!program.running()) throw new Error(`the program ended before its set-up was complete:\n${program.output()}`);
      return program.output().includes("setup complete");
    }, `the program to complete its set-up:\n${program.output()}`, 60_000);
  } catch (error) {
    await program.stop().catch(() => undefined);
    removeOpener();
    throw error;
  }
  let window = null;
  if (launches) {
    const launchFile = await until(() => launches()[0], "the program to open its window");
    window = await openDesktop(launchAddress(launchFile));
  }
  return {
    output: program.output,
    desktop: window,
    running: program.running,
    // The exit code; fails when the program crashed, exited with an error or reported a fault.
    stop: async () => {
      window?.close();
      try {
        return await program.stop();
      } finally {
        removeOpener();
      }
    },
  };
}

/**
 * The desktop window's side of the program, from its launch file: `invoke` runs a command as the
 * window's page does (its answer's data, or a thrown error), and `nextEvent` waits for an event the
 * program sends the window from now on.
 */
async function openDesktop(address) {
  const { origin } = new URL(address);
  const entry = await fetch(address);
  const cookie = entry.headers.getSetCookie().map((header) => header.split(";")[0]).join("; ");
  if (!entry.ok || cookie === "") throw new Error(`the window's address gave ${entry.status} and no cookie`);
  const headers = { Origin: origin, Cookie: cookie };

  const socket = new WebSocket(`${origin.replace("http", "ws")}/events`, { headers });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  const waiting = [];
  socket.on("message", (data) => {
    const { event, payload } = JSON.parse(data.toString());
    const index = waiting.findIndex((wait) => wait.event === event);
    if (index >= 0) waiting.splice(index, 1)[0].resolve(payload);
  });
  return {
    async invoke(cmd, args = {}) {
      const answer = await fetch(`${origin}/invoke`, {
        method: "POST",
        headers: { ...headers, "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      if (!answer.ok) throw new Error(`${cmd}: ${answer.status} ${await answer.text()}`);
      // The shell's envelope, around the command's own.
      const { ok, value, error } = await answer.json();
      if (!ok) throw new Error(`${cmd}: ${error}`);
      if (!value.success) throw new Error(`${cmd}: ${value.error}`);
      return value.data;
    },
    nextEvent: (event) => new Promise((resolve) => waiting.push({ event, resolve })),
    close: () => socket.close(),
  };
}

export async function launchBrowser() {
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

/**
 * A phone: 390 x 844 CSS pixels, touch, scale 3. Every request it makes is checked against the
 * program's origin; `problems` collects what broke that rule, any answer 400 or above and any dialog a
 * script opened.
 */
export async function openPhone(browser, origin, { userAgent = ANDROID_CHROME } = {}) {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
    userAgent,
  });
  const problems = [];
  context.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(origin + "/") && !url.startsWith(origin.replace("http", "ws") + "/")) {
      problems.push(`request to another origin: ${url}`);
    }
  });
  const page = await context.newPage();
  page.on("dialog", (dialog) => {
    problems.push(`a script opened a dialog: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  // Nothing the page asks for is missing, the browser's own request for a site icon included.
  page.on("response", (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`);
  });
  const sockets = [];
  page.on("websocket", (ws) => {
    const frames = [];
    ws.on("framesent", (frame) => frames.push(JSON.parse(frame.payload)));
    sockets.push({ url: ws.url(), frames, ws });
  });
  return { context, page, problems, sockets };
}

/** The events this page sent on all its sockets, as [event, payload] pairs. */
export function sentEvents(sockets) {
  return sockets.flatMap((s) => s.frames.map((f) => [f.event.event, f.event.payload]));
}

/** The cell element of the board's row and column. */
export const cell = (page, row, col) => page.locator(`#board [data-cell="${row},${col}"]`);

/** The centre of a cell on screen; waits out a redraw of the board, during which it has no box. */
export async function centreOf(page, row, col) {
  let box = null;
  await until(async () => (box = await cell(page, row, col).boundingBox()) !== null, `cell ${row},${col} on screen`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}
