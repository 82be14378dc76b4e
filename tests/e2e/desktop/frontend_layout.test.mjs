// The built front-end against scripted commands: drop-downs low in the item editor, the focus beside
// Save and Cancel, and small layout faults of the screens.

import assert from "node:assert/strict";
import { test } from "node:test";

import { waitFor } from "./harness.mjs";
import { cell, front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

const manyVariables = () => Array.from({ length: 40 }, (_, i) => {
  const n = String(i + 1).padStart(2, "0");
  return { uuid: `v-${n}`, name: `Var ${n}`, type: "number", persistent: false, value: 0 };
});

// Opens a new item's editor at 1024×700 with a set-variable reading a value source after four
// if/else actions, scrolled so that its source's drop-down stands just above Save and Cancel.
async function lowSourcePicker(page) {
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.dblclick(cell(1, 1));
  await page.locator("form.modal [data-trigger='press'] > button[data-role='add-action']").waitFor();
  await page.evaluate(() => {
    const list = document.querySelector("form.modal [data-trigger='press']");
    for (const kind of ["if-else", "if-else", "if-else", "if-else", "set-variable"]) {
      const toggle = list.querySelector(":scope > button[data-role='add-action']");
      if (toggle.getAttribute("aria-expanded") !== "true") toggle.click();
      list.querySelector(`:scope > .action-adder button[data-kind='system:${kind}']`).click();
    }
  });
  const action = page.locator("form.modal li.action[data-kind='set-variable']");
  await action.locator("select[aria-label='Kind']").selectOption("source");
  const picker = action.locator("select[data-role='source']");
  await picker.locator("option[value='other']").waitFor({ state: "attached" });
  await picker.evaluate((select) => {
    const dialog = select.closest("form.modal");
    const bar = dialog.querySelector(".modal-actions").getBoundingClientRect();
    dialog.scrollTop += select.getBoundingClientRect().bottom - (bar.top - 4);
  });
  return picker;
}

// The page's list of a drop-down, as the user sees it.
const shownList = (page) => page.evaluate(() => {
  const list = document.querySelector("[role='listbox']");
  if (!list) return null;
  const box = list.getBoundingClientRect();
  return { top: box.top, bottom: box.bottom, left: box.left, right: box.right, scrolls: list.scrollHeight > list.clientHeight,
    entries: [...list.querySelectorAll("[role='option']")].map((o) => o.textContent) };
});

test("a drop-down low in the item editor opens the page's own list inside the window, picked with the mouse or the keys", async () => {
  const { page } = front;
  program.commands.get_variables = manyVariables;
  const savedSource = async () => {
    await page.locator("form.modal button[data-role='ok']").click();
    await waitFor("the item to be saved", () => program.called("set_item").length > 0);
    // The save ends with the dialog closed: counted before then, it may still be there.
    await page.locator("form.modal").waitFor({ state: "detached" });
    const actions = program.called("set_item").at(-1).args.item.triggers.find((t) => t.type === "press").actions;
    return JSON.parse(actions.at(-1).settings).value.value;
  };
  const cases = [
    ["a click, then a click on the last entry after a turn of the wheel", "click", async (picker) => {
      const list = page.locator("[role='listbox']");
      const box = await list.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 5000);
      await waitFor("the list to scroll to its end", () => list.evaluate((l) => l.scrollTop > 0 && l.scrollTop + l.clientHeight >= l.scrollHeight - 1));
      const last = list.locator("[role='option']").last();
      const inside = await last.evaluate((entry) => {
        const e = entry.getBoundingClientRect();
        const l = entry.parentElement.getBoundingClientRect();
        return e.top >= l.top && e.bottom <= l.bottom && e.bottom <= innerHeight;
      });
      assert.ok(inside, "the last entry is in sight inside the list");
      await last.click();
      // The editor follows the pick: a source typed in gets its two fields.
      await page.locator("form.modal input[aria-label='Source group']").waitFor();
      assert.equal(await picker.inputValue(), "other");
    }],
    ["Enter opens it, ArrowDown and Enter pick the first variable", "Enter", async () => {
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      assert.deepEqual(await savedSource(), { group: "variables", key: "v-01", args: null, action: null });
    }],
    ["a typed letter moves to the first entry it begins", "Alt+ArrowDown", async () => {
      await page.keyboard.press("a");
      await page.keyboard.press(" ");
      // A source with an argument gets its field.
      await page.locator("form.modal label[data-arg='app'] input").waitFor();
    }],
    ["Escape closes the list alone", "F4", async (picker) => {
      await page.keyboard.press("End");
      await page.keyboard.press("Escape");
      await waitFor("the list to close", async () => (await shownList(page)) === null);
      assert.equal(await page.locator("form.modal").count(), 1);
      assert.equal(await picker.inputValue(), "");
      assert.equal(await picker.evaluate((select) => document.activeElement === select), true);
    }],
    ["a scroll of the dialog closes it, the value left as it was", " ", async (picker) => {
      await page.keyboard.press("ArrowDown");
      await picker.evaluate((select) => { select.closest("form.modal").scrollTop -= 100; });
      await waitFor("the list to close", async () => (await shownList(page)) === null);
      assert.equal(await picker.inputValue(), "");
    }],
  ];
  for (const [name, opening, then] of cases) {
    const picker = await lowSourcePicker(page);
    const control = await picker.boundingBox();
    if (opening === "click") await picker.click();    else {
      await picker.focus();
      await page.keyboard.press(opening);
    }
    await waitFor(`${name}: the list`, async () => (await shownList(page)) !== null);
    const list = await shownList(page);
    // Above the control, the room below being short, inside the window, scrolling inside, every
    // option of the drop-down an entry of it (its groups' labels are not).
    assert.ok(list.top >= 0 && list.left >= 0 && list.right <= 1024 && list.bottom <= control.y + 1, `${name}: ${JSON.stringify(list)}`);
    assert.ok(list.scrolls, name);
    assert.deepEqual(list.entries, await picker.evaluate((select) => [...select.options].map((o) => o.label)), name);
    await then(picker);
    await waitFor(`${name}: the list to close`, async () => (await shownList(page)) === null);
    if (await page.locator("form.modal").count()) {
      await page.locator("form.modal button[data-role='cancel']").click();
      await page.locator("form.modal").waitFor({ state: "detached" });
    }
  }
});

test("a control the focus moves to comes out above Save and Cancel, not under them", async () => {
  const { page } = front;
  await lowSourcePicker(page);
  const covered = async () => page.evaluate(() => {
    const control = document.activeElement;
    const box = control.getBoundingClientRect();
    return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) !== control;
  });
  // The control after the source's drop-down, put right under the bar.
  const picker = page.locator("form.modal li.action[data-kind='set-variable'] select[data-role='source']");
  await picker.focus();
  await page.keyboard.press("Tab");
  const next = await page.evaluate(() => {
    const control = document.activeElement;
    const dialog = control.closest("form.modal");
    const bar = dialog.querySelector(".modal-actions").getBoundingClientRect();
    dialog.scrollTop += control.getBoundingClientRect().top - (bar.top + 2);
    return control.outerHTML;
  });
  assert.equal(await covered(), true, next);
  await picker.evaluate((select) => select.focus({ preventScroll: true }));
  await page.keyboard.press("Tab");
  assert.equal(await covered(), false, next);
});

test("small layout faults: an empty Variables table, the Settings check boxes and update answer, a board's tools, notices in a small window", async () => {
  const { page } = front;
  await page.setViewportSize({ width: 1280, height: 800 });
  program.commands.get_variables = () => [];
  await page.click("nav button[data-screen='variables']");
  await page.locator("table.variables tr.empty td:text-matches('^No variable yet')").waitFor();

  program.commands["plugin:updater|check"] = () => null;
  await page.click("nav button[data-screen='settings']");
  const tray = page.locator("input[name='tray']");
  await tray.waitFor();
  const [box, label] = [await tray.boundingBox(), await page.locator(".field:has(input[name='tray']) > span").boundingBox()];
  assert.ok(Math.abs(box.x - label.x) <= 1 && box.width < 30, JSON.stringify({ box, label }));
  await page.click("button[data-action='check-updates']");
  const answer = page.locator(".update-status:text-is('This is the newest version.')");
  await answer.waitFor();
  const check = await page.locator("button[data-action='check-updates']").boundingBox();
  assert.ok((await answer.boundingBox()).x >= check.x + check.width + 4);

  // A page among pages, with every tool shown: the tools keep together beside or under the name.
  program.commands.get_boards = () => [
    { id: 10, uuid: "b-10", name: "Home", icon: null, page: { boardId: 10, position: 0 }, autoReturn: false },
    { id: 11, uuid: "b-11", name: "A board with a long name that fills the row", icon: null, page: { boardId: 11, position: 1 }, autoReturn: false },
    { id: 12, uuid: "b-12", name: "Last", icon: null, page: { boardId: 12, position: 2 }, autoReturn: false },
  ];
  await page.click("nav button[data-screen='deck']");
  const tools = page.locator(".board[data-board-id='11'] .board-tools button");
  await tools.first().waitFor();
  const tops = new Set();
  for (let i = 0; i < await tools.count(); i++) tops.add(Math.round((await tools.nth(i).boundingBox()).y));
  assert.equal(tops.size, 1, [...tops].join());

  await page.setViewportSize({ width: 640, height: 480 });
  for (let i = 0; i < 5; i++) program.emit("action:step-failed", { action: "system.delay", error: `Failure number ${i} of a run that went wrong` });
  await page.locator(".messages .message.error").nth(4).waitFor();
  const stack = await page.locator(".messages").boundingBox();
  assert.ok(stack.height <= 480 * 0.3 + 1 && stack.width <= 640, JSON.stringify(stack));
});

test("the Packages screen says none is installed under an empty heading", async () => {
  const { page } = front;
  program.commands.get_plugins = () => [];
  program.commands.get_plugin_errors = () => [];
  program.commands.get_iconsets = () => [];
  await page.click("nav button[data-screen='packages']");
  await page.locator(".installed h3:text-is('Iconsets') + p:text-is('None installed.')").waitFor();
  assert.equal(await page.locator(".installed h3:text-is('Plugins') + p:text-is('None installed.')").count(), 1);
});
