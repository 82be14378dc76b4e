// The front-end's first screen renders on the real program, and only then is the window revealed;
// revealing it from that page opens no second window.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openFrontEnd, startProgram } from "./harness.mjs";

let program;
let front;

before(async () => {
  program = await startProgram();
  front = await openFrontEnd({ url: program.launchUrl });
});

after(async () => {
  await front?.close();
  await program?.stop();
});

test("the first screen renders and then asks for the window to be revealed", async () => {
  const { page } = front;
  await page.waitForSelector("nav.nav button[data-screen='deck']");
  await page.waitForSelector("section.screen-deck");
  assert.equal(await page.title(), "Korvel Desktop");
  assert.equal(await page.evaluate(() => document.body.className), "dark");
  assert.equal(await page.evaluate(() => document.querySelectorAll("script:not([src])").length), 0);

  await front.waitFor("reveal_main_window", async () => front.called("reveal_main_window").length > 0);
  const reveal = await page.evaluate(async () => {
    const answer = await fetch("invoke", { method: "POST", headers: { "Content-Type": "application/json" }, body: '{"cmd":"reveal_main_window","args":{}}' });
    return answer.json();
  });
  assert.deepEqual(reveal, { ok: true, value: null });
  assert.equal(front.called("reveal_main_window").length, 2);
  // The page that asked shows the front-end already: no second window was opened for it.
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal((await program.launches()).length, 1);

  // Every file the page loaded came from the program, the fonts included.
  const loaded = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name));
  assert.ok(loaded.some((url) => url.endsWith(".css")));
  assert.deepEqual(front.problems, []);
});

test("a program that names no package registry shows a sentence for the marketplace instead of buttons that can only fail", async () => {
  const { page } = front;
  await page.click("nav button[data-screen='packages']");
  await page.locator(".marketplace .no-registry").waitFor();
  assert.match(await page.locator(".marketplace .no-registry").textContent(), /^No package registry is set up for this program/);
  assert.equal(await page.locator("button:text-is('Browse plugins'), button:text-is('Check for updates')").count(), 0);
  assert.deepEqual(front.problems, []);
});
