// The device's connection: refused by the policy, waiting for approval, and the program going away
// and coming back.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { cell, launchBrowser, openPhone, prepareData, query, sentEvents, startProgram, until } from "./harness.mjs";

const sql = `
  INSERT INTO profile (id, name) VALUES (1, 'Main');
  INSERT INTO board (id, profile_id, uuid, name, auto_return) VALUES (1, 1, 'b1', 'Home', 0);
  INSERT INTO page (board_id, position) VALUES (1, 0);
  INSERT INTO item (id, board_id, row, col) VALUES (10, 1, 0, 0);
  INSERT INTO state (id, uuid, item_id) VALUES (100, 's100', 10), (101, 's101', 10);
  INSERT INTO title (state_id, title) VALUES (100, 'Off'), (101, 'On');
  INSERT INTO action_list (id) VALUES (1);
  INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 10, 'press');
  INSERT INTO action (uuid, action_list_id, type, "group", position) VALUES ('a1', 1, 'next-state', 'system', 0);
`;

let browser;
const cleanups = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const cleanup of cleanups.reverse()) await cleanup();
});

async function programWith(policy, { desktop = false } = {}) {
  const prepared = await prepareData({ sql, states: [[10, 100]], policy });
  const program = await startProgram(prepared.data, { desktop });
  cleanups.push(async () => {
    await program.stop();
    prepared.remove();
  });
  return { prepared, program };
}

const blocked = "This computer takes no new devices now. Allow new devices in Korvel's settings on the computer, then try again.";
const denied = "The request to connect was declined on the computer. Try again to ask once more.";

test("blockAll: a device without a uuid is told it is blocked, and no new socket follows until it asks", async () => {
  const { prepared } = await programWith("blockAll");
  const phone = await openPhone(browser, prepared.origin);
  await phone.page.clock.install();
  await phone.page.goto(`${prepared.origin}/client/`);
  await phone.page.locator("#refused").waitFor();
  assert.equal(await phone.page.locator("#refused-reason").textContent(), blocked);
  // Well past every wait of the reconnection: nothing tries again by itself.
  await phone.page.clock.runFor(60_000);
  assert.equal(phone.sockets.length, 1);
  assert.deepEqual(sentEvents(phone.sockets).map(([e]) => e), ["clientRegister"]);

  await phone.page.locator("#retry").click();
  await until(() => sentEvents(phone.sockets).length === 2, "a second registration");
  await phone.page.locator("#refused-reason").getByText(blocked).waitFor();
  assert.equal(phone.sockets.length, 2);
  await phone.page.clock.runFor(60_000);
  assert.equal(phone.sockets.length, 2);
  assert.equal(query(prepared.data, "SELECT count(*) FROM client")[0][0], "0");
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});

test("askFirst: the device waits for approval and sends nothing more meanwhile", async () => {
  const { prepared } = await programWith("askFirst");
  const phone = await openPhone(browser, prepared.origin);
  await phone.page.clock.install();
  await phone.page.goto(`${prepared.origin}/client/`);
  await phone.page.locator("#pending").getByText("Waiting for approval").waitFor();
  assert.equal(await phone.page.locator("#deck").isHidden(), true);
  await phone.page.clock.runFor(60_000);
  assert.equal(phone.sockets.length, 1);
  assert.deepEqual(sentEvents(phone.sockets).map(([e]) => e), ["clientRegister"]);
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});

// A device waiting under askFirst, with the program, and the request the desktop window was sent for it.
async function waitingPhone() {
  const { prepared, program } = await programWith("askFirst", { desktop: true });
  const request = program.desktop.nextEvent("client-connection-request");
  const phone = await openPhone(browser, prepared.origin);
  await phone.page.clock.install();
  await phone.page.goto(`${prepared.origin}/client/`);
  await phone.page.locator("#pending").getByText("Waiting for approval").waitFor();
  return { prepared, program, phone, request: await request };
}

test("askFirst: approved from the desktop, the waiting device shows its board on the same socket", async () => {
  const { prepared, program, phone, request } = await waitingPhone();
  assert.equal(request.name, "Chrome on Android");
  assert.equal(query(prepared.data, "SELECT count(*) FROM client")[0][0], "0");

  await program.desktop.invoke("respond_to_client_connection", { uuid: request.uuid, approved: true });
  await cell(phone.page, 0, 0).getByText("Off").waitFor();
  assert.equal(await phone.page.locator("#pending").isHidden(), true);
  const uuid = await phone.page.evaluate(() => localStorage.getItem("korvel.clientUuid"));
  assert.deepEqual(query(prepared.data, "SELECT uuid FROM client"), [[uuid]]);
  assert.equal(phone.sockets.length, 1);
  assert.deepEqual(sentEvents(phone.sockets).map(([e]) => e), ["clientRegister"]);

  // Admitted, its taps count.
  await cell(phone.page, 0, 0).tap();
  await cell(phone.page, 0, 0).getByText("On").waitFor();
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});

test("askFirst: refused from the desktop, the device says it was declined and no new socket follows", async () => {
  const { prepared, program, phone, request } = await waitingPhone();
  await program.desktop.invoke("respond_to_client_connection", { uuid: request.uuid, approved: false });
  await phone.page.locator("#refused").waitFor();
  assert.equal(await phone.page.locator("#refused-reason").textContent(), denied);
  assert.equal(await phone.page.locator("#deck").isHidden(), true);
  // Well past every wait of the reconnection: nothing tries again by itself.
  await phone.page.clock.runFor(60_000);
  assert.equal(phone.sockets.length, 1);
  assert.deepEqual(sentEvents(phone.sockets).map(([e]) => e), ["clientRegister"]);
  assert.equal(query(prepared.data, "SELECT count(*) FROM client")[0][0], "0");
  assert.equal(await phone.page.evaluate(() => localStorage.getItem("korvel.clientUuid")), null);
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
  // Turning the device away left the program running and serving.
  assert.equal((await fetch(`${prepared.origin}/client/`)).status, 200);
  assert.ok(program.running(), program.output());
});

test("the program restarted: the board dims, presses are dropped, then the app reconnects as the same client", async () => {
  const { prepared, program } = await programWith("allowAll");
  const phone = await openPhone(browser, prepared.origin);
  const { page } = phone;
  await page.goto(`${prepared.origin}/client/`);
  await cell(page, 0, 0).getByText("Off").waitFor();
  const uuid = await page.evaluate(() => localStorage.getItem("korvel.clientUuid"));

  await program.stop();
  await page.locator("#deck.offline").waitFor();
  await cell(page, 0, 0).tap();
  assert.equal(await cell(page, 0, 0).textContent(), "Off");

  const again = await startProgram(prepared.data);
  cleanups.push(() => again.stop());
  await page.locator("#deck:not(.offline)").waitFor({ timeout: 30_000 });
  await cell(page, 0, 0).getByText("Off").waitFor();
  const sent = sentEvents(phone.sockets);
  assert.ok(phone.sockets.length >= 2);
  assert.deepEqual(sent.filter(([e]) => e !== "clientRegister"), []);
  assert.ok(sent.every(([, payload]) => payload.clientUuid === null || payload.clientUuid === uuid));
  assert.equal(sent.at(-1)[1].clientUuid, uuid);
  assert.equal(query(prepared.data, "SELECT count(*) FROM client")[0][0], "1");

  // Back on line, a tap counts again.
  await cell(page, 0, 0).tap();
  await cell(page, 0, 0).getByText("On").waitFor();
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});

test("the program gone: Reconnecting… with a button, tries at most 5 s apart, and at once when asked", async () => {
  const { prepared, program } = await programWith("allowAll");
  const phone = await openPhone(browser, prepared.origin);
  const { page } = phone;
  await page.clock.install();
  await page.goto(`${prepared.origin}/client/`);
  await cell(page, 0, 0).getByText("Off").waitFor();
  // From here the page's timers run only when the test says: a reconnection is the test's doing.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2_000));

  await program.stop();
  await page.locator("#deck.offline").waitFor();
  await page.locator("#link").getByText("Reconnecting…").waitFor();
  await page.locator("#reconnect").waitFor();
  // However many tries fail, the next one starts within 5 s.
  for (let i = 0; i < 8; i++) {
    const tries = phone.sockets.length;
    await page.clock.runFor(5_000);
    await until(() => phone.sockets.length > tries, `try ${i + 1} within 5 s of the one before`);
    await until(() => page.locator("#reconnect").isVisible(), "the failed try");
  }

  const triggers = [
    ["the Reconnect button", () => page.locator("#reconnect").click()],
    ["the page coming back into view", () => page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")))],
    ["the network coming back", () => page.evaluate(() => window.dispatchEvent(new Event("online")))],
  ];
  let running = null;
  for (const [name, trigger] of triggers) {
    running = await startProgram(prepared.data);
    cleanups.push(() => running.stop());
    const tries = phone.sockets.length;
    await trigger();
    await page.locator("#deck:not(.offline)").waitFor({ timeout: 5_000 }).catch(() => {
      throw new Error(`${name} did not reconnect at once`);
    });
    assert.equal(phone.sockets.length, tries + 1, name);
    assert.equal(await page.locator("#link").textContent(), "");
    assert.equal(await page.locator("#reconnect").isHidden(), true);
    await running.stop();
    await page.locator("#deck.offline").waitFor();
  }
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});

test("the bar: no pager for a profile of one page, buttons a finger can hit, and a countdown while it reconnects", async () => {
  const { prepared, program } = await programWith("allowAll");
  const phone = await openPhone(browser, prepared.origin);
  const { page } = phone;
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.clock.install();
  await page.goto(`${prepared.origin}/client/`);
  await cell(page, 0, 0).getByText("Off").waitFor();
  assert.equal(await page.locator("#previous-page").isHidden(), true);
  assert.equal(await page.locator("#next-page").isHidden(), true);
  for (const button of await page.locator(".bar button:visible").all()) {
    const box = await button.boundingBox();
    assert.ok(box.width >= 44 && box.height >= 44, `${await button.getAttribute("id")}: ${JSON.stringify(box)}`);
  }
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2_000));
  await program.stop();
  // The first try after the loss comes at once, within 50 ms, which the paused clock holds: it is
  // let run (and fail), so that the wait after it is what the bar counts down.
  await page.locator("#link").getByText(/^Reconnecting…/).waitFor();
  await page.clock.runFor(100);
  await page.locator("#link").getByText(/^Reconnecting… Next try in \d+ s\.$/).waitFor();
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});

test("askFirst: the waiting screen says what the device asked as", async () => {
  const { phone } = await waitingPhone();
  await phone.page.locator("#pending-name").getByText("This device asked as “Chrome on Android”. The computer can give it another name when it approves it.").waitFor();
  assert.equal(await phone.page.locator("#pending .name-field span").textContent(), "Name for this device's next request");
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});

test("askFirst: a device waiting for approval asks again after a reconnection, with the name it was given", async () => {
  const { prepared, program, phone } = await waitingPhone();
  const { page } = phone;
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2_000));
  // Not yet known to the program: the name it asks with may still change.
  await page.locator("#pending input.device-name").fill("Kitchen phone");
  await page.locator("#pending input.device-name").press("Enter");

  await program.stop();
  await page.locator("#connecting").getByText("Reconnecting…").waitFor();
  await page.locator("#connect-now").waitFor();
  const again = await startProgram(prepared.data, { desktop: true });
  cleanups.push(() => again.stop());
  const request = again.desktop.nextEvent("client-connection-request");
  await page.locator("#connect-now").click();
  await page.locator("#pending").getByText("Waiting for approval").waitFor();
  assert.equal((await request).name, "Kitchen phone");
  const registrations = sentEvents(phone.sockets).filter(([e]) => e === "clientRegister");
  assert.deepEqual(registrations.map(([, payload]) => payload.name), ["Chrome on Android", "Kitchen phone"]);

  await again.desktop.invoke("respond_to_client_connection", { uuid: (await request).uuid, approved: true });
  await cell(page, 0, 0).getByText("Off").waitFor();
  assert.deepEqual(query(prepared.data, "SELECT name FROM client"), [["Kitchen phone"]]);
  assert.deepEqual(phone.problems, []);
  await phone.context.close();
});
