// The window as a person uses it on the real program beside a device: the device stops following the
// window, and an import moves the device it follows.

import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { invoke, waitFor } from "./harness.mjs";
import { open, program, start, windowUseTests, windowWithBoard } from "./window_use.mjs";

windowUseTests();

test("a device stops following the window, on the Boards screen or under Devices, and the window stays on its board", async () => {
  await start({ deviceApp: true });
  const { page, boardId } = await windowWithBoard("Studio");
  const device = (await open(program.deviceUrl)).page;
  await device.waitForSelector("#deck:not([hidden])");
  const errors = page.locator(".messages .message.error");
  const selection = () => invoke(page, "get_client_state");

  // The device that arrived follows the window; picking the board again brings the window back to it.
  await page.locator(".connect-hint .followed-device").waitFor();
  await page.click(`.board[data-board-id='${boardId}'] .board-name`);
  await page.waitForSelector(`.grid[data-board-id='${boardId}']`);
  await page.click("button[data-action='stop-following']");
  await page.locator(".connect-hint:has-text('No device follows this window')").waitFor();
  const stopped = await selection();
  assert.deepEqual([stopped.clientId, stopped.boardId], [null, boardId]);
  await page.waitForSelector(`.grid[data-board-id='${boardId}']`);

  await page.click("nav button[data-screen='devices']");
  await page.locator(".client-list .client button:text-is('Pick')").click();
  await page.locator(".client-list .client.current button:text-is('Stop following')").click();
  await page.locator(".client-list .client:not(.current) button:text-is('Pick')").waitFor();
  assert.equal((await selection()).clientId, null);
  assert.deepEqual(await errors.allTextContents(), []);
});

test("an import that moves the followed device says so, and the device shows the imported profile", async () => {
  await start({ deviceApp: true });
  const { page } = await windowWithBoard("Studio");
  const device = (await open(program.deviceUrl)).page;
  await device.waitForSelector("#deck:not([hidden])");
  await page.locator(".connect-hint .followed-device").waitFor();
  const [{ id: deviceId, name: deviceName }] = await invoke(page, "get_clients");
  const [profile] = await invoke(page, "get_profiles");
  const archive = path.join(program.root, "studio.zip");
  await invoke(page, "export_profile", { profileId: profile.id, path: archive });

  await program.answerDialog(archive);
  await page.click("nav button[data-screen='transfer']");
  await page.click("button[data-action='import']");
  // A passing notice: it goes by itself after a few seconds, so its text is read as it is found.
  const notices = page.locator(".messages .message.info .message-text");
  const notice = await waitFor("the import's notice", async () => (await notices.allTextContents()).find((text) => text.includes("was imported.")));
  const [, shownAs] = /^(.+) was imported\./.exec(notice);
  assert.equal(notice, `${shownAs} was imported. ${deviceName} now shows ${shownAs}.`);
  const moved = (await invoke(page, "get_clients")).find((c) => c.id === deviceId);
  assert.notEqual(moved.profileId, profile.id);
});
