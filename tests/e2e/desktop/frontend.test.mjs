// The built front-end against scripted commands: what it sends for each thing the user does, and
// how it shows what the program answers and announces. The editors' pickers, the names of profiles
// and boards, reloads, messages and the layout are in frontend_screens.test.mjs: the two files run
// side by side.

import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

import { itemState, pluginId, title } from "./deck_commands.mjs";
import { addAction, openFrontEnd, waitFor } from "./harness.mjs";
import { browser, cell, front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

const here = path.dirname(fileURLToPath(import.meta.url));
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

test("devices waiting for approval are asked one after the other, approved, named or declined from any screen", async () => {
  const { page } = front;
  const uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const clients = [];
  program.commands.get_clients = () => clients;
  program.commands.respond_to_client_connection = ({ uuid: answered, approved }) => {
    // The program stores an approved device under the name it asked with, then announces it.
    if (approved && answered === uuid) {
      clients.push({ id: 7, uuid: "6ba7b810-9dad-41d1-80b4-00c04fd430c8", name: "Chrome on Android", profileId: 1, boardId: 10, online: true, address: "192.168.1.20" });
      setTimeout(() => program.emit("client-updates", null), 0);
    }
  };
  program.commands.update_client = () => null;
  program.emit("client-connection-request", { name: "Chrome on Android", uuid, address: "192.168.1.20" });
  program.emit("client-connection-request", { name: "Phone <b>", uuid: "7c9e6679-7425-40de-944b-e07fc1f90ae7", address: "192.168.1.21" });
  const ask = page.locator("form.modal[aria-label='A device asks to connect']");
  // One at a time: the second waits until the first is answered. The name stays text; the address
  // tells two devices of one name apart. A request that names no client to be has no short id to
  // show: the request's own id is not the device's.
  await ask.locator("p:has(strong:text-is('Chrome on Android')):has(.device-address:text-is('192.168.1.20'))").waitFor();
  assert.equal(await ask.count(), 1);
  assert.equal(await ask.locator(".short-id").count(), 0);
  assert.equal(await ask.locator("button[data-role='cancel']").textContent(), "Decline");
  await ask.locator("p.hint:text-is('One more device waits to be asked.')").waitFor();
  assert.match(await ask.locator(".approval-meaning").textContent(), /^Approving lets it show this computer's boards and run their actions/);
  // Escape and a click beside the dialog leave the request waiting.
  await ask.locator("input[name='name']").press("Escape");
  await page.mouse.click(5, 5);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(await ask.count(), 1);
  assert.equal(program.called("respond_to_client_connection").length, 0);
  await ask.locator("input[name='name']").fill("Hall phone");
  await ask.locator("button[data-role='ok']").click();
  await ask.locator("p:has(strong:text-is('Phone <b>'))").waitFor();
  assert.equal(await ask.count(), 1);
  await ask.locator("button[data-role='cancel']").click();
  await waitFor("both answers and the name", () => program.called("respond_to_client_connection").length === 2 && program.called("update_client").length === 1);
  assert.deepEqual(program.called("respond_to_client_connection").map((c) => c.args), [
    { uuid, approved: true },
    { uuid: "7c9e6679-7425-40de-944b-e07fc1f90ae7", approved: false },
  ]);
  assert.deepEqual(program.called("update_client")[0].args, { values: { id: 7, name: "Hall phone" } });
  await ask.waitFor({ state: "detached" });
});

test("every address a device can open has a copy button and a code that reads as the address", async () => {
  const { page } = front;
  const require = createRequire(path.resolve(here, "../../../apps/desktop/package.json"));
  const jsQR = require("jsqr");
  program.commands.get_addresses = () => ["192.168.1.5", "10.0.0.7"];
  program.commands.get_clients = () => [];
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  // The first screen sends the user there until a device has connected.
  await page.reload();
  await page.click("button[data-action='show-devices']");
  const entries = page.locator(".address-list li.address");
  await waitFor("both addresses", async () => (await entries.count()) === 2);
  const urls = [`http://192.168.1.5:${program.mainPort}/client`, `http://10.0.0.7:${program.mainPort}/client`];
  assert.deepEqual(await entries.locator(".url").allTextContents(), urls);
  for (const [i, url] of urls.entries()) {
    const image = await entries.nth(i).locator("canvas.address-code").evaluate((canvas) => {
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      return { width: data.width, height: data.height, pixels: Array.from(data.data) };
    });
    const read = jsQR(Uint8ClampedArray.from(image.pixels), image.width, image.height);
    assert.equal(read?.data, url);
    await entries.nth(i).locator("button[data-action='copy-address']").click();
    await entries.nth(i).locator("[role='status']:text-is('Copied.')").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
  }
});

test("the Boards screen says which device follows the window, stops following there, and keeps its place as devices arrive", async () => {
  const { page } = front;
  let clients = [];
  let current = { clientId: null, profileId: 1, boardId: 10, backBoardId: null };
  program.commands.get_clients = () => clients;
  // As the program keeps its selection: following no device forgets the profile and board too, and
  // until one is picked again there is no current state to read.
  program.commands.get_client_state = () => {
    if (current.profileId === null || current.boardId === null) throw new Error("Current state unavailable: profile or board not set");
    return current;
  };
  program.commands.set_current_client_id = ({ id }) => {
    current = id === null ? { ...current, clientId: null, profileId: null, boardId: null } : { ...current, clientId: id };
    return null;
  };
  program.commands.set_current_board_id = ({ id }) => { current = { ...current, profileId: 1, boardId: id }; return null; };
  await page.reload();
  const line = page.locator(".connect-hint");
  await line.locator("button[data-action='show-devices']").waitFor();
  // Taken from the line's own top: the header above it is drawn again as the selection changes,
  // and a drop-down drawn before the page's font had come keeps the other font's height (a pixel
  // less) until then, which moves everything below it on a slow machine.
  const deckTop = () => page.locator(".deck").evaluate((deck) =>
    deck.getBoundingClientRect().top - document.querySelector(".connect-hint").getBoundingClientRect().top);
  const before = await deckTop();

  // The first device arrives and the window follows it.
  clients = [{ id: 7, uuid: "c-7", name: "Kitchen tablet", profileId: 1, boardId: 10, online: true, address: null }];
  current = { ...current, clientId: 7 };
  program.emit("client-updates", null);
  await line.locator(".followed-device:text-is('Kitchen tablet')").waitFor();
  assert.match(await line.textContent(), /follows this window: picking or making a board or profile here opens it on that device too/);
  assert.equal(await deckTop(), before);

  await line.locator("button[data-action='stop-following']").click();
  await waitFor("following to stop", () => program.called("set_current_client_id").length === 1);
  assert.deepEqual(program.called("set_current_client_id")[0].args, { id: null });
  await page.locator(".connect-hint:has-text('No device follows this window')").waitFor();
  assert.equal(await deckTop(), before);
  // The window stays on the board it showed, and the program is told to show it again.
  assert.deepEqual(current, { clientId: null, profileId: 1, boardId: 10, backBoardId: null });
  await page.locator(".grid[data-board-id='10']").waitFor();
  assert.equal(await page.locator(".messages .message.error").count(), 0);

  // The Devices screen says what following means.
  await line.locator("button[data-action='show-devices']").click();
  assert.match(await page.locator(".follow-meaning").textContent(), /A device that connects for the first time follows it as soon as it is let in; pick another device/);
});

test("the port is checked before the settings are saved", async () => {
  const { page } = front;
  await page.click("nav button[data-screen='settings']");
  const port = page.locator("input[name='port']");
  await port.fill("9000");
  await page.click(".settings-form button[type='submit']");
  await page.locator(".field-error:text('Port 9000 is in use by another program.')").waitFor();
  await port.fill("70000");
  await page.click(".settings-form button[type='submit']");
  await page.locator(".field-error:text('The port must be a whole number from 1 to 65535.')").waitFor();
  assert.equal(program.called("set_settings").length, 0);
  await port.fill("9100");
  await page.selectOption("select[name='connectionPolicy']", "BlockAll");
  await page.click(".settings-form button[type='submit']");
  await waitFor("the settings to be saved", () => program.called("set_settings").length === 1);
  assert.deepEqual(program.called("set_settings")[0].args, {
    settings: { server: { port: 9100, connectionPolicy: "BlockAll" }, tray: { enabled: false }, analytics: { enabled: true } },
  });
});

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
