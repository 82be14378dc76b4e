// A profile exported through the window to the file the save dialog names, and imported again from
// the file the open dialog names, on the real program.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { after, test } from "node:test";

import { createBoard, openFrontEnd, startProgram } from "./harness.mjs";

let program;
let front;

after(async () => {
  await front?.close();
  await program?.stop();
});

test("a profile exported to a chosen file is imported from it as a second profile with its board", async () => {
  program = await startProgram();
  front = await openFrontEnd({ url: program.launchUrl });
  const { page } = front;

  await createBoard(page, "Stream");

  // Cancelled, the export writes nothing and says nothing.
  await page.click("nav button[data-screen='transfer']");
  await page.click("button[data-action='export']");
  await front.waitFor("the save dialog", async () => (await program.dialogs()).length === 1);
  assert.match((await program.dialogs())[0], /--file-selection --save/);

  const archive = path.join(program.root, "exported.korvelprofile");
  await program.answerDialog(archive);
  await page.click("button[data-action='export']");
  await page.locator(".messages .message.info .message-text:text('was exported.')").waitFor();
  const bytes = await fs.readFile(archive);
  assert.equal(bytes.subarray(0, 2).toString("latin1"), "PK");

  await page.click("button[data-action='import']");
  await page.locator(".messages .message.info .message-text:text('was imported.')").waitFor();
  assert.equal(await page.locator(".missing-routine").count(), 0);

  // The imported profile is the second one, and it has the exported board.
  await page.click("nav button[data-screen='deck']");
  const picker = page.locator("header select[aria-label='Profile'] option");
  await front.waitFor("the second profile", async () => (await picker.count()) === 2);
  const imported = await picker.nth(1).getAttribute("value");
  await page.selectOption("header select[aria-label='Profile']", imported);
  await page.waitForSelector(".board .board-name:text-is('Stream')");
  assert.deepEqual(front.problems, []);
});
