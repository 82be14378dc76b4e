// The window's bridge on the real program: a device that asked while no window was open is shown when
// one opens, and follows the window once let in; a start on a port another program holds shows the
// deck and says why devices cannot connect; the open window goes on across a restart. (The machine's
// addresses, the stopped program and the cookie: bridge_machine.test.mjs; a page that stops reading
// its events: stalled_page.test.mjs.)

import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";

import { createBoard, freePort, programTests, waitFor } from "./harness.mjs";

const tests = programTests();
const open = (url, initScript = null) => tests.open(url, initScript);
const startProgram = (options) => tests.start(options);
let program;

test("a device that asked while no window was open is shown when one opens, and admitted", async () => {
  program = await startProgram({ connectionPolicy: "askFirst", deviceApp: true });
  const device = (await open(program.deviceUrl, `localStorage.setItem("korvel.clientName", "Hall tablet");`)).page;
  await device.waitForSelector("#pending:not([hidden])");

  const { page } = await open(program.launchUrl);
  const ask = page.locator("form.modal[aria-label='A device asks to connect']");
  await ask.locator("p:has(strong:text-is('Hall tablet')):text('wants to connect')").waitFor();
  assert.match(await ask.textContent(), /Once approved, it follows this window\./);
  await ask.locator("button[data-role='ok']").click();
  await device.waitForSelector("#deck:not([hidden])");
  // Asked once, however often the request reached the page.
  await page.click("nav button[data-screen='devices']");
  await page.waitForSelector(".client-list .client:has(strong:text-is('Hall tablet')) .badge.online");
  assert.equal(await ask.count(), 0);
  // The device let in follows the window, as the screen says a new device does.
  await page.waitForSelector(".client-list .client.current:has(strong:text-is('Hall tablet'))");
  assert.match(await page.locator(".follow-meaning").textContent(), /A device that connects for the first time follows it as soon as it is let in/);
});

test("a start on a port another program holds shows the deck, no address to connect to, why and what to do; a new port and a restart bring the server", async () => {
  // The other program's server on the port this one is set to.
  const other = http.createServer((request, response) => response.end("another program"));
  await new Promise((resolve) => other.listen(0, "0.0.0.0", resolve));
  const taken = other.address().port;
  try {
    program = await startProgram({ port: taken });
    const { page } = await open(program.launchUrl);
    const failure = `The server did not start: could not bind server to port ${taken}: Address already in use`;
    const messages = page.locator(".messages .message.error");
    await messages.filter({ hasText: failure }).waitFor();
    // It failed at its first bind: a taken port is tried again only by a restart.
    assert.match(program.output(), /Server failed to start/);
    assert.doesNotMatch(program.output(), /The port is taken; it is tried again/);
    assert.match(await messages.first().textContent(), /change the port under Settings, save, and restart Korvel/);

    // The deck is there as on any start; only devices cannot connect.
    await page.waitForSelector(".board.current .board-name:text-is('Board 1')");
    assert.equal(await page.locator("select[aria-label='Profile'] option:checked").textContent(), "Default Profile");
    assert.equal(await page.locator(".grid .cell").count() > 0, true);
    assert.deepEqual(await page.locator(".messages .message.error .message-text").allTextContents(), [failure]);
    // Nor does the hint over the deck send a user to an address that Devices does not show.
    await page.locator(".connect-hint .server-start-advice").waitFor();
    assert.match(await page.locator(".connect-hint").textContent(), new RegExp(`^${failure}\\. Devices cannot connect`));

    // Devices shows no address or code that would take a phone to the other program.
    await page.click("nav button[data-screen='devices']");
    const down = page.locator(".addresses .server-down");
    await down.waitFor();
    assert.match(await down.textContent(), new RegExp(`could not bind server to port ${taken}: Address already in use.*change the port under Settings, save, and restart Korvel`));
    assert.equal(await page.locator(".addresses li.address, .addresses canvas").count(), 0);
    await down.locator("button[data-action='open-settings']").click();
    await page.waitForSelector("section.screen-settings .start-error .server-start-advice");

    // Another port, saved, and a restart: the server runs there and Devices shows where.
    const free = await freePort();
    await page.fill("input[name='port']", String(free));
    await page.click(".settings-form button[type='submit']");
    await page.locator(".messages .message:has-text('The new port is used after a restart')").waitFor();
    const started = () => program.output().split("front-end bridge listening").length - 1;
    await page.click("button[data-action='restart']");
    await waitFor("the program to start again", async () => started() === 2);
    await page.click("nav button[data-screen='devices']");
    const addresses = page.locator(".addresses li.address .url");
    await addresses.first().waitFor();
    for (const text of await addresses.allTextContents()) assert.match(text, new RegExp(`^http://\\S+:${free}/client$`));
    assert.equal(await page.locator(".addresses .server-down").count(), 0);
  } finally {
    await new Promise((resolve) => other.close(resolve));
  }
});

test("the open window goes on working across a restart and shows where devices connect", async () => {
  program = await startProgram();
  const { page } = await open(program.launchUrl);
  await createBoard(page, "Before");
  await page.click("nav button[data-screen='devices']");
  const addresses = page.locator(".addresses li.address .url");
  await addresses.first().waitFor();
  for (const text of await addresses.allTextContents()) {
    assert.match(text, new RegExp(`^http://\\S+:${program.port}/client$`));
  }
  assert.equal(await page.locator(".messages .message.error").count(), 0);

  const started = () => program.output().split("front-end bridge listening").length - 1;
  assert.equal(started(), 1);
  await page.click("nav button[data-screen='settings']");
  await page.click("button:text-is('Restart')");
  await waitFor("the program to start again", async () => started() === 2);

  // The same page, untouched: its calls and its events reach the program that took over.
  await page.click("nav button[data-screen='deck']");
  await page.waitForSelector(".board .board-name:text-is('Before')");
  await createBoard(page, "After");
  assert.equal(await page.locator(".messages .message.error").count(), 0);
  // No second window was opened for it.
  assert.equal((await program.launches()).length, 1);
});
