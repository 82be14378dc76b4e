// The built front-end against scripted commands: a command's failure, a hotkey action, the usage
// notice, an item saved unchanged, and a screen picked while the window loads.

import assert from "node:assert/strict";
import { test } from "node:test";

import { itemState, pluginId, title } from "./deck_commands.mjs";
import { addAction, openFrontEnd, waitFor } from "./harness.mjs";
import { browser, cell, front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

test("a command's failure shows its error text as it stands", async () => {
  const { page } = front;
  program.commands.get_boards = () => { throw new Error('Infrastructure error: database is locked "boards"'); };
  await page.click("nav button[data-screen='profiles']");
  await page.click("nav button[data-screen='deck']");
  const message = page.locator(".messages .message.error").first();
  await message.waitFor();
  assert.equal(await message.evaluate((m) => m.firstChild.textContent), 'Infrastructure error: database is locked "boards"');
});

test("a hotkey action is stored with the key and modifiers picked, and key presses can be allowed", async () => {
  const { page } = front;
  let allowed = false;
  Object.assign(program.commands, {
    get_hotkey_keyboard: () => ({ keys: [{ code: "KeyS", label: "S key", group: "letters" }], modifiers: [] }),
    get_hotkey_permission: () => allowed,
    request_hotkey_permission: () => { allowed = true; },
  });
  await page.dblclick(cell(1, 1));
  const dialog = page.locator("form.modal");
  await addAction(dialog.locator("[data-trigger='press']"), "system:hotkey");
  const key = dialog.locator("select[aria-label='Key']");
  await key.locator("option[value='KeyS']:text-is('S key')").waitFor({ state: "attached" });
  await key.selectOption("KeyS");
  await dialog.locator(".action label:has-text('ctrl') input").check();
  await dialog.locator("button:text('Allow key presses')").click();
  await dialog.locator("button:text('Allow key presses')").waitFor({ state: "detached" });
  assert.equal(program.called("request_hotkey_permission").length, 1);
  await dialog.locator("button[data-role='ok']").click();
  await waitFor("the item to be saved", () => program.called("set_item").length === 1);
  const action = program.called("set_item")[0].args.item.triggers[0].actions[0];
  assert.equal(action.type, "hotkey");
  assert.equal(action.settings, '{"mode":"tap","modifiers":["ctrl"],"key":"KeyS"}');
});

test("the usage notice is shown once", async () => {
  const { page } = front;
  assert.equal(await page.locator(".message.info:has-text('counts how it is used')").count(), 0);
  program.commands.get_analytics_notice_shown = () => false;
  program.commands.mark_analytics_notice_shown = () => { program.commands.get_analytics_notice_shown = () => true; };
  await page.reload();
  await page.locator(".message.info:has-text('counts how it is used')").waitFor();
  await waitFor("the notice to be marked", () => program.called("mark_analytics_notice_shown").length === 1);
  await page.reload();
  await page.waitForSelector(`${cell(0, 0)} .title`);
  await waitFor("the second page to ask", () => program.called("get_analytics_notice_shown").length === 3);
  assert.equal(await page.locator(".message.info:has-text('counts how it is used')").count(), 0);
  assert.equal(program.called("mark_analytics_notice_shown").length, 1);
});

test("the usage notice waits while usage counting is off", async () => {
  const { page } = front;
  let counting = false;
  program.commands.get_settings = () => ({ server: { port: 8723, connectionPolicy: "AskFirst" }, tray: { enabled: false }, analytics: { enabled: counting } });
  program.commands.get_analytics_notice_shown = () => false;
  program.commands.mark_analytics_notice_shown = () => { program.commands.get_analytics_notice_shown = () => true; };
  const notice = page.locator(".message:has-text('counts how it is used')");
  const asked = program.called("get_settings").length;
  await page.reload();
  await page.waitForSelector(`${cell(0, 0)} .title`);
  await waitFor("the page to read the setting", () => program.called("get_settings").length > asked);
  // Told nothing, the user is still told once counting is on.
  counting = true;
  await page.reload();
  await notice.waitFor();
  await waitFor("the notice to be marked", () => program.called("mark_analytics_notice_shown").length === 1);
});

test("saving an item unchanged sends back exactly what was read", async () => {
  const { page } = front;
  const action = (id, type, settings, children = {}, group = "system") =>
    ({ id, uuid: `a-${id}`, type, group, position: 0, settings, enabled: id !== 3, children });
  const stored = {
    id: 100, boardId: 10, row: 0, col: 0,
    states: [
      { id: 1, uuid: "s-1", name: "On", title: { value: "Mic", align: "top", font: "Inter", color: "#ffffff", size: 14 },
        icon: { id: 4, path: "/files/mic.png", version: 3, color: null, scale: 80, mode: "original" }, color: { value: "#202020" } },
      { id: 2, uuid: "s-2", name: null, title: null, icon: null, color: null },
    ],
    triggers: [{ id: 5, type: "press", actions: [
      action(1, "if-else", '{"condition":{"type":"predicate","source":{"group":"system","key":"isPlaying"},"op":"eq","operand":{"type":"bool","value":true}}}',
        { then: [action(2, "delay", '{"ms":1500}')], else: [action(3, "open-board", '{"boardUuid":"b-10"}')] }),
      action(4, "call-routine", '{"routineUuid":"r-1"}'),
      action(6, "scene", '{"name":"Intro"}', {}, pluginId),
      action(7, "change-state", '{"value":"s-2"}'),
    ] }],
    events: [{ id: 9, name: "Follow", eventGroupId: 2, enabled: true, settings: null, actions: [],
      subscriptions: [{ id: 11, group: pluginId, type: "changed", settings: '{"type":"and","conditions":[]}' }] }],
  };
  program.commands.get_item_by_position = ({ row, col }) => (row === 0 && col === 0 ? stored : null);
  program.commands.get_routines = () => [{ id: 1, uuid: "r-1", name: "Intro", params: [{ id: 1, key: "who", name: "Who", type: "string", position: 0 }] }];
  await page.dblclick(`${cell(0, 0)} .face`);
  const dialog = page.locator("form.modal");
  await dialog.locator("[data-kind='call-routine'] .args .field").waitFor();
  await dialog.locator("button[data-role='ok']").click();
  await waitFor("the item to be saved", () => program.called("set_item").length === 1);
  const strip = ({ position, ...rest }) => ({ ...rest, children: Object.fromEntries(Object.entries(rest.children).map(([k, v]) => [k, v.map(strip)])) });
  assert.deepEqual(program.called("set_item")[0].args.item, {
    id: 100, boardId: 10, row: 0, col: 0,
    states: [
      { id: 1, uuid: "s-1", name: "On", title: { font: "Inter", value: "Mic", align: "top", color: "#ffffff", size: 14 },
        icon: { id: 4, path: "/files/mic.png", version: 3, color: null, scale: 80, mode: "original" }, color: { value: "#202020" } },
      // A state without a title gets an empty one to edit; its members are all null.
      { id: 2, uuid: "s-2", name: null, title: { font: null, value: null, align: null, color: null, size: null }, icon: null, color: null },
    ],
    triggers: [{ id: 5, type: "press", actions: stored.triggers[0].actions.map(strip) }],
    events: [{ id: 9, name: "Follow", settings: null, actions: [], subscriptions: [{ id: 11, group: pluginId, type: "changed", settings: '{"type":"and","conditions":[]}' }] }],
  });
});

test("a screen picked while the window is still loading stays shown once loading ends", async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const answer = program.commands.get_client_state;
  program.commands.get_client_state = async () => { await held; return answer(); };
  // The window is revealed before its first screen is filled in; the screen's size is told once the
  // first screen is on the page, which is when the loading has ended.
  const told = program.called("report_screen").length;
  const second = await openFrontEnd({ url: program.url, allowedOrigins: [program.mainOrigin], browser });
  try {
    const { page } = second;
    const settings = "nav button[data-screen='settings']";
    await waitFor("the window to ask for its selection", () => program.called("get_client_state").length >= 2);
    // The user clicks Settings while the window still waits for its selection, if it can be clicked yet.
    const early = await page.evaluate((selector) => {
      const link = document.querySelector(selector);
      link?.click();
      return link !== null;
    }, settings);
    release();
    if (!early) await page.click(settings);
    await page.waitForSelector("section.screen-settings");
    await waitFor("the loading to end", () => program.called("report_screen").length > told);
    assert.equal(await page.locator("section.screen-deck").count(), 0);
    assert.equal(await page.locator("section.screen-settings").count(), 1);
    assert.deepEqual(second.problems, []);
  } finally {
    release();
    await second.close();
  }
});
