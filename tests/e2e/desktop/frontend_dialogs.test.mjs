// The built front-end against scripted commands: where the focus goes when a dialog closes, field
// errors that go once the value is right, and the board dialog that knows the pager is full.

import assert from "node:assert/strict";
import { test } from "node:test";

import { addAction, waitFor } from "./harness.mjs";
import { pluginId } from "./deck_commands.mjs";
import { cell, front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

test("a dialog that closes over another gives the focus back to the field it was in", async () => {
  const { page } = front;
  await page.dblclick(cell(1, 1));
  const editor = page.locator("form.modal[aria-label='New item']");
  const title = editor.locator("input[name='title']");
  await title.click();
  await page.keyboard.type("Mi");
  program.emit("client-connection-request", { name: "Chrome on Android", uuid: "0f8fad5b-d9cb-469f-a165-70867728950e", address: "192.168.1.20" });
  const approval = page.locator("form.modal[aria-label='A device asks to connect']");
  await approval.locator("button[data-role='ok']").click();
  await approval.waitFor({ state: "detached" });
  await waitFor("the answer", () => program.called("respond_to_client_connection").length === 1);
  await page.keyboard.type("c");
  assert.equal(await title.inputValue(), "Mic");
  assert.ok(await title.evaluate((control) => control === document.activeElement));
});

test("a field's error goes as soon as its value is right, and showing it moves nothing", async () => {
  const { page } = front;
  await page.click("nav button[data-screen='settings']");
  const port = page.locator("input[name='port']");
  const save = page.locator(".settings-form button[type='submit']");
  const analytics = page.locator("input[name='analytics']");
  const error = page.locator(".settings-form .field-error");
  for (const [wrong, text, right] of [
    ["70000", "The port must be a whole number from 1 to 65535.", "9100"],
    ["9000", "Port 9000 is in use by another program.", "9001"],
  ]) {
    await port.fill(wrong);
    const before = [await save.boundingBox(), await analytics.boundingBox()];
    await save.click();
    await error.filter({ hasText: text }).waitFor();
    assert.deepEqual([await save.boundingBox(), await analytics.boundingBox()], before);
    assert.equal(await port.getAttribute("aria-invalid"), "true");
    await port.fill(right);
    assert.equal(await error.textContent(), "");
    assert.equal(await port.getAttribute("aria-invalid"), null);
  }
  assert.equal(program.called("set_settings").length, 0);
});

test("a dialog's error goes with the change that answers it, and showing it moves nothing", async () => {
  const { page } = front;
  await page.dblclick(cell(1, 1));
  const dialog = page.locator("form.modal");
  const kind = dialog.locator(`[data-trigger='press'] .action-adder button[data-kind='${pluginId}:raw']`);
  await waitFor("the plugin's actions", async () => (await kind.count()) === 1);
  await addAction(dialog.locator("[data-trigger='press']"), `${pluginId}:raw`);
  const settings = dialog.locator("textarea[aria-label='Settings (JSON)']");
  const save = dialog.locator("button[data-role='ok']");
  const before = await save.boundingBox();
  await settings.fill('{"volume": ');
  await save.click();
  await dialog.locator(".modal-error", { hasText: "Some settings are not valid" }).waitFor();
  assert.deepEqual(await save.boundingBox(), before);
  await settings.fill('{"volume": 3}');
  assert.deepEqual([await dialog.locator(".modal-error").textContent(), await dialog.locator(".action .field-error").textContent()], ["", ""]);
  assert.equal(program.called("set_item").length, 0);
});

const board = (id, position) => ({ id, uuid: `b-${id}`, name: `Board ${id}`, icon: null, page: position === null ? null : { boardId: id, position }, autoReturn: false });

test("the board dialog says before a board is made that the pager is full", async () => {
  const { page } = front;
  for (const pinned of [8, 9]) {
    const full = pinned >= 9;
    const boards = [...Array.from({ length: pinned }, (_, i) => board(10 + i, i)), board(30, null)];
    program.commands.get_boards = () => boards;
    program.commands.create_board = () => 40;
    await page.reload();
    await page.locator(`.board[data-board-id='30']`).waitFor();
    const pin = page.locator(".board[data-board-id='30'] .board-tools button:text-is('Pin')");
    assert.equal(await pin.isDisabled(), full);
    if (full) assert.equal(await pin.getAttribute("title"), "The pager holds up to 9 boards: unpin one to pin this one.");

    await page.click("button[data-action='new-board']");
    const dialog = page.locator("form.modal[aria-label='New board']");
    const pinnedBox = dialog.locator("input[name='pinned']");
    assert.deepEqual([await pinnedBox.isDisabled(), await pinnedBox.isChecked()], [full, !full]);
    assert.deepEqual(await dialog.locator(".pager-full").allTextContents(),
      full ? ["The pager holds up to 9 boards; this one will not be pinned."] : []);
    await dialog.locator("input[name='name']").fill("Extra");
    await dialog.locator("button[data-role='ok']").click();
    await dialog.waitFor({ state: "detached" });
    const created = program.called("create_board").at(-1).args.board;
    assert.equal(created.pinned, !full);
  }
});
