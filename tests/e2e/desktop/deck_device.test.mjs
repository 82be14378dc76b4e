// The window and a device on the same real program: an item made in the window is pressed on the
// device, also while the window's grid reads its board again, and a device that must be approved is
// approved or refused from the Devices screen.

import assert from "node:assert/strict";
import { test } from "node:test";

import { addAction, createBoard, programTests, waitFor } from "./harness.mjs";

const { open, start } = programTests();
let program;

// Keeps every frame a device page receives in `window.receivedFrames`.
const keepFrames = `window.receivedFrames = [];
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (event) => window.receivedFrames.push(event.data));
    }
  };`;

// A device whose user named it `name` (the name it registers with).
const namedDevice = (name) =>
  open(program.deviceUrl, `localStorage.setItem("korvel.clientName", ${JSON.stringify(name)});\n${keepFrames}`);

// The state of the item at (row, col) in the first clientState frame the device received.
async function registeredState(device, row, col) {
  const frames = await device.evaluate(() => window.receivedFrames);
  const state = frames.map((text) => JSON.parse(text).event).find((event) => event.event === "clientState");
  const items = state.payload.boards.flatMap((board) => board.items);
  return items.find((item) => item.row === row && item.col === col).state;
}

const gridCell = (row, col) => `.grid .cell[data-row='${row}'][data-col='${col}']`;
const deviceCell = (row, col) => `#board [data-cell='${row},${col}']`;

// Makes, in the window's grid, an item at (0, 0) of two states titled "On air" and "Off air", whose
// press moves it to the next state.
async function makeOnAirItem(page) {
  await page.dblclick(gridCell(0, 0));
  const editor = page.locator("form.modal");
  await editor.locator("fieldset.state input[name='title']").fill("On air");
  await editor.locator("button[data-action='add-state']").click();
  await editor.locator("fieldset.state[data-state='1'] input[name='title']").fill("Off air");
  await addAction(editor.locator("[data-trigger='press']"), "system:next-state");
  await editor.locator("button[data-role='ok']").click();
  await page.waitForSelector("form.modal", { state: "detached" });
}

test("an item made in the window changes state when a device presses it, on the device and in the grid", async () => {
  program = await start({ deviceApp: true });
  const { page } = await open(program.launchUrl);

  await createBoard(page, "Stream");

  await makeOnAirItem(page);
  await page.waitForSelector(`${gridCell(0, 0)} .title:text-is('On air')`);

  // Dragged to an empty cell, the item moves there; the program's update redraws both cells.
  await page.dragAndDrop(gridCell(0, 0), gridCell(1, 2));
  await page.waitForSelector(`${gridCell(1, 2)} .title:text-is('On air')`);
  await page.waitForSelector(`${gridCell(0, 0)}:not(.filled)`);

  // The device shows the board the window shows.
  const device = (await namedDevice("Studio phone")).page;
  await device.waitForSelector(`${deviceCell(1, 2)} .title:text-is('On air')`);
  // Its states were made with a title only: the device is told they have no icon and no colour.
  const shown = await registeredState(device, 1, 2);
  assert.equal(shown.title.value, "On air");
  assert.equal(shown.icon, null);
  assert.equal(shown.color, null);
  await device.click(deviceCell(1, 2));
  await device.waitForSelector(`${deviceCell(1, 2)} .title:text-is('Off air')`);
  await page.waitForSelector(`${gridCell(1, 2)} .title:text-is('Off air')`);

  // The next press wraps round to the first state, again on both.
  await device.click(deviceCell(1, 2));
  await device.waitForSelector(`${deviceCell(1, 2)} .title:text-is('On air')`);
  await page.waitForSelector(`${gridCell(1, 2)} .title:text-is('On air')`);

  // Edited again, the item keeps working: the new titles reach the device, and a press after the
  // save moves it on. Its states were saved without an icon, so the editor offers none to remove.
  await page.dblclick(gridCell(1, 2));
  const editor = page.locator("form.modal");
  await editor.locator("fieldset.state[data-state='1'] input[name='title']").waitFor();
  assert.equal(await editor.locator("button:text-is('Remove icon')").count(), 0);
  await editor.locator("fieldset.state[data-state='0'] input[name='title']").fill("Live");
  await editor.locator("fieldset.state[data-state='1'] input[name='title']").fill("Break");
  await editor.locator("button[data-role='ok']").click();
  await page.waitForSelector("form.modal", { state: "detached" });
  await page.waitForSelector(`${gridCell(1, 2)} .title:text-is('Live')`);
  await device.waitForSelector(`${deviceCell(1, 2)} .title:text-is('Live')`);
  await device.click(deviceCell(1, 2));
  await device.waitForSelector(`${deviceCell(1, 2)} .title:text-is('Break')`);
  await page.waitForSelector(`${gridCell(1, 2)} .title:text-is('Break')`);
});

test("a device that must be approved is approved or refused from the Devices screen", async () => {
  program = await start({ connectionPolicy: "askFirst", deviceApp: true });
  const { page } = await open(program.launchUrl);
  await page.click("nav button[data-screen='devices']");
  await page.waitForSelector(".client-list .empty");

  const ask = page.locator("form.modal[aria-label='A device asks to connect']");
  const first = (await namedDevice("Kitchen tablet")).page;
  await first.waitForSelector("#pending:not([hidden])");
  await ask.locator("p:has(strong:text-is('Kitchen tablet')):text('wants to connect')").waitFor();
  // Beside the name, the address the device connects from and the short id it is listed under once
  // approved tell two requests of one name apart.
  assert.equal(await ask.locator("p .device-address").textContent(), "127.0.0.1");
  const asked = await ask.locator("p .short-id").textContent();
  assert.match(asked, /^#[0-9a-f]{6}$/);
  await ask.locator("button[data-role='ok']").click();
  await first.waitForSelector("#deck:not([hidden])");
  const approved = ".client-list .client:has(strong:text-is('Kitchen tablet'))";
  await page.waitForSelector(`${approved} .badge.online`);
  assert.equal(await page.locator(`${approved} .device-address`).textContent(), "127.0.0.1");
  assert.equal(await page.locator(`${approved} .short-id`).textContent(), asked);

  const second = (await namedDevice("Stranger")).page;
  await second.waitForSelector("#pending:not([hidden])");
  await ask.locator("p:has(strong:text-is('Stranger'))").waitFor();
  // Each request is shown the id of a client of its own.
  assert.notEqual(await ask.locator("p .short-id").textContent(), asked);
  await ask.locator("button[data-role='cancel']").click();
  await second.waitForSelector("#refused:not([hidden])");

  // Only the approved device is known; the refused one is not.
  await waitFor("the device list after the refusal", async () =>
    (await page.locator(".client-list .client strong").allTextContents()).join() === "Kitchen tablet");
  assert.equal(await first.isVisible("#deck"), true);
});

test("a press that lands while the grid reads its board again is not undone by the older read", async () => {
  program = await start({ deviceApp: true });
  const { page } = await open(program.launchUrl);
  await createBoard(page, "Stream");
  await makeOnAirItem(page);
  const device = (await namedDevice("Studio phone")).page;
  await device.waitForSelector(`${deviceCell(0, 0)} .title:text-is('On air')`);
  await page.waitForSelector(`${gridCell(0, 0)} .title:text-is('On air')`);

  // The grid reads its board again (the board is picked once more); every such read is answered
  // by the program at once but reaches the page only after a device's press has changed the item,
  // as a slow answer would.
  let readSent = null;
  const readAnswered = new Promise((resolve) => { readSent = resolve; });
  let pressed = null;
  const pressShown = new Promise((resolve) => { pressed = resolve; });
  await page.route("**/invoke", async (route) => {
    const { cmd } = JSON.parse(route.request().postData() ?? "{}");
    if (cmd !== "get_board_state") return route.continue();
    const answer = await route.fetch();
    readSent();
    await pressShown;
    await route.fulfill({ response: answer });
  });
  await page.click(".board-list .board.current .board-name");
  await readAnswered;
  await device.click(deviceCell(0, 0));
  await device.waitForSelector(`${deviceCell(0, 0)} .title:text-is('Off air')`);
  await page.waitForSelector(`${gridCell(0, 0)} .title:text-is('Off air')`);
  // The grid shown now is marked, so that the one drawn from a held answer is told apart from it.
  await page.evaluate(() => document.querySelector(".grid").setAttribute("data-before", ""));
  pressed();

  // The grid drawn from the older read still shows the press.
  await page.waitForSelector(".grid:not([data-before])");
  assert.equal(await page.locator(`${gridCell(0, 0)} .title`).textContent(), "Off air");
  await page.unroute("**/invoke");
});
