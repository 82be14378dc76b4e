// The built front-end against scripted commands: the editors' pickers (comparisons, event filters,
// set-variable values) and the Profiles screen's current profile.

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
  // Picked, a source of another type says once what the set does with its value, each way round.
  await action.locator("select[data-role='source']").selectOption({ label: "This item → Current title (gives text)" });
  await action.locator("[data-role='conversion']").waitFor();
  assert.deepEqual(await action.locator("[data-role='conversion']").allTextContents(), ["Current title gives text, not yes/no: a text never " +
    "sets a Yes / no variable, not even “true”: the variable keeps its value. The other way round, a yes/no sets a Text variable to the " +
    "text “true” or “false”, not “yes” or “no”."]);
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
