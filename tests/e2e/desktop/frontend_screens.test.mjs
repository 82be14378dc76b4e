// The built front-end against scripted commands, continued from frontend.test.mjs: the editors'
// pickers (comparisons, event filters, set-variable values, drop-downs), the names of profiles and
// boards wherever they are shown, reloads, messages and the layout.

import assert from "node:assert/strict";
import { test } from "node:test";

import { deckCommands, pluginId, title } from "./deck_commands.mjs";
import { addAction, waitFor } from "./harness.mjs";
import { cell, front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

test("a comparison picks a plugin's source, its argument and the value from the plugin's options", async () => {
  const { page } = front;
  const plugins = program.commands.get_plugins();
  plugins[0].sources = [{
    key: "volume", name: "Volume", type: "number", operand: { options: "levels" },
    params: [{ key: "channel", name: "Channel", editor: "select", options: "channels" }, { key: "bus", name: "Bus", editor: "number", options: null }],
  }];
  program.commands.get_plugins = () => plugins;
  program.commands.get_variables = () => [{ uuid: "v-1", name: "Counter", type: "number", persistent: false, value: 0 }];
  program.commands.get_source_options = ({ key }) =>
    key === "channels" ? [{ value: { id: 2 }, label: "Desk" }, { value: { id: 3 }, label: "Stage" }]
      : key === "levels" ? [{ value: 0.8, label: "Loud" }, { value: { nested: true }, label: "Not a value" }] : [];

  await page.dblclick(cell(1, 1));
  const dialog = page.locator("form.modal");
  await addAction(dialog.locator("[data-trigger='press']"), "system:if-else");
  const ifElse = dialog.locator("[data-trigger='press'] li.action[data-kind='if-else']");
  await ifElse.locator("button:text-is('Add comparison')").click();
  const sourcePicker = ifElse.locator(".predicate select[data-role='source']");
  await sourcePicker.locator("option:text-is('Volume')").waitFor({ state: "attached" });
  await sourcePicker.selectOption({ label: "Volume" });
  await ifElse.locator("label[data-arg='channel'] select").selectOption({ label: "Stage" });
  await ifElse.locator("label[data-arg='bus'] input").fill("2");
  await ifElse.locator("label[data-arg='bus'] input").blur();
  const value = ifElse.locator("select[data-role='operand-option']");
  // An option whose value is no text, number or yes/no cannot be compared with, so it is not offered.
  await waitFor("the plugin's values", async () => (await value.locator("option").allTextContents()).join() === "Choose…,Loud,Other value…");
  await value.selectOption({ label: "Loud" });
  await ifElse.locator(".predicate select[aria-label='Comparison']").selectOption("gte");
  await dialog.locator("button[data-role='ok']").click();

  await waitFor("the item to be saved", () => program.called("set_item").length === 1);
  const [saved] = program.called("set_item")[0].args.item.triggers.find((t) => t.type === "press").actions;
  assert.equal(saved.settings, '{"condition":{"type":"and","conditions":[{"type":"predicate","source":{"group":"com.example.fixture",' +
    '"key":"volume","args":{"channel":{"id":3},"bus":2},"action":null},"op":"gte","operand":{"type":"number","value":0.8}}]}}');
  // The options are asked for with the arguments given so far: those of a parameter with the other
  // parameters, the values to compare with with all of them.
  const asked = program.called("get_source_options").map((c) => JSON.stringify(c.args));
  assert.ok(asked.includes(JSON.stringify({ group: pluginId, key: "channels", args: { bus: "" } })), asked.join("\n"));
  assert.ok(asked.includes(JSON.stringify({ group: pluginId, key: "levels", args: { channel: { id: 3 }, bus: 2 } })), asked.join("\n"));
});

test("an Event Filter compares a field of its event with the values the plugin lists for it", async () => {
  const { page } = front;
  const plugins = program.commands.get_plugins();
  plugins[0].events = [{ type: "changed", name: "Scene changed", fields: [{ key: "to", name: "New scene", type: "string", operand: { options: "scenes" } }] }];
  program.commands.get_plugins = () => plugins;
  program.commands.get_source_options = ({ key }) => (key === "scenes" ? [{ value: "intro", label: "Intro" }, { value: "outro", label: "Outro" }] : []);

  await page.dblclick(cell(1, 1));
  const dialog = page.locator("form.modal");
  await dialog.locator("button:text-is('Add event')").click();
  const event = dialog.locator("fieldset.item-event");
  const adder = event.locator("select[aria-label='Add a source']");
  await adder.locator("option:text-is('Scene changed')").waitFor({ state: "attached" });
  await adder.selectOption({ label: "Scene changed" });
  await event.locator(".event-filter input[aria-label='Event Filter']").check();
  await event.locator(".event-filter button:text-is('Add comparison')").click();
  const source = event.locator(".event-filter select[data-role='source']");
  await source.locator("option:text-is('Scene changed: New scene')").waitFor({ state: "attached" });
  await source.selectOption({ label: "Scene changed: New scene" });
  await event.locator(".event-filter select[data-role='operand-option']").selectOption({ label: "Outro" });
  await dialog.locator("button[data-role='ok']").click();

  await waitFor("the item to be saved", () => program.called("set_item").length === 1);
  const [saved] = program.called("set_item")[0].args.item.events;
  assert.deepEqual(saved.subscriptions, [{
    id: null, group: pluginId, type: "changed",
    settings: '{"type":"and","conditions":[{"type":"predicate","source":{"group":"com.example.fixture","key":"to","args":null,' +
      '"action":"changed"},"op":"eq","operand":{"type":"string","value":"outro"}}]}',
  }]);
});

test("a set-variable's value editor follows the chosen variable's type", async () => {
  const { page } = front;
  program.commands.get_variables = () => [
    { uuid: "v-live", name: "Live", type: "boolean", persistent: false, value: false },
    { uuid: "v-count", name: "Count", type: "number", persistent: false, value: 0 },
  ];
  // A yes/no once saved as the text "false" (as the editor used to) is read as the yes/no it says.
  const stored = {
    id: 100, boardId: 10, row: 0, col: 0, events: [],
    states: [{ id: 1, uuid: "s-1", name: null, title: title("Mic"), icon: null, color: null }],
    triggers: [{ id: 5, type: "press", actions: [{ id: 1, uuid: "a-1", type: "set-variable", group: "system", position: 0, enabled: true,
      children: {}, settings: '{"variableUuid":"v-live","value":"false"}' }] }],
  };
  program.commands.get_item_by_position = ({ row, col }) => (row === 0 && col === 0 ? stored : null);

  await page.dblclick(`${cell(0, 0)} .face`);
  const dialog = page.locator("form.modal");
  const action = dialog.locator("li.action[data-kind='set-variable']");
  const kinds = action.locator("select[aria-label='Kind']");
  await waitFor("the yes/no editor", async () => (await kinds.locator("option").allTextContents()).join() === "Yes / no,Value source");
  await action.locator("input[aria-label='Yes']").check();
  await dialog.locator("button[data-role='ok']").click();
  await waitFor("the item to be saved", () => program.called("set_item").length === 1);
  const settings = () => JSON.parse(program.called("set_item").at(-1).args.item.triggers[0].actions.at(-1).settings);
  assert.deepEqual(settings(), { variableUuid: "v-live", value: true });

  // A new action: the value is of the type of whichever variable is picked.
  await page.dblclick(cell(1, 1));
  await addAction(dialog.locator("[data-trigger='press']"), "system:set-variable");
  const variable = action.locator("select[aria-label='Variable']");
  await variable.locator("option[value='v-count']").waitFor({ state: "attached" });
  assert.deepEqual(await kinds.locator("option").allTextContents(), ["Text", "Number", "Yes / no", "Value source"]);
  await variable.selectOption("v-live");
  await action.locator("input[aria-label='Yes']").waitFor();
  // The sources that give a yes/no come first; the others are marked as what they give.
  await kinds.selectOption("source");
  const groups = action.locator("select[data-role='source'] optgroup");
  await groups.first().waitFor({ state: "attached" });
  assert.deepEqual(await groups.evaluateAll((all) => all.map((g) => g.label)),
    ["Variables", "System", "Not yes/no: a value that does not fit leaves the variable unchanged"]);
  assert.ok((await groups.last().locator("option").allTextContents()).includes("This item → Current title (gives text)"));
  await kinds.selectOption("bool");
  await variable.selectOption("v-count");
  await action.locator("input[aria-label='Number'][type='number']").fill("12");
  assert.deepEqual(await kinds.locator("option").allTextContents(), ["Number", "Value source"]);
  await dialog.locator("button[data-role='ok']").click();
  await waitFor("the second item to be saved", () => program.called("set_item").length === 2);
  assert.deepEqual(settings(), { variableUuid: "v-count", value: 12 });
});

test("the Profiles screen marks the current profile as the selection moves: a device's navigation, an import", async () => {
  const { page } = front;
  const profiles = [
    { id: 1, name: "Main", layout: { profileId: 1, rows: 2, cols: 3 }, style: null },
    { id: 2, name: "Stage", layout: { profileId: 2, rows: 2, cols: 3 }, style: null },
  ];
  let current = { clientId: 7, profileId: 1, boardId: 10, backBoardId: null };
  program.commands.get_profiles = () => profiles;
  program.commands.get_client_state = () => current;
  await page.reload();
  await page.click("nav button[data-screen='profiles']");
  const badge = (id) => page.locator(`.profile[data-profile-id='${id}'] .badge:text-is('current')`);
  await badge(1).waitFor();

  // The followed device switched profile by itself.
  current = { ...current, profileId: 2, boardId: 20 };
  program.emit("client-updates", null);
  await badge(2).waitFor();
  assert.equal(await badge(1).count(), 0);

  // An import makes its profile the current one.
  program.commands["plugin:dialog|open"] = () => "/tmp/Show.korvelprofile";
  program.commands.import_profile = () => {
    profiles.push({ id: 3, name: "Show", layout: { profileId: 3, rows: 2, cols: 3 }, style: null });
    current = { ...current, profileId: 3, boardId: 30 };
    return {
      profileId: 3, missingRoutineUuids: ["5b0d7c36-2f35-4c4e-9a0a-2b1f0e9e6a11"], missingVariableUuids: ["v-a", "v-b"],
      itemsMissingVariables: [{ itemId: 41, boardName: "Home", row: 0, col: 1, title: "Mute" }, { itemId: 42, boardName: null, row: 2, col: 0, title: null }],
    };
  };
  program.commands.get_clients = () => [{ id: 7, uuid: "c-7", name: "Kitchen tablet", profileId: 3, boardId: 30, online: true, address: null }];
  await page.click("nav button[data-screen='transfer']");
  await page.click("button[data-action='import']");
  await waitFor("the import", () => program.called("import_profile").length === 1);
  // The answer is told as every message is, the followed device that moved and the routines it lacks
  // with it; the screen keeps how many variables are missing and which items use them.
  await page.locator(".messages .message.info:has(.message-text:text-is('Show was imported. Kitchen tablet now shows Show.'))").waitFor();
  assert.deepEqual(await page.locator(".messages .message.error .missing-routine").allTextContents(), ["5b0d7c36-2f35-4c4e-9a0a-2b1f0e9e6a11"]);
  const report = page.locator(".import-report .missing-variables");
  assert.match(await report.locator("p").textContent(), /^2 items of Show use 2 variables that this computer does not have/);
  assert.deepEqual(await report.locator(".missing-variable-item").allTextContents(),
    ["“Mute” (row 1, column 2 of the board “Home”)", "The item at row 3, column 1"]);
  await page.click("nav button[data-screen='profiles']");
  await badge(3).waitFor();
  assert.equal(await page.locator(".profile .badge:text-is('current')").count(), 1);
});

test("a board without a name is called by its place in its profile in the list, over the grid and in the open-board picker", async () => {
  const { page } = front;
  // Ids as an import leaves them: nothing the user could count.
  const board = (id, name, position) => ({ id, uuid: `b-${id}`, name, icon: null, page: position === null ? null : { boardId: id, position }, autoReturn: false });
  const boards = [board(31, null, 0), board(32, "Scenes", null), board(40, null, null)];
  program.commands.get_boards = () => boards;
  program.commands.get_client_state = () => ({ clientId: null, profileId: 1, boardId: 31, backBoardId: null });
  program.commands.get_board_state = ({ boardId }) => ({ ...boards.find((b) => b.id === boardId), boardId, items: [] });
  await page.reload();
  await page.waitForSelector(".grid-panel h2:text-is('Board 1')");
  assert.deepEqual(await page.locator(".board-list .board-name").allTextContents(), ["Board 1", "Scenes", "Board 3"]);

  await page.dblclick(cell(1, 1));
  const dialog = page.locator("form.modal");
  await addAction(dialog.locator("[data-trigger='press']"), "system:open-board");
  const picker = dialog.locator("select[aria-label='Board']");
  await picker.locator("optgroup[label='Main'] option").first().waitFor({ state: "attached" });
  assert.deepEqual(await picker.locator("optgroup[label='Main'] option").allTextContents(), ["Board 1", "Scenes", "Board 3"]);
});

test("New board waits for the start-up's first profile and opens its dialog, or says that there is no profile", async () => {
  const { page } = front;
  const noSelection = { clientId: null, profileId: null, boardId: null, backBoardId: null };
  program.commands.get_boards = () => [];
  for (const made of [true, false]) {
    // The page reads the profiles before the start-up has made the first one.
    let profiles = [];
    let endStartUp;
    const startUp = new Promise((resolve) => { endStartUp = resolve; });
    program.commands.get_profiles = () => profiles;
    program.commands.get_client_state = () => (profiles.length > 0 ? { ...noSelection, profileId: 1 } : noSelection);
    program.commands.get_server_start_error = () => startUp.then(() => null);
    await page.reload();
    await page.click("button[data-action='new-board']");
    if (made) profiles = [{ id: 1, name: "Default", layout: { profileId: 1, rows: 2, cols: 3 }, style: null }];
    endStartUp();
    if (made) {
      await page.locator("form.modal input[name='name']").waitFor();
      await page.click("form.modal button[data-role='cancel']");
    } else {
      await page.locator(".messages .message.error .message-text:text-is('There is no profile to make a board in.')").waitFor();
      assert.equal(await page.locator("form.modal").count(), 0);
    }
  }
});

test("a deck that the start-up makes after the page read the profiles is shown once the start-up has finished", async () => {
  const { page } = front;
  const made = deckCommands(program.mainPort);
  let endStartUp;
  const startUp = new Promise((resolve) => { endStartUp = resolve; });
  let done = false;
  Object.assign(program.commands, {
    get_profiles: () => (done ? made.get_profiles() : []),
    // As the program answers before it has a profile to select.
    get_client_state: () => {
      if (!done) throw new Error("Current state unavailable: profile or board not set");
      return made.get_client_state();
    },
    get_server_start_error: () => startUp.then(() => null),
  });
  await page.reload();
  await page.locator(".grid-panel .empty").waitFor();
  done = true;
  endStartUp();
  await page.locator(".board.current .board-name:text-is('Home')").waitFor();
  await page.locator(".cell[data-row='0'][data-col='1'] .title:text-is('Cam')").waitFor();
  assert.equal(await page.locator("select[aria-label='Profile'] option:checked").textContent(), "Main");
  assert.equal(await page.locator(".messages .message.error").count(), 0);
});

test("profiles of one name are told apart by their place among them wherever they are shown", async () => {
  const { page } = front;
  // An archive imported twice beside the profile it came from.
  const profile = (id, name) => ({ id, name, layout: { profileId: id, rows: 2, cols: 3 }, style: null });
  program.commands.get_profiles = () => [profile(1, "Main"), profile(2, "Show"), profile(3, "Show")];
  program.commands.get_client_state = () => ({ clientId: null, profileId: 1, boardId: 10, backBoardId: null });
  await page.reload();
  await page.locator("select[aria-label='Profile'] option").first().waitFor({ state: "attached" });
  assert.deepEqual(await page.locator("select[aria-label='Profile'] option").allTextContents(), ["Main", "Show (1 of 2)", "Show (2 of 2)"]);
  await page.click("nav button[data-screen='profiles']");
  await page.locator(".profile[data-profile-id='3'] strong:text-is('Show (2 of 2)')").waitFor();
  assert.deepEqual(await page.locator(".profile strong").allTextContents(), ["Main", "Show (1 of 2)", "Show (2 of 2)"]);
});

test("a reload comes back to the screen shown, and a restart with devices connected is confirmed first", async () => {
  const { page } = front;
  let clients = [];
  program.commands.get_clients = () => clients;
  program.commands.restart_app = () => null;
  await page.click("nav button[data-screen='settings']");
  await page.reload();
  await page.waitForSelector("section.screen-settings");
  assert.equal(await page.locator("nav button.current").getAttribute("data-screen"), "settings");

  // Without a device connected, nothing is asked.
  await page.click("button[data-action='restart']");
  await waitFor("the restart", () => program.called("restart_app").length === 1);
  clients = [{ id: 7, uuid: "6ba7b810-9dad-41d1-80b4-00c04fd430c8", name: "Hall tablet", profileId: 1, boardId: 10, online: true }];
  await page.click("button[data-action='restart']");
  const ask = page.locator("form.modal[aria-label='Restart Korvel']");
  await ask.locator("p:text('A device is connected.')").waitFor();
  await ask.locator("button[data-role='cancel']").click();
  await page.click("button[data-action='restart']");
  await ask.locator("button[data-role='ok']").click();
  await waitFor("the second restart", () => program.called("restart_app").length === 2);
});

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
