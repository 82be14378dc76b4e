// The built front-end on a fake program whose commands are scripted (fake_program.mjs), in one
// browser for the test file: each test starts with a program of its own and a page on its first
// screen, and fails when the page met a problem. `program` and `front` are live: the running
// test's.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, afterEach, before, beforeEach } from "node:test";

import { deckCommands, pluginId } from "./deck_commands.mjs";
import { startFakeProgram } from "./fake_program.mjs";
import { launchBrowser, openFrontEnd } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = process.env.KORVEL_FRONTEND_DIST;
export let browser;
export let program;
export let front;

export const cell = (row, col) => `.cell[data-row='${row}'][data-col='${col}']`;

// Registers the file's hooks; called once by each test file.
export function scriptedWindowTests() {
  before(async () => {
    assert.ok(dist, "KORVEL_FRONTEND_DIST names the built front-end");
    browser = await launchBrowser();
  });

  beforeEach(async () => {
    const editor = await fs.readFile(path.join(here, "fixtures", "editor.js"), "utf8");
    program = await startFakeProgram({
      dist,
      // A 1 × 1 picture.
      files: { "mic.png": Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64") },
      pluginPages: {
        [`/plugin/${pluginId}/editor.html`]: '<!doctype html><html><body><script src="editor.js"></script></body></html>',
        [`/plugin/${pluginId}/editor.js`]: editor,
      },
    });
    Object.assign(program.commands, deckCommands(program.mainPort));
    front = await openFrontEnd({ url: program.url, allowedOrigins: [program.mainOrigin], browser });
    await front.page.waitForSelector(".cell[data-row='0'][data-col='0'] .title");
  });

  afterEach(async () => {
    assert.deepEqual(front.problems, []);
    await front.close();
    await program.stop();
  });

  after(async () => {
    await browser?.close();
  });
}
