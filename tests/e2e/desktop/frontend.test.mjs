// The built front-end against scripted commands: what it sends for each thing the user does, and
// how it shows what the program answers and announces: the first screen, the grid and its events,
// items as the editor saves them, and a plugin's settings and editor page. The other frontend_*
// files go on with the same set-up, each a handful of tests, so that they run side by side.

import assert from "node:assert/strict";
import { test } from "node:test";

import { itemState, pluginId, title } from "./deck_commands.mjs";
import { addAction, waitFor } from "./harness.mjs";
import { cell, front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

const uuidV4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Opens the editor of a new item and adds the fixture plugin's action to its press trigger.
async function newItemWithPluginAction(page, action) {
  await page.dblclick(cell(1, 1));
  const dialog = page.locator("form.modal");
  const kind = dialog.locator(`[data-trigger='press'] .action-adder button[data-kind='${pluginId}:${action}']`);
  await waitFor("the plugin's actions", async () => (await kind.count()) === 1);
  await addAction(dialog.locator("[data-trigger='press']"), `${pluginId}:${action}`);
  return dialog;
}

test("a server that did not start is shown on the first screen", async () => {
  const { page } = front;
  program.commands.get_server_start_error = () => "could not bind server to port 8723: Address already in use";
  await page.reload();
  const alert = page.locator(".messages .message.error");
  await alert.waitFor();
  assert.equal(await alert.evaluate((line) => line.firstChild.textContent),
    "The server did not start: could not bind server to port 8723: Address already in use");
  assert.equal(await page.locator(".screen-deck").count(), 1);
});

test("the grid shows the board's items and events patch single cells", async () => {
  const { page } = front;
  assert.equal(await page.locator(".cell").count(), 6);
  assert.equal(await page.textContent(`${cell(0, 1)} .title`), "Cam");
  await waitFor("the window to be revealed", () => program.called("reveal_main_window").length === 1);

  program.emit("item-state-updates", [itemState(101, 0, 1, "Cam off")]);
  await page.waitForSelector(`${cell(0, 1)} .title:text-is("Cam off")`);
  program.emit("item-state-updates", [{ id: 0, boardId: 10, row: 0, col: 0, state: { id: 0, title: null, icon: null, color: null } }]);
  await page.waitForSelector(`${cell(0, 0)}:not(.filled)`);
  // An update of another board leaves this one alone.
  program.emit("item-state-updates", [{ ...itemState(500, 1, 1, "Elsewhere"), boardId: 11 }]);
  program.emit("item-state-updates", [itemState(102, 1, 2, "New")]);
  await page.waitForSelector(`${cell(1, 2)} .title:text-is("New")`);
  assert.equal(await page.locator(`${cell(1, 1)} .title`).count(), 0);
  // Text from the program is text, never markup.
  program.emit("item-state-updates", [itemState(103, 1, 0, "<img src=x onerror=alert(1)>")]);
  await page.waitForSelector(`${cell(1, 0)} .title`);
  assert.equal(await page.textContent(`${cell(1, 0)} .title`), "<img src=x onerror=alert(1)>");
  assert.equal(await page.locator(`${cell(1, 0)} img`).count(), 0);

  await page.hover(cell(0, 1));
  await page.click(`${cell(0, 1)} button[data-action='press']`);
  await waitFor("the press", () => program.called("trigger_actions").length === 1);
  assert.deepEqual(program.called("trigger_actions")[0].args, { type: "press", itemId: 101 });
});

test("dragging moves or swaps items, and copies them with Ctrl held", async () => {
  const { page } = front;
  const drop = (from, to, ctrlKey) => page.evaluate(([from, to, ctrlKey]) => {
    const transfer = new DataTransfer();
    const source = document.querySelector(from);
    const target = document.querySelector(to);
    source.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: transfer }));
    target.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: transfer, ctrlKey }));
    target.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer, ctrlKey }));
  }, [from, to, ctrlKey]);
  await drop(cell(0, 0), cell(1, 2), false);
  await drop(cell(0, 0), cell(0, 1), false);
  await drop(cell(0, 1), cell(1, 1), true);
  await waitFor("the three drops", () => program.called("swap_items").length === 2 && program.called("copy_item").length === 1);
  assert.deepEqual(program.called("swap_items").map((c) => c.args), [
    { boardId: 10, row1: 0, col1: 0, row2: 1, col2: 2 },
    { boardId: 10, row1: 0, col1: 0, row2: 0, col2: 1 },
  ]);
  assert.deepEqual(program.called("copy_item")[0].args, { id: 101, row: 1, col: 1 });
});

test("a new item with two states and a next-state press is saved as one record", async () => {
  const { page } = front;
  await page.dblclick(cell(1, 1));
  const dialog = page.locator("form.modal");
  await dialog.locator("fieldset.state input[name='title']").fill("One");
  await dialog.locator("button[data-action='add-state']").click();
  await dialog.locator("fieldset.state[data-state='1'] input[name='title']").fill("Two");
  await addAction(dialog.locator("[data-trigger='press']"), "system:next-state");
  await dialog.locator("button[data-role='ok']").click();
  await waitFor("the item to be saved", () => program.called("set_item").length === 1);
  const { item } = program.called("set_item")[0].args;
  assert.deepEqual(Object.keys(item), ["id", "boardId", "row", "col", "states", "triggers", "events"]);
  assert.equal(item.id, null);
  assert.deepEqual([item.boardId, item.row, item.col], [10, 1, 1]);
  assert.deepEqual(item.states.map((s) => s.title.value), ["One", "Two"]);
  for (const s of item.states) {
    assert.match(s.uuid, uuidV4);
    assert.deepEqual(Object.keys(s), ["id", "uuid", "name", "title", "icon", "color"]);
    assert.deepEqual(Object.keys(s.title), ["font", "value", "align", "color", "size"]);
  }
  assert.notEqual(item.states[0].uuid, item.states[1].uuid);
  // Only the trigger that has actions is sent.
  assert.equal(item.triggers.length, 1);
  const [press] = item.triggers;
  assert.equal(press.type, "press");
  assert.equal(press.id, null);
  assert.equal(press.actions.length, 1);
  const [action] = press.actions;
  assert.deepEqual({ ...action, uuid: "u" }, { id: null, uuid: "u", type: "next-state", group: "system", settings: null, enabled: true, children: {} });
  assert.match(action.uuid, uuidV4);
  await page.waitForSelector("form.modal", { state: "detached" });
});

test("plugin settings typed as JSON are checked before the item is saved", async () => {
  const { page } = front;
  const dialog = await newItemWithPluginAction(page, "raw");
  const settings = dialog.locator("textarea[aria-label='Settings (JSON)']");
  await settings.fill('{"volume": ');
  await dialog.locator("button[data-role='ok']").click();
  await dialog.locator(".modal-error:text('Some settings are not valid')").waitFor();
  assert.equal(program.called("set_item").length, 0);
  await settings.fill('{"volume": 3}');
  await dialog.locator("button[data-role='ok']").click();
  await waitFor("the item to be saved", () => program.called("set_item").length === 1);
  const action = program.called("set_item")[0].args.item.triggers[0].actions[0];
  assert.deepEqual([action.group, action.type, action.settings], [pluginId, "raw", '{"volume": 3}']);
});

test("a plugin's editor page gets its grant in its sandboxed frame and loses it on close", async () => {
  const { page } = front;
  const dialog = await newItemWithPluginAction(page, "scene");
  // The editor can get its grant, answer and close before the test looks at its frame from here (it
  // did on a busy machine), so the page itself notes the frame's attributes as the frame is added.
  await page.evaluate(() => {
    window.editorFrameSeen = null;
    new MutationObserver((records, observer) => {
      const added = document.querySelector("iframe.plugin-editor");
      if (!added) return;
      window.editorFrameSeen = { sandbox: added.getAttribute("sandbox"), src: added.getAttribute("src") };
      observer.disconnect();
    }).observe(document.body, { childList: true, subtree: true });
  });
  await dialog.locator("button:text('Open editor')").click();
  await page.waitForFunction(() => window.editorFrameSeen !== null);
  const seen = await page.evaluate(() => window.editorFrameSeen);
  assert.equal(seen.sandbox, "allow-scripts");
  assert.equal(seen.src, `${program.mainOrigin}/plugin/${pluginId}/editor.html`);
  // The page got the grant, answered with settings and closed: the grant is revoked.
  await page.locator("iframe.plugin-editor").waitFor({ state: "detached" });
  await waitFor("the grant to be revoked", () => program.called("revoke_editor_grant").length === 1);
  assert.deepEqual(program.called("issue_editor_grant").map((c) => c.args), [{ pluginId }]);
  assert.deepEqual(program.called("revoke_editor_grant")[0].args, { sessionId: "session-1" });
  const text = await dialog.locator("textarea[aria-label='Settings (JSON)']").inputValue();
  assert.deepEqual(JSON.parse(text), { session: "session-1", token: "token-1", port: program.mainPort, before: null });
});
