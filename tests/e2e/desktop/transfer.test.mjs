// A profile exported through the window to the file the save dialog names, and imported again from
// the file the open dialog names, on the real program; on another computer, an item whose actions use a
// variable that computer lacks works once the import's advice on it is followed.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import fs from "node:fs/promises";
import path from "node:path";
import { after, test } from "node:test";

import { createBoard, invoke, launchBrowser, openFrontEnd, startProgram, waitFor } from "./harness.mjs";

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
  // The note says where the file went.
  await page.locator(".messages .message.info .message-text", { hasText: `was exported to ${archive}.` }).waitFor();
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

// The item at (0, 0) of `boardId`, titled "Lights": its press turns the yes/no variable `variableUuid`
// over (if it is yes, it becomes no; else it becomes yes).
const saveToggle = (page, boardId, variableUuid) => {
  const action = (type, settings, children = {}) =>
    ({ id: null, uuid: randomUUID(), type, group: "system", enabled: true, settings: JSON.stringify(settings), children });
  const set = (value) => action("set-variable", { variableUuid, value });
  const isOn = { type: "predicate", source: { group: "variables", key: variableUuid, args: null, action: null }, op: "eq",
    operand: { type: "bool", value: true } };
  return invoke(page, "set_item", { item: {
    id: null, boardId, row: 0, col: 0, events: [],
    states: [{ id: null, uuid: randomUUID(), name: null, icon: null, color: null,
      title: { font: null, value: "Lights", align: null, color: null, size: null } }],
    triggers: [{ id: null, type: "press", actions: [action("if-else", { condition: isOn }, { then: [set(false)], else: [set(true)] })] }],
  } });
};

test("an item whose toggle uses a variable the importing computer lacks works once the import's advice is followed", async () => {
  const pages = [];
  const others = [];
  const browser = await launchBrowser();
  const openPage = async (url, initScript = null) => {
    const opened = await openFrontEnd({ url, browser, initScript });
    pages.push(opened);
    return opened.page;
  };
  try {
    // Made and exported where the variable `lights` exists; pressed there, the toggle turns it on and off.
    const source = await startProgram();
    others.push(source);
    const here = await openPage(source.launchUrl);
    await here.waitForSelector("button[data-action='new-board']");
    const lights = await invoke(here, "create_variable", { variable: { name: "lights", type: "boolean", persistent: false } });
    const [profile] = await invoke(here, "get_profiles");
    const [board] = await invoke(here, "get_boards", { profileId: profile.id });
    await saveToggle(here, board.id, lights.uuid);
    const item = await invoke(here, "get_item_by_position", { boardId: board.id, row: 0, col: 0 });
    const valueHere = async () => (await invoke(here, "get_variables")).find((v) => v.uuid === lights.uuid).value;
    for (const expected of [true, false]) {
      await invoke(here, "trigger_actions", { type: "press", itemId: item.id });
      await waitFor(`lights to be ${expected} where it was made`, async () => (await valueHere()) === expected);
    }
    const archive = path.join(source.root, "lights.korvelprofile");
    await invoke(here, "export_profile", { profileId: profile.id, path: archive });

    // Imported from the Transfer screen on a computer of an empty data folder.
    const target = await startProgram({ deviceApp: true });
    others.push(target);
    const page = await openPage(target.launchUrl);
    await page.waitForSelector("button[data-action='new-board']");
    await target.answerDialog(archive);
    await page.click("nav button[data-screen='transfer']");
    await page.click("button[data-action='import']");
    const report = page.locator(".import-report .missing-variables");
    assert.equal(await report.locator("p").textContent(),
      `One item of ${profile.name} (2 of 2) uses a variable that this computer does not have. The archive knows it only by its id, ` +
      "not by its name or type, so a variable made here is another one, whatever its name: open the item and, wherever its " +
      "actions show “Missing variable”, pick one of this computer's variables (make one under Variables first if none fits). " +
      "The actions use it as a Yes / no variable, so pick or make one of type Yes / no: a variable's type cannot be changed once it is made.");
    assert.deepEqual(await report.locator(".missing-variable-item").allTextContents(), ["“Lights” (row 1, column 1)"]);
    assert.deepEqual(await report.locator(".missing-variable").allTextContents(), [lights.uuid]);

    // "Make one under Variables": a yes/no variable of the same name, which gets an id of its own.
    await page.click("nav button[data-screen='variables']");
    await page.click("button[data-action='new-variable']");
    const form = page.locator("form.modal");
    await form.locator("input[aria-label='Name']").fill("lights");
    await form.locator("select[aria-label='Type']").selectOption({ label: "Yes / no" });
    await form.locator("button[data-role='ok']").click();
    await page.locator("table.variables tr:has(td:text-is('lights'))").waitFor();
    const made = (await invoke(page, "get_variables")).find((v) => v.name === "lights");
    assert.notEqual(made.uuid, lights.uuid);

    // "Open the item": the imported profile, shown since the import, has that one board.
    await page.click("nav button[data-screen='deck']");
    await page.dblclick(".grid .cell[data-row='0'][data-col='0']");
    const editor = page.locator("form.modal");
    // "Wherever its actions show “Missing variable”, pick one": the If / else's comparison and the two
    // Set variable actions in its branches.
    const missing = () => editor.evaluate((form) => [...form.querySelectorAll("select")]
      .filter((s) => s.selectedOptions[0]?.textContent.startsWith("Missing variable")).length);
    await waitFor("the editor to show the missing variable", async () => (await missing()) === 3);
    assert.equal(await editor.locator(`select option:text-is('Missing variable (${lights.uuid})')`).count(), 3);
    for (let left = 3; left > 0; --left) {
      await editor.evaluate((form) => {
        for (const s of form.querySelectorAll("select")) s.removeAttribute("data-missing");
        [...form.querySelectorAll("select")].find((s) => s.selectedOptions[0]?.textContent.startsWith("Missing variable"))
          .setAttribute("data-missing", "");
      });
      await editor.locator("select[data-missing]").selectOption({ label: "lights" });
      await waitFor("the pick to be taken", async () => (await missing()) === left - 1);
    }
    await editor.locator("button[data-role='ok']").click();
    await page.waitForSelector("form.modal", { state: "detached" });

    // Pressed on a device, the toggle turns the new variable on, then off: both branches are taken.
    await page.click("nav button[data-screen='variables']");
    await page.waitForSelector("table.variables tr:has(td:text-is('lights')) td.value:text-is('no')");
    const device = await openPage(target.deviceUrl, `localStorage.setItem("korvel.clientName", "Hall panel");`);
    const cell = device.locator("#board [data-cell='0,0']");
    await cell.locator(".title:text-is('Lights')").waitFor();
    for (const shown of ["yes", "no"]) {
      await cell.click();
      await page.waitForSelector(`table.variables tr:has(td:text-is('lights')) td.value:text-is('${shown}')`);
    }
    assert.equal(await page.locator(".messages .message.error").count(), 0,
      (await page.locator(".messages .message.error").allTextContents()).join("\n"));
    assert.doesNotMatch(target.output(), /Variable not found/);
  } finally {
    const problems = pages.flatMap((p) => p.problems);
    for (const p of pages) await p.close();
    await browser.close();
    for (const p of others.reverse()) await p.stop();
    assert.deepEqual(problems, []);
  }
});
