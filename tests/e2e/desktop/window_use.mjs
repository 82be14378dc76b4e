// The window as a person uses it on the real program, shared by the window_*.test.mjs files: one
// browser for a file, the program a test starts with `start` (then `program`, live), and what those
// tests do in the window: open it, make a board, save a sound item, import a profile elsewhere.

import { randomUUID } from "node:crypto";
import path from "node:path";

import { createBoard, invoke, programTests, startProgram } from "./harness.mjs";

let tests;
export let program;

// Registers the file's hooks; called once by each test file.
export function windowUseTests() {
  tests = programTests();
}

export const start = async (options) => (program = await tests.start(options));
export const open = (url, initScript = null) => tests.open(url, initScript);

// The window once its first screen is up (its address sets the cookie and moves on to the page).
export async function openWindow() {
  const front = await open(program.launchUrl);
  await front.page.waitForSelector("button[data-action='new-board']");
  return front;
}

// The window showing a new board named `name`, and the board's id.
export async function windowWithBoard(name) {
  const { page } = await openWindow();
  await createBoard(page, name);
  return { page, boardId: Number(await page.locator(".grid").getAttribute("data-board-id")) };
}

export const gridCell = (row, col) => `.grid .cell[data-row='${row}'][data-col='${col}']`;
export const deviceCell = (row, col) => `#board [data-cell='${row},${col}']`;

export const pressSettings = async (page, boardId, col = 0) => {
  const item = await invoke(page, "get_item_by_position", { boardId, row: 0, col });
  const press = item.triggers.find((t) => t.type === "press");
  return JSON.parse(press.actions[0].settings);
};

// An item at row 0 of the board whose press plays `path`, saved as the editor saves one.
export const saveSoundItem = (page, boardId, col, path) => invoke(page, "set_item", { item: {
  id: null, boardId, row: 0, col, events: [],
  states: [{ id: null, uuid: randomUUID(), name: null, icon: null, color: null,
    title: { font: null, value: `Sound ${col}`, align: null, color: null, size: null } }],
  triggers: [{ id: null, type: "press", actions: [{
    id: null, uuid: randomUUID(), type: "play-sound", group: "system", enabled: true, children: {}, settings: JSON.stringify({ path }),
  }] }],
} });

// Exports the first profile of the window's program and imports the archive on another computer (a
// program of its own data folder); `check` gets that window's page, the import's answer and the program.
export async function importElsewhere(page, name, check) {
  const [profile] = await invoke(page, "get_profiles");
  const archive = path.join(program.root, name);
  await invoke(page, "export_profile", { profileId: profile.id, path: archive });
  const other = await startProgram();
  try {
    const front = await open(other.launchUrl);
    await front.page.waitForSelector("button[data-action='new-board']");
    await check(front.page, await invoke(front.page, "import_profile", { path: archive }), other);
    await front.close();
  } finally {
    await other.stop();
  }
}

export const soundErrors = (page) => page.locator(".messages .message.error", { hasText: "Cannot open sound file" });

// Presses the sound at row 0, `col` of the board, then one whose file `missing` is not there (shown
// as `shownAs`), and answers the errors shown once the second one's is: the engine opens its sounds
// in order, so a failure of the first would be shown by then.
export async function pressThenMissing(page, boardId, col, missing, shownAs = missing) {
  await saveSoundItem(page, boardId, col + 1, missing);
  for (const at of [col, col + 1]) {
    const item = await invoke(page, "get_item_by_position", { boardId, row: 0, col: at });
    await invoke(page, "trigger_actions", { type: "press", itemId: item.id });
  }
  await soundErrors(page).filter({ hasText: `'${shownAs}'` }).waitFor();
  return soundErrors(page).allTextContents();
}
