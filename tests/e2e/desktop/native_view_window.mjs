// The built front-end in the native window's own view against scripted commands, shared by the
// native_view*.test.mjs files: `windowAt` opens the window on the small deck (then `view` and
// `program`, live, until the test ends), and what those tests do in it.

import assert from "node:assert/strict";
import { afterEach } from "node:test";

import { deckCommands } from "./deck_commands.mjs";
import { startFakeProgram } from "./fake_program.mjs";
import { nativeViewMissing, openNativeView } from "./native_view.mjs";

const dist = process.env.KORVEL_FRONTEND_DIST;
const missing = await nativeViewMissing();
export const skip = missing ?? (dist ? false : "KORVEL_FRONTEND_DIST names no built front-end");

export let program = null;
export let view = null;

// The window on the small deck at `width`×`height`, once its grid is up; `commands` add to the deck's.
export async function windowAt(width, height, commands = {}) {
  program = await startFakeProgram({ dist });
  Object.assign(program.commands, deckCommands(program.mainPort), commands);
  view = await openNativeView({ url: program.url, width, height, allowedOrigins: [program.mainOrigin] });
  await view.waitFor("the grid", () => document.querySelector(".cell[data-row='1'][data-col='1']") !== null);
  return view;
}

// Ends the window and its program; fails when the page met an error or logged one.
export async function closeWindow() {
  const problems = view ? await view.problems() : [];
  await view?.close();
  await program?.stop();
  view = null;
  program = null;
  assert.deepEqual(problems, []);
}

// Opens the editor of the empty key at row 1, column 1, as a double click on it does.
export async function editNewItem() {
  await view.call(() => document.querySelector(".cell[data-row='1'][data-col='1']")
    .dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
  await view.waitFor("the item editor", () => document.querySelector("form.modal [data-trigger='press'] > button[data-role='add-action']") !== null);
}

// Adds an action of `kind` to the press trigger's list, as the kind's button does.
export const addPressAction = (kind) => view.call((k) => {
  const list = document.querySelector("form.modal [data-trigger='press']");
  const toggle = list.querySelector(":scope > button[data-role='add-action']");
  if (toggle.getAttribute("aria-expanded") !== "true") toggle.click();
  list.querySelector(`:scope > .action-adder button[data-kind='${k}']`).click();
}, kind);

// How far apart two colours are, summed over their channels.
export const distance = (a, b) => [0, 8, 16].reduce((sum, shift) => sum + Math.abs(((a >> shift) & 255) - ((b >> shift) & 255)), 0);

// Registers the file's hooks; called once by each test file.
export function nativeViewTests() {
  afterEach(closeWindow);
}
