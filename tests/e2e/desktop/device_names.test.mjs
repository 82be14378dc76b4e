// The names of devices as the window shows them on the real program: a device starts with the name of
// what it is, a name given when it is approved is listed at once, and the approval says which device
// stops following the window.

import assert from "node:assert/strict";
import { test } from "node:test";

import { invoke, programTests, waitFor } from "./harness.mjs";

const { open, start } = programTests();

// An iPad as its browser shows itself by default: the desktop site's agent of a Mac, with a touch
// screen. (The page's own size, wider than 600 pixels each way, makes it a tablet.)
const ipad = `
  Object.defineProperty(Navigator.prototype, "userAgent", { get: () =>
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15" });
  Object.defineProperty(Navigator.prototype, "maxTouchPoints", { get: () => 5 });`;

test("a device named when it is approved is listed by that name at once, and the approval says which device stops following", async () => {
  const program = await start({ connectionPolicy: "askFirst", deviceApp: true });
  const { page } = await open(program.launchUrl);
  await page.click("nav button[data-screen='devices']");
  await page.waitForSelector(".client-list .empty");
  const ask = page.locator("form.modal[aria-label='A device asks to connect']");
  const following = ask.locator(".approval-following");

  const first = (await open(program.deviceUrl, ipad)).page;
  await ask.locator("p:has(strong:text-is('Safari on iPad')):text('wants to connect')").waitFor();
  // No device follows the window yet.
  assert.equal(await following.textContent(), "The device waits until you approve or decline it. Once approved, it follows this window.");
  await ask.locator("button[data-role='ok']").click();
  await first.waitForSelector("#deck:not([hidden])");
  const followed = page.locator(".client-list .client.current");
  await followed.locator("strong:text-is('Safari on iPad')").waitFor();
  const firstId = await followed.locator(".short-id").textContent();

  const second = (await open(program.deviceUrl, ipad)).page;
  await ask.locator("p:has(strong:text-is('Safari on iPad')):text('wants to connect')").waitFor();
  assert.equal(await following.textContent(), "The device waits until you approve or decline it. Once approved, it follows this window " +
    `instead of Safari on iPad ${firstId}, which then stays on the board it shows.`);
  await ask.locator("input[name='name']").fill("Tablet");
  await ask.locator("button[data-role='ok']").click();
  await second.waitForSelector("#deck:not([hidden])");

  // On the screen left open, without another visit: the new device under the name it was given,
  // following the window, and the first under its own.
  await followed.locator("strong:text-is('Tablet')").waitFor();
  await waitFor("both devices by their names", async () =>
    (await page.locator(".client-list .client strong").allTextContents()).sort().join() === "Safari on iPad,Tablet");
  assert.equal(await page.locator(".client-list .client:not(.current) .short-id").textContent(), firstId);
  assert.deepEqual((await invoke(page, "get_clients")).map((c) => c.name).sort(), ["Safari on iPad", "Tablet"]);
  // The Boards screen names the device that follows the window by that name too.
  await page.click("nav button[data-screen='deck']");
  await page.locator(".connect-hint .followed-device:text-is('Tablet')").waitFor();
});
