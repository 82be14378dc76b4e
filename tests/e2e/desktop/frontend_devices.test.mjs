// The built front-end against scripted commands: devices that ask to connect, the addresses a device
// can open, the device that follows the window, and the port setting.

import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

import { waitFor } from "./harness.mjs";
import { front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

const here = path.dirname(fileURLToPath(import.meta.url));

test("devices waiting for approval are asked one after the other, approved, named or declined from any screen", async () => {
  const { page } = front;
  const uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const clients = [];
  program.commands.get_clients = () => clients;
  program.commands.respond_to_client_connection = ({ uuid: answered, approved }) => {
    // The program stores an approved device under the name it asked with, then announces it.
    if (approved && answered === uuid) {
      clients.push({ id: 7, uuid: "6ba7b810-9dad-41d1-80b4-00c04fd430c8", name: "Chrome on Android", profileId: 1, boardId: 10, online: true, address: "192.168.1.20" });
      setTimeout(() => program.emit("client-updates", null), 0);
    }
  };
  program.commands.update_client = () => null;
  program.emit("client-connection-request", { name: "Chrome on Android", uuid, address: "192.168.1.20" });
  program.emit("client-connection-request", { name: "Phone <b>", uuid: "7c9e6679-7425-40de-944b-e07fc1f90ae7", address: "192.168.1.21" });
  const ask = page.locator("form.modal[aria-label='A device asks to connect']");
  // One at a time: the second waits until the first is answered. The name stays text; the address
  // tells two devices of one name apart. A request that names no client to be has no short id to
  // show: the request's own id is not the device's.
  await ask.locator("p:has(strong:text-is('Chrome on Android')):has(.device-address:text-is('192.168.1.20'))").waitFor();
  assert.equal(await ask.count(), 1);
  assert.equal(await ask.locator(".short-id").count(), 0);
  assert.equal(await ask.locator("button[data-role='cancel']").textContent(), "Decline");
  await ask.locator("p.hint:text-is('One more device waits to be asked.')").waitFor();
  assert.match(await ask.locator(".approval-meaning").textContent(), /^Approving lets it show this computer's boards and run their actions/);
  // Escape and a click beside the dialog leave the request waiting.
  await ask.locator("input[name='name']").press("Escape");
  await page.mouse.click(5, 5);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(await ask.count(), 1);
  assert.equal(program.called("respond_to_client_connection").length, 0);
  await ask.locator("input[name='name']").fill("Hall phone");
  await ask.locator("button[data-role='ok']").click();
  await ask.locator("p:has(strong:text-is('Phone <b>'))").waitFor();
  assert.equal(await ask.count(), 1);
  await ask.locator("button[data-role='cancel']").click();
  await waitFor("both answers and the name", () => program.called("respond_to_client_connection").length === 2 && program.called("update_client").length === 1);
  assert.deepEqual(program.called("respond_to_client_connection").map((c) => c.args), [
    { uuid, approved: true },
    { uuid: "7c9e6679-7425-40de-944b-e07fc1f90ae7", approved: false },
  ]);
  assert.deepEqual(program.called("update_client")[0].args, { values: { id: 7, name: "Hall phone" } });
  await ask.waitFor({ state: "detached" });
});

test("every address a device can open has a copy button and a code that reads as the address", async () => {
  const { page } = front;
  const require = createRequire(path.resolve(here, "../../../apps/desktop/package.json"));
  const jsQR = require("jsqr");
  program.commands.get_addresses = () => ["192.168.1.5", "10.0.0.7"];
  program.commands.get_clients = () => [];
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  // The first screen sends the user there until a device has connected.
  await page.reload();
  await page.click("button[data-action='show-devices']");
  const entries = page.locator(".address-list li.address");
  await waitFor("both addresses", async () => (await entries.count()) === 2);
  const urls = [`http://192.168.1.5:${program.mainPort}/client`, `http://10.0.0.7:${program.mainPort}/client`];
  assert.deepEqual(await entries.locator(".url").allTextContents(), urls);
  for (const [i, url] of urls.entries()) {
    const image = await entries.nth(i).locator("canvas.address-code").evaluate((canvas) => {
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      return { width: data.width, height: data.height, pixels: Array.from(data.data) };
    });
    const read = jsQR(Uint8ClampedArray.from(image.pixels), image.width, image.height);
    assert.equal(read?.data, url);
    await entries.nth(i).locator("button[data-action='copy-address']").click();
    await entries.nth(i).locator("[role='status']:text-is('Copied.')").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
  }
});

test("the Boards screen says which device follows the window, stops following there, and keeps its place as devices arrive", async () => {
  const { page } = front;
  let clients = [];
  let current = { clientId: null, profileId: 1, boardId: 10, backBoardId: null };
  program.commands.get_clients = () => clients;
  // As the program keeps its selection: following no device forgets the profile and board too, and
  // until one is picked again there is no current state to read.
  program.commands.get_client_state = () => {
    if (current.profileId === null || current.boardId === null) throw new Error("Current state unavailable: profile or board not set");
    return current;
  };
  program.commands.set_current_client_id = ({ id }) => {
    current = id === null ? { ...current, clientId: null, profileId: null, boardId: null } : { ...current, clientId: id };
    return null;
  };
  program.commands.set_current_board_id = ({ id }) => { current = { ...current, profileId: 1, boardId: id }; return null; };
  await page.reload();
  const line = page.locator(".connect-hint");
  await line.locator("button[data-action='show-devices']").waitFor();
  // Taken from the line's own top: the header above it is drawn again as the selection changes,
  // and a drop-down drawn before the page's font had come keeps the other font's height (a pixel
  // less) until then, which moves everything below it on a slow machine.
  const deckTop = () => page.locator(".deck").evaluate((deck) =>
    deck.getBoundingClientRect().top - document.querySelector(".connect-hint").getBoundingClientRect().top);
  const before = await deckTop();

  // The first device arrives and the window follows it.
  clients = [{ id: 7, uuid: "c-7", name: "Kitchen tablet", profileId: 1, boardId: 10, online: true, address: null }];
  current = { ...current, clientId: 7 };
  program.emit("client-updates", null);
  await line.locator(".followed-device:text-is('Kitchen tablet')").waitFor();
  assert.match(await line.textContent(), /follows this window: picking or making a board or profile here opens it on that device too/);
  assert.equal(await deckTop(), before);

  await line.locator("button[data-action='stop-following']").click();
  await waitFor("following to stop", () => program.called("set_current_client_id").length === 1);
  assert.deepEqual(program.called("set_current_client_id")[0].args, { id: null });
  await page.locator(".connect-hint:has-text('No device follows this window')").waitFor();
  assert.equal(await deckTop(), before);
  // The window stays on the board it showed, and the program is told to show it again.
  assert.deepEqual(current, { clientId: null, profileId: 1, boardId: 10, backBoardId: null });
  await page.locator(".grid[data-board-id='10']").waitFor();
  assert.equal(await page.locator(".messages .message.error").count(), 0);

  // The Devices screen says what following means.
  await line.locator("button[data-action='show-devices']").click();
  assert.match(await page.locator(".follow-meaning").textContent(), /A device that connects for the first time follows it as soon as it is let in; pick another device/);
});

test("the port is checked before the settings are saved", async () => {
  const { page } = front;
  await page.click("nav button[data-screen='settings']");
  const port = page.locator("input[name='port']");
  await port.fill("9000");
  await page.click(".settings-form button[type='submit']");
  await page.locator(".field-error:text('Port 9000 is in use by another program.')").waitFor();
  await port.fill("70000");
  await page.click(".settings-form button[type='submit']");
  await page.locator(".field-error:text('The port must be a whole number from 1 to 65535.')").waitFor();
  assert.equal(program.called("set_settings").length, 0);
  await port.fill("9100");
  await page.selectOption("select[name='connectionPolicy']", "BlockAll");
  await page.click(".settings-form button[type='submit']");
  await waitFor("the settings to be saved", () => program.called("set_settings").length === 1);
  assert.deepEqual(program.called("set_settings")[0].args, {
    settings: { server: { port: 9100, connectionPolicy: "BlockAll" }, tray: { enabled: false }, analytics: { enabled: true } },
  });
});
