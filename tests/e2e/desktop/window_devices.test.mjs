// The window as a person uses it on the real program beside devices: the grid and a device draw an item
// alike; devices of one name told apart and renamed.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { invoke, waitFor } from "./harness.mjs";
import {
  deviceCell, gridCell, open, openWindow, program, start, windowUseTests
} from "./window_use.mjs";

windowUseTests();

test("the grid and a device draw an item alike, and an unnamed board has one name", async () => {
  await start({ deviceApp: true });
  const { page } = await openWindow();
  const [profile] = await invoke(page, "get_profiles");
  await invoke(page, "set_profile_style", { style: {
    profileId: profile.id, spacing: 8, itemBorder: 3, itemBorderColor: "#ff0000", itemBorderRadius: 10,
    itemBackgroundColor: null, itemBackgroundImage: null, backgroundImage: null, backgroundColor: null,
  } });
  await page.reload();

  // A board of no name is called the same in the list and over the grid. The window moves to the
  // new board once it has been made: nothing is read off the screen before it shows that board.
  const earlier = new Set((await invoke(page, "get_boards", { profileId: profile.id })).map((b) => b.id));
  await page.click("button[data-action='new-board']");
  await page.locator("form.modal button[data-role='ok']").click();
  await page.waitForSelector("form.modal", { state: "detached" });
  let made = [];
  for (const deadline = Date.now() + 10_000; made.length === 0 && Date.now() < deadline;) {
    made = (await invoke(page, "get_boards", { profileId: profile.id })).filter((b) => !earlier.has(b.id));
    if (made.length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(made.length, 1, "one new board");
  const boardId = made[0].id;
  await page.waitForSelector(`.grid[data-board-id='${boardId}']`);
  const listed = await page.locator(".board.current .board-name").textContent();
  assert.match(listed, /^Board \d+$/);
  await page.waitForSelector(`.grid-panel h2:text-is('${listed}')`);

  // An item with a picture from a file and a title of the default alignment.
  const picture = path.join(program.root, "dot.svg");
  await fs.writeFile(picture, '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>');
  await program.answerDialog(picture);
  await page.dblclick(gridCell(0, 0));
  const editor = page.locator("form.modal");
  await editor.locator("fieldset.state input[name='title']").fill("Mic");
  await editor.locator("button:text-is('Icon from a file')").click();
  await editor.locator(".icon-preview").waitFor();
  await editor.locator("button[data-role='ok']").click();
  await page.waitForSelector(`${gridCell(0, 0)} .title:text-is('Mic')`);
  // The device lands on the profile's first page: this board is left as the only one.
  for (const other of await invoke(page, "get_boards", { profileId: profile.id })) {
    if (other.id !== boardId) await invoke(page, "delete_board", { boardId: other.id });
  }

  const device = (await open(program.deviceUrl)).page;
  await device.waitForSelector(`${deviceCell(0, 0)} .title:text-is('Mic')`);
  // Where the title sits in its key, as a share of the key's height, and the key's border.
  const placement = (target, key, face) => target.evaluate(([key, face]) => {
    const cell = document.querySelector(key);
    const box = cell.getBoundingClientRect();
    const title = cell.querySelector(".title").getBoundingClientRect();
    const framed = getComputedStyle(face ? cell.querySelector(face) : cell);
    return {
      titleBottom: Math.round(((title.bottom - box.top) / box.height) * 10) / 10,
      titleOverIcon: cell.querySelector(".icon") !== null,
      border: `${framed.borderTopWidth} ${framed.borderTopColor}`,
      radius: framed.borderTopLeftRadius,
    };
  }, [key, face]);
  // The grid's cell is its key; on the device the key is the cell's face.
  const inGrid = await placement(page, gridCell(0, 0), null);
  const onDevice = await placement(device, deviceCell(0, 0), ".item");
  assert.deepEqual(inGrid, onDevice);
  assert.deepEqual({ border: onDevice.border, radius: onDevice.radius, titleOverIcon: onDevice.titleOverIcon },
                   { border: "3px rgb(255, 0, 0)", radius: "10px", titleOverIcon: true });
  // Default alignment over an icon: at the foot of the key, in both.
  assert.ok(onDevice.titleBottom >= 0.9, JSON.stringify(onDevice));
});

test("devices of one name are told apart by their address and a short id, and renamed from the device list", async () => {
  await start({ deviceApp: true });
  const { page } = await openWindow();
  await page.click("nav button[data-screen='devices']");
  const first = (await open(program.deviceUrl)).page;
  await first.waitForSelector("#deck:not([hidden])");
  const second = (await open(program.deviceUrl)).page;
  await second.waitForSelector("#deck:not([hidden])");
  // A device the program knows keeps the name it has there: it offers no field to change it.
  assert.equal(await first.locator("input.device-name:visible").count(), 0);

  const rows = page.locator(".client-list .client");
  await waitFor("both devices listed", async () => (await rows.count()) === 2);
  const names = await rows.locator("strong").allTextContents();
  assert.equal(names[0], names[1]);
  const ids = await rows.locator(".short-id").allTextContents();
  assert.equal(ids.length, 2);
  assert.notEqual(ids[0], ids[1]);
  for (const id of ids) assert.match(id, /^#[0-9a-f]{6}$/);
  // Connected, each shows the address it connects from.
  assert.deepEqual(await rows.locator(".device-address").allTextContents(), ["127.0.0.1", "127.0.0.1"]);

  await rows.nth(1).locator("button:text-is('Rename')").click();
  const ask = page.locator("form.modal[aria-label='Rename device']");
  await ask.locator("input").fill("Hall tablet");
  await ask.locator("button[data-role='ok']").click();
  await page.waitForSelector(".client-list .client:has(strong:text-is('Hall tablet'))");
  const uuid = await second.evaluate(() => localStorage.getItem("korvel.clientUuid"));
  assert.equal(await page.locator(".client-list .client:has(strong:text-is('Hall tablet'))").getAttribute("data-client-uuid"), uuid);
  // The name stands: a reload of the device registers it again under the name the program keeps.
  await second.reload();
  await second.waitForSelector("#deck:not([hidden])");
  await page.click("nav button[data-screen='deck']");
  await page.click("nav button[data-screen='devices']");
  await page.waitForSelector(".client-list .client:has(strong:text-is('Hall tablet'))");
});
