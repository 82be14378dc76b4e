// The built front-end against scripted commands: messages and failed steps as they are shown, and the
// item editor's width and controls as its form grows.

import assert from "node:assert/strict";
import { test } from "node:test";

import { addAction, waitFor } from "./harness.mjs";
import { cell, front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

test("a message moves nothing on the screen", async () => {
  const { page } = front;
  const grid = async () => page.locator(".grid").boundingBox();
  const before = await grid();
  program.emit("action:step-failed", { action: "system.play-sound", error: "Cannot open sound file 'a.wav'" });
  program.emit("action:step-failed", { action: "system.set-variable", error: "Variable not found: Live" });
  await page.locator(".messages .message.error:has-text('Variable not found: Live')").waitFor();
  assert.deepEqual(await grid(), before);
  // It stands over the page, not in its flow, and can be dismissed.
  const box = await page.locator(".messages .message.error").first().boundingBox();
  assert.ok(box.y > before.y, JSON.stringify({ box, before }));
  await page.locator(".messages .message.error").first().locator("button.dismiss").click();
  assert.equal(await page.locator(".messages .message.error").count(), 1);
});

test("a failed step is shown in the program's words when it names the item, board and variable", async () => {
  const { page } = front;
  const message = 'A step failed (set-variable) on the item "Mute" of board "Board 2", setting the variable "Muted": the variable it sets does not exist';
  program.emit("action:step-failed", {
    itemId: 3, action: "system.set-variable", error: "Variable not found: 20ef9b07-0000-4000-8000-000000000000",
    item: "Mute", board: "Board 2", variable: "Muted", message,
  });
  await page.locator(".messages .message.error", { hasText: message }).waitFor();
  assert.equal(await page.locator(".messages .message.error:has-text('20ef9b07')").count(), 0);

  // A value that did not fit its variable is shown the same way, as a warning: the step succeeded.
  const warning = 'A step left its variable unchanged (set-variable) on the item "Mute": its value "On air" is text, which does not fit a variable of yes/no';
  program.emit("action:step-warning", { itemId: 3, action: "system.set-variable", error: "its value", item: "Mute", board: null, variable: null, message: warning });
  await page.locator(".messages .message.warning[role='alert']", { hasText: warning }).waitFor();
});

test("the item editor keeps its width as its form grows", async () => {
  const { page } = front;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.dblclick(cell(1, 1));
  const dialog = page.locator("form.modal");
  const width = async () => Math.round((await dialog.boundingBox()).width);
  const at = await width();
  await addAction(dialog.locator("[data-trigger='press']"), "system:if-else");
  await dialog.locator("li.action[data-kind='if-else'] button:text-is('Add comparison')").click();
  await dialog.locator("li.action[data-kind='if-else'] .predicate").waitFor();
  assert.equal(await width(), at);
});

test("the item editor shows every action kind at once and keeps its controls on screen", async () => {
  const { page } = front;
  for (const [width, height] of [[1280, 800], [1024, 700]]) {
    await page.setViewportSize({ width, height });
    await page.dblclick(cell(1, 1));
    const dialog = page.locator("form.modal");
    const inView = async (locator) => {
      const box = await locator.boundingBox();
      return box !== null && box.y >= 0 && box.x >= 0 && box.y + box.height <= height && box.x + box.width <= width;
    };
    // A form that has grown past the screen: the dialog stays inside it, Save and Cancel in sight.
    for (let i = 0; i < 4; i++) await addAction(dialog.locator("[data-trigger='press']"), "system:if-else");
    assert.ok(await inView(dialog), `${width}×${height}`);
    assert.ok(await inView(dialog.locator("button[data-role='ok']")), `${width}×${height}`);
    assert.ok(await inView(dialog.locator("button[data-role='cancel']")), `${width}×${height}`);

    // The last list of the press trigger: its kinds, once opened, all stand in the dialog together.
    const toggle = dialog.locator("[data-trigger='press'] > button[data-role='add-action']");
    const kinds = dialog.locator("[data-trigger='press'] > .action-adder");
    if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
    await kinds.evaluate((panel) => panel.scrollIntoView({ block: "center" }));
    const buttons = kinds.locator("button[data-kind]");
    assert.ok((await buttons.count()) >= 14);
    // Each one can be clicked where it stands: in the window and under nothing else.
    const uncovered = await buttons.evaluateAll((all) => all.filter((b) => {
      const box = b.getBoundingClientRect();
      return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2) === b;
    }).length);
    assert.equal(uncovered, await buttons.count(), `${width}×${height}`);
    assert.ok(await inView(dialog.locator("button[data-role='ok']")));
    // The pairs that read alike are told apart.
    assert.match(await dialog.locator(".state-hint").first().textContent(), /name is what Change state lists/);
    assert.deepEqual(await dialog.locator(".trigger-hint").count(), 2);
    await dialog.locator("button[data-role='cancel']").click();
  }
});

// Variables enough for a value source's list to be longer than the room on either side of it.
