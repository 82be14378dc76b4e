// The built front-end against scripted commands: where the focus goes when a dialog closes, how long
// messages stay and where they stand beside a dialog, field errors that go once the value is right,
// and the board dialog that knows the pager is full.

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

test("a dialog without fields takes the keys: Enter presses nothing under it, Escape closes it", async () => {
  const { page } = front;
  const remove = page.locator(".board[data-board-id='10'] .board-tools button:text-is('Delete')");
  await remove.click();
  const question = page.locator("form.modal[aria-label='Delete board']");
  await question.waitFor();
  await page.keyboard.press("Enter");
  await page.keyboard.press("Escape");
  await question.waitFor({ state: "detached" });
  assert.equal(await page.locator("form.modal").count(), 0);
  assert.equal(program.called("delete_board").length, 0);
  assert.ok(await remove.evaluate((control) => control === document.activeElement));
});

test("a note goes on its own after a few seconds, a failure stays until it is dismissed", async () => {
  const { page } = front;
  // The usage notice, shown once: read or not, it goes as every note goes.
  program.commands.get_analytics_notice_shown = () => false;
  program.commands.mark_analytics_notice_shown = () => null;
  await page.clock.install();
  await page.reload();
  const note = page.locator(".messages .message.info", { hasText: "counts how it is used" });
  await note.waitFor();
  const words = 'The item "Mute" sets the variable "Live", which does not exist any more.';
  program.emit("action:step-failed", { error: "Variable not found: Live", message: words });
  const failure = page.locator(".messages .message.error", { hasText: words });
  await failure.waitFor();
  await page.clock.runFor(15000);
  await note.waitFor({ state: "detached" });
  assert.equal(await failure.count(), 1);
});

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test("messages stand clear of a dialog, beside it or above it, whatever the window's size", async () => {
  const { page } = front;
  const warning = (text) => program.emit("action:step-warning", { error: text, message: text });
  for (const [width, height] of [[1600, 900], [1280, 800], [1024, 700], [640, 480]]) {
    await page.setViewportSize({ width, height });
    warning(`A step left its variable unchanged, before ${width}`);
    await page.dblclick(cell(1, 1));
    const dialog = page.locator("form.modal");
    // A form grown past the window's height: the dialog takes as much of it as it may.
    for (let i = 0; i < 3; i++) await addAction(dialog.locator("[data-trigger='press']"), "system:if-else");
    warning(`A step left its variable unchanged (set-variable) on the item "On air": its value "${width}" is text, which does not fit a variable of yes/no`);
    warning(`The newest, at ${width}`);
    const newest = page.locator(".messages .message.warning", { hasText: `The newest, at ${width}` });
    await newest.waitFor();
    const stack = await page.locator(".messages").boundingBox();
    const box = await dialog.boundingBox();
    assert.ok(!overlap(stack, box), JSON.stringify({ width, height, stack, box }));
    // The newest is in sight in the stack, which scrolls what does not fit.
    const last = await newest.boundingBox();
    assert.ok(last.y >= stack.y - 1 && last.y < stack.y + stack.height, JSON.stringify({ width, height, stack, last }));
    await dialog.locator("button[data-role='cancel']").click();
    await dialog.waitFor({ state: "detached" });
    const dismiss = page.locator(".messages .message button.dismiss");
    while ((await dismiss.count()) > 0) await dismiss.first().click();
  }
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
