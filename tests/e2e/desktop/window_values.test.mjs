// The window as a person uses it on the real program: a value that does not fit its variable, a sound
// stored by an older version, and the item editor and the grid at rest.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import fs from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { silence } from "./files.mjs";
import { addAction, createBoard, invoke, waitFor } from "./harness.mjs";
import {
  gridCell, importElsewhere, openWindow, pressThenMissing, program, saveSoundItem, soundErrors, start,
  windowUseTests, windowWithBoard
} from "./window_use.mjs";

windowUseTests();

test("a value that does not fit its variable is shown as a warning, and an import elsewhere names the variable it lacks", async () => {
  await start();
  const { page, boardId } = await windowWithBoard("Studio");
  const live = await invoke(page, "create_variable", { variable: { name: "Live", type: "boolean", persistent: false } });
  const title = { type: "source", value: { group: "item", key: "title", args: null, action: null } };
  await invoke(page, "set_item", { item: {
    id: null, boardId, row: 0, col: 0, events: [],
    states: [{ id: null, uuid: randomUUID(), name: null, icon: null, color: null,
      title: { font: null, value: "On air", align: null, color: null, size: null } }],
    triggers: [{ id: null, type: "press", actions: [{
      id: null, uuid: randomUUID(), type: "set-variable", group: "system", enabled: true, children: {},
      settings: JSON.stringify({ variableUuid: live.uuid, value: title }),
    }] }],
  } });
  const item = await invoke(page, "get_item_by_position", { boardId, row: 0, col: 0 });
  await invoke(page, "trigger_actions", { type: "press", itemId: item.id });
  const warning = page.locator(".messages .message.warning", { hasText: 'A step left its variable unchanged (set-variable) on the item "On air"' });
  await warning.waitFor();
  assert.match(await warning.textContent(), /setting the variable "Live": its value "On air" is text, which does not fit a variable of yes\/no/);
  assert.equal(await page.locator(".messages .message.error").count(), 0);
  assert.equal((await invoke(page, "get_variables")).find((v) => v.uuid === live.uuid).value, false);

  await importElsewhere(page, "studio.zip", (otherPage, imported) => {
    assert.deepEqual(imported.missingVariableUuids, [live.uuid]);
    assert.equal(imported.itemsMissingVariables.length, 1);
    assert.deepEqual({ ...imported.itemsMissingVariables[0], itemId: 0 }, { itemId: 0, boardName: "Studio", row: 0, col: 0, title: "On air" });
  });
});

test("a sound that an older version stored by its /files/ reference plays from the files folder", async () => {
  await start();
  const { page, boardId } = await windowWithBoard("Old sounds");
  const files = path.join(program.data, "files");
  await fs.mkdir(files, { recursive: true });
  await fs.writeFile(path.join(files, "old.wav"), silence());
  await saveSoundItem(page, boardId, 0, "/files/old.wav");
  // The reference is found in the files folder, and one whose file is missing is told by its path there.
  const errors = await pressThenMissing(page, boardId, 0, "/files/missing.wav", path.join(files, "missing.wav"));
  assert.equal(errors.length, 1, errors.join("\n"));
  // A reference that leaves the folder is not taken for one in it.
  await saveSoundItem(page, boardId, 2, "/files/../db.sqlite");
  const escape = await invoke(page, "get_item_by_position", { boardId, row: 0, col: 2 });
  await invoke(page, "trigger_actions", { type: "press", itemId: escape.id });
  await soundErrors(page).filter({ hasText: "'/files/../db.sqlite'" }).waitFor();
});

test("the item editor keeps Save in view and reads conditions in words; empty and filled cells differ at rest", async () => {
  await start();
  const { page } = await openWindow();
  await page.setViewportSize({ width: 1100, height: 600 });
  await createBoard(page, "Edit");

  await page.dblclick(gridCell(0, 0));
  const editor = page.locator("form.modal");
  await addAction(editor.locator("[data-trigger='press']"), "system:if-else");
  await editor.locator("button:text-is('Add comparison')").click();
  const operators = await editor.locator("select[aria-label='Comparison'] option").allTextContents();
  assert.deepEqual(operators, ["is", "is not", "is more than", "is at least", "is less than", "is at most"]);
  // However long the form, Save and Cancel stay on screen.
  for (const role of ["ok", "cancel"]) {
    const box = await editor.locator(`button[data-role='${role}']`).boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 600, `${role} at ${JSON.stringify(box)}`);
  }
  await editor.locator("fieldset.state input[name='title']").fill("Kept");
  await editor.locator("button[data-role='ok']").click();
  await page.waitForSelector(`${gridCell(0, 0)} .title:text-is('Kept')`);

  // Away from the pointer, an empty cell shows its "+" in a dashed outline; a filled one is a solid key.
  await page.mouse.move(0, 0);
  const look = await page.evaluate(([filled, empty]) => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      filledBorder: style(filled).borderTopStyle,
      emptyBorder: style(empty).borderTopStyle,
      plus: Number(style(`${empty} .add`).opacity),
    };
  }, [gridCell(0, 0), gridCell(0, 1)]);
  assert.equal(look.filledBorder, "solid");
  assert.equal(look.emptyBorder, "dashed");
  assert.ok(look.plus > 0.3, `the "+" at rest has opacity ${look.plus}`);
});

test("an item that opens a board deleted since is counted before the delete, told when pressed and marked in its editor", async () => {
  await start();
  const { page, boardId } = await windowWithBoard("Home");
  await createBoard(page, "Lights");
  const lights = (await invoke(page, "get_boards", { profileId: (await invoke(page, "get_profiles"))[0].id })).find((b) => b.name === "Lights");
  await invoke(page, "set_item", { item: {
    id: null, boardId, row: 0, col: 0, events: [],
    states: [{ id: null, uuid: randomUUID(), name: null, icon: null, color: null,
      title: { font: null, value: "Go", align: null, color: null, size: null } }],
    triggers: [{ id: null, type: "press", actions: [{
      id: null, uuid: randomUUID(), type: "open-board", group: "system", enabled: true, children: {},
      settings: JSON.stringify({ boardUuid: lights.uuid }),
    }] }],
  } });

  await page.click(`.board[data-board-id='${lights.id}'] button:text-is('Delete')`);
  const question = page.locator("form.modal[aria-label='Delete board']");
  assert.equal(await question.locator("p").textContent(),
    "Delete Lights and its items? One item elsewhere opens Lights: once it is deleted, that item's Open board action opens nothing.");
  await question.locator("button[data-role='ok']").click();
  await page.locator(`.board[data-board-id='${lights.id}']`).waitFor({ state: "detached" });

  const item = await invoke(page, "get_item_by_position", { boardId, row: 0, col: 0 });
  await invoke(page, "trigger_actions", { type: "press", itemId: item.id });
  await page.locator(".messages .message.error", { hasText: 'A step failed (open-board) on the item "Go" of board "Home": ' +
    "the board it opens was deleted, so it opened nothing: pick another board in its Open board action" }).waitFor();

  await page.click(`.board[data-board-id='${boardId}'] .board-name`);
  await page.waitForSelector(`.grid[data-board-id='${boardId}'] ${gridCell(0, 0).replace(".grid ", "")} .title:text-is('Go')`);
  await page.dblclick(gridCell(0, 0));
  const action = page.locator("form.modal li.action[data-kind='open-board']");
  await action.locator("[data-role='missing-board']:text-is('The board this action opens was deleted, so a press opens nothing: pick another board.')").waitFor();
  assert.equal(await action.locator("select[aria-label='Board']").evaluate((s) => s.selectedOptions[0]?.textContent), "Missing board");
});
