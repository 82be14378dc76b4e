// Runs the real program on a data folder of its own with the browser window, and drives the page it
// opens with Debian's chromium. The program's browser opener is a fake `xdg-open` that hands the
// launch file to the test; requests to any other origin and console errors fail the test.

import { createRequire } from "node:module";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { after, afterEach, before } from "node:test";
import { fileURLToPath } from "node:url";
import { fakeOpener, freePort, launchAddress, spawnProgram, until, writeSettings } from "../program.mjs";

export { freePort };

const here = path.dirname(fileURLToPath(import.meta.url));
const appRoot = path.resolve(here, "../../../apps/desktop");
const require = createRequire(path.join(appRoot, "package.json"));
const { chromium } = require("playwright-core");

export const binary = process.env.KORVEL_BINARY;
const browserPath = process.env.KORVEL_CHROMIUM ?? "/usr/bin/chromium";

// A build under a sanitizer runs the program several times slower; only there do waits get longer.
const slowdown = process.env.KORVEL_SANITIZE ? 4 : 1;
export const waitLimitMs = 30000 * slowdown;

function waitFor(what, check, limitMs = waitLimitMs) {
  return until(check, `waiting for ${what}`, limitMs);
}

// Starts the program with `connectionPolicy` in its stored settings. With `deviceApp` its resource
// folder holds the built device application, which the program then serves at /client.
// `prepare(data)` may put things into the data folder before the program starts; `env` adds to or
// replaces the program's environment; `port` is the server's port in the settings (a free one when
// none is given).
export async function startProgram({ connectionPolicy = "allowAll", deviceApp = false, prepare = null, env: extraEnv = {}, port: chosenPort = null } = {}) {
  if (!binary) throw new Error("KORVEL_BINARY names no program");
  const root = await fs.mkdtemp(path.join(os.tmpdir(), "korvel-e2e-"));
  const data = path.join(root, "data");
  const bin = path.join(root, "bin");
  await fs.mkdir(data, { recursive: true, mode: 0o700 });
  await fs.mkdir(bin);
  if (deviceApp) {
    await fs.cp(path.join(path.dirname(binary), "resources", "client"), path.join(data, "resources", "client"), { recursive: true });
  }
  const launches = fakeOpener(bin, path.join(root, "opened.txt"));
  // File dialogs are answered by the test: the fake `zenity` prints the path the test last put in
  // dialog-answer.txt, or cancels when there is none, and notes each dialog's arguments.
  const dialogAnswer = path.join(root, "dialog-answer.txt");
  const dialogs = path.join(root, "dialogs.txt");
  await fs.writeFile(path.join(bin, "zenity"),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> "${dialogs}"\n[ -s "${dialogAnswer}" ] || exit 1\ncat "${dialogAnswer}"\n`, { mode: 0o755 });
  if (prepare) await prepare(data);
  const port = chosenPort ?? (await freePort());
  writeSettings(data, { port, connectionPolicy });
  const env = {
    ...process.env,
    PATH: `${bin}:${process.env.PATH}`,
    KORVEL_DATA_DIR: data,
    KORVEL_RESOURCE_DIR: path.join(data, "resources"),
    KORVEL_WINDOW: "browser",
    // The browser window is chosen only where a display is named; nothing here draws on it.
    DISPLAY: process.env.KORVEL_E2E_DISPLAY ?? ":77",
    NO_COLOR: "1",
    ...extraEnv,
  };
  const program = spawnProgram(binary, env);
  const launchFile = await waitFor("the program to open its window", () => {
    if (!program.running()) throw new Error(`the program ended early:\n${program.output()}`);
    return launches()[0];
  });
  const launchUrl = launchAddress(launchFile);

  return {
    root, data, port, launchUrl, origin: new URL(launchUrl).origin, launches: async () => launches(), pid: program.child.pid,
    answerDialog: (answer) => fs.writeFile(dialogAnswer, answer ?? ""),
    dialogs: async () => (await fs.readFile(dialogs, "utf8").catch(() => "")).split("\n").filter(Boolean),
    deviceUrl: `http://127.0.0.1:${port}/client`,
    output: program.output,
    // Fails when the program crashed, exited with an error or reported a fault; the folder goes either way.
    async stop() {
      try {
        await program.stop();
      } finally {
        await fs.rm(root, { recursive: true, force: true });
      }
    },
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
}

// A browser page on the front-end at `url`; every request and console error is watched, and any
// request to an origin not allowed is a problem.
// With `browser` (from launchBrowser) the page opens in a fresh context of it; otherwise in a browser
// of its own, closed with the page. `initScript` runs in the page before any of its own scripts.
export async function openFrontEnd({ url, allowedOrigins = [], browser: shared = null, initScript = null }) {
  const browser = shared ?? (await launchBrowser());
  const context = await browser.newContext();
  if (initScript) await context.addInitScript({ content: initScript });
  const page = await context.newPage();
  page.setDefaultTimeout(waitLimitMs);
  const problems = [];
  const invoked = [];
  const allowed = new Set([new URL(url).origin, ...allowedOrigins]);
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (!allowed.has(url.origin)) problems.push(`request to another origin: ${request.url()}`);
    if (url.pathname.endsWith("/invoke") && request.method() === "POST") {
      try {
        invoked.push(JSON.parse(request.postData() ?? "{}"));
      } catch {
        problems.push("an /invoke body that is not JSON");
      }
    }
  });
  // Every miss is a problem, the browser's own request for a site icon too.
  page.on("response", (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`);
  });
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    problems.push(`console error: ${message.text()} (${message.location().url})`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.goto(url);
  return {
    browser, page, problems, invoked,
    called: (cmd) => invoked.filter((call) => call.cmd === cmd),
    waitFor,
    async close() {
      if (shared) await context.close();
      else await browser.close();
    },
  };
}

// The browser and the real program of a test file: one browser for the file; the program a test starts
// with `start` and the pages it opens with `open` end with the test, which fails when a page met a
// problem. `program()` is the running program.
export function programTests() {
  let browser = null;
  let program = null;
  const pages = [];
  before(async () => {
    browser = await launchBrowser();
  });
  afterEach(async () => {
    const problems = pages.flatMap((p) => p.problems);
    for (const p of pages.splice(0)) await p.close();
    await program?.stop();
    program = null;
    assert.deepEqual(problems, []);
  });
  after(async () => {
    await browser?.close();
  });
  return {
    program: () => program,
    start: async (options) => (program = await startProgram(options)),
    async open(url, initScript = null) {
      const opened = await openFrontEnd({ url, browser, initScript });
      pages.push(opened);
      return opened;
    },
  };
}

// A command run from a window's page, as its own scripts run it; its answer's data, or an error with
// the program's text.
export const invoke = (page, cmd, args = {}) => page.evaluate(async ([cmd, args]) => {
  const answer = await (await fetch("invoke", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args }),
  })).json();
  if (!answer.ok || !answer.value.success) throw new Error(`${cmd}: ${answer.error ?? answer.value.error}`);
  return answer.value.data;
}, [cmd, args]);

// Makes a board named `name` through the window and waits until it is the board shown.
export async function createBoard(page, name) {
  await page.click("button[data-action='new-board']");
  const boardForm = page.locator("form.modal");
  await boardForm.locator("input[name='name']").fill(name);
  await boardForm.locator("button[data-role='ok']").click();
  await page.waitForSelector(`.grid-panel h2:text-is('${name}')`);
  await page.waitForSelector(`.board.current .board-name:text-is('${name}')`);
}

// Adds an action of `kind` ("system:delay", "<plugin>:<type>") to the first action list in `scope`
// (a locator: the item editor, one of its triggers).
export async function addAction(scope, kind) {
  const toggle = scope.locator("button[data-role='add-action']").first();
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
  await toggle.locator("xpath=following-sibling::div[contains(@class, 'action-adder')][1]").locator(`button[data-kind='${kind}']`).click();
}

export { waitFor };
