// An imported toggle whose yes/no variable this computer lacks: the Transfer screen and each place
// of the item editor that shows the missing variable name the type its actions use it as, offer the
// variables of that type first, and ask before a variable of another type changes a value.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import path from "node:path";
import { test } from "node:test";

import { invoke, programTests } from "./harness.mjs";

const run = programTests();

const action = (type, settings, children = {}) =>
  ({ id: null, uuid: randomUUID(), type, group: "system", enabled: true, settings: JSON.stringify(settings), children });
const setTo = (variableUuid, value) => action("set-variable", { variableUuid, value });
const isYes = (variableUuid) => ({ type: "predicate", source: { group: "variables", key: variableUuid, args: null, action: null }, op: "eq",
  operand: { type: "bool", value: true } });

test("an imported toggle names the yes/no type it needs and asks before a Text variable changes its values", async () => {
  const program = await run.start();
  const { page } = await run.open(program.launchUrl);
  await page.waitForSelector("button[data-action='new-board']");

  // Made where `armed` is a yes/no variable: Next state, then if armed is yes set it to no, else to yes.
  // Exported, and the variable deleted, the archive names a variable this computer lacks.
  const gone = await invoke(page, "create_variable", { variable: { name: "armed", type: "boolean", persistent: false } });
  const [profile] = await invoke(page, "get_profiles");
  const [board] = await invoke(page, "get_boards", { profileId: profile.id });
  await invoke(page, "set_item", { item: {
    id: null, boardId: board.id, row: 0, col: 0, events: [],
    states: [{ id: null, uuid: randomUUID(), name: null, icon: null, color: null,
      title: { font: null, value: "Arm", align: null, color: null, size: null } }],
    triggers: [{ id: null, type: "press", actions: [action("next-state", null),
      action("if-else", { condition: isYes(gone.uuid) }, { then: [setTo(gone.uuid, false)], else: [setTo(gone.uuid, true)] })] }],
  } });
  const archive = path.join(program.root, "arm.korvelprofile");
  await invoke(page, "export_profile", { profileId: profile.id, path: archive });
  await invoke(page, "delete_variable", { uuid: gone.uuid });
  const alarm = await invoke(page, "create_variable", { variable: { name: "alarm", type: "boolean", persistent: false } });

  await program.answerDialog(archive);
  await page.click("nav button[data-screen='transfer']");
  await page.click("button[data-action='import']");
  const report = page.locator(".import-report .missing-variables p");
  await report.waitFor();
  assert.match(await report.textContent(), /\(make one under Variables first if none fits\)\. The actions use it as a Yes \/ no variable, so pick or make one of type Yes \/ no: a variable's type cannot be changed once it is made\.$/);

  // The advice followed literally, but the new variable keeps the type a new one starts with: Text.
  await page.click("nav button[data-screen='variables']");
  await page.click("button[data-action='new-variable']");
  const form = page.locator("form.modal");
  await form.locator("input[aria-label='Name']").fill("armed");
  assert.equal(await form.locator("select[aria-label='Type'] option:checked").textContent(), "Text");
  await form.locator("button[data-role='ok']").click();
  await page.locator("table.variables tr:has(td:text-is('armed'))").waitFor();

  await page.click("nav button[data-screen='deck']");
  await page.dblclick(".grid .cell[data-row='0'][data-col='0']");
  const editor = page.locator("form.modal[aria-label='Edit item']");
  const places = [
    ["the comparison", editor.locator(".condition select[data-role='source']"), "this comparison compares with the yes/no value “yes”",
      "it would compare with the empty text instead."],
    ["the value set when it is yes", editor.locator(".children[data-role='then'] select[aria-label='Variable']"),
      "this action sets the yes/no value “no”", "it would set the text “false” instead: Variables would show armed as “false”, not “no”."],
    ["the value set otherwise", editor.locator(".children[data-role='else'] select[aria-label='Variable']"),
      "this action sets the yes/no value “yes”", "it would set the text “true” instead: Variables would show armed as “true”, not “yes”."],
  ];
  const shown = (picker) => picker.evaluate((s) => s.selectedOptions[0]?.textContent);
  const groups = (picker) => picker.evaluate((s) => [...s.querySelectorAll("optgroup")].map((g) => [g.label, [...g.children].map((o) => o.textContent)]));
  const notes = editor.locator("[data-role='wanted-type']:not(:empty)");
  await editor.locator(`option:text-is('Missing variable (${gone.uuid})')`).nth(2).waitFor({ state: "attached" });
  assert.deepEqual(await notes.allTextContents(), Array(3).fill(
    "Used here as a Yes / no variable: pick one of type Yes / no (make one under Variables first if none fits)."));

  // The yes/no variables come first; the Text one is offered, marked as what it is.
  assert.deepEqual((await groups(places[0][1])).filter(([label]) => label.startsWith("Variables") || label.startsWith("Not")), [
    ["Variables", ["alarm"]],
    ["Not yes/no: picking one changes the value it is compared with", ["Variables → armed (gives text)", "This item → Current state (gives text)",
      "This item → Current title (gives text)"]],
  ]);
  for (const [, picker] of places.slice(1)) {
    assert.deepEqual(await groups(picker), [["Yes / no variables", ["alarm"]], ["Other types", ["armed (Text)"]]]);
  }

  // Picking the Text variable asks first, saying what the value would become; cancelled, nothing changed.
  const question = page.locator("form.modal[aria-label=\"Change the value's type?\"]");
  for (const [place, picker, now, then] of places) {
    await picker.selectOption({ label: place === "the comparison" ? "Variables → armed (gives text)" : "armed (Text)" });
    assert.equal(await question.locator("p").textContent(), `armed is a Text variable, but ${now}. Picked, ${then} A variable's ` +
      "type cannot be changed once it is made: convert the value, or cancel and pick a Yes / no variable (make one under Variables first if none fits).",
    place);
    await question.locator("button[data-role='cancel']").click();
    await question.waitFor({ state: "detached" });
    assert.equal(await shown(picker), `Missing variable (${gone.uuid})`, place);
  }
  assert.equal(await notes.count(), 3);

  // Agreed to, the value is converted; the yes/no variable takes the others without a question.
  await places[2][1].selectOption({ label: "armed (Text)" });
  await question.locator("button[data-role='ok']").click();
  await question.waitFor({ state: "detached" });
  await places[0][1].selectOption({ label: "alarm" });
  await places[1][1].selectOption({ label: "alarm" });
  assert.equal(await notes.count(), 0);
  assert.equal(await question.count(), 0);
  await editor.locator("button[data-role='ok']").click();
  await editor.waitFor({ state: "detached" });

  const { profileId } = await invoke(page, "get_client_state");
  const [importedBoard] = await invoke(page, "get_boards", { profileId });
  const saved = (await invoke(page, "get_item_by_position", { boardId: importedBoard.id, row: 0, col: 0 })).triggers[0].actions[1];
  const armed = (await invoke(page, "get_variables")).find((v) => v.name === "armed");
  assert.deepEqual(JSON.parse(saved.settings).condition, isYes(alarm.uuid));
  assert.deepEqual(saved.children.then.map((x) => JSON.parse(x.settings)), [{ variableUuid: alarm.uuid, value: false }]);
  assert.deepEqual(saved.children.else.map((x) => JSON.parse(x.settings)), [{ variableUuid: armed.uuid, value: "true" }]);
});

test("a call of a routine this computer lacks names the arguments it gives and asks before a routine leaves one out", async () => {
  const program = await run.start();
  const { page } = await run.open(program.launchUrl);
  await page.waitForSelector("button[data-action='new-board']");
  const [profile] = await invoke(page, "get_profiles");
  const [board] = await invoke(page, "get_boards", { profileId: profile.id });
  const gone = randomUUID();
  const on = { type: "bool", value: true };
  await invoke(page, "set_item", { item: {
    id: null, boardId: board.id, row: 0, col: 0, events: [],
    states: [{ id: null, uuid: randomUUID(), name: null, icon: null, color: null,
      title: { font: null, value: "Lights", align: null, color: null, size: null } }],
    triggers: [{ id: null, type: "press", actions: [action("call-routine", { routineUuid: gone, args: { on } })] }],
  } });
  const routine = async (name, params) => {
    const made = await invoke(page, "create_routine", { name, actions: [] });
    await invoke(page, "set_routine_actions", { routine: { id: made.id, settings: null, actions: [], params } });
    return made;
  };
  await routine("Plain", []);
  const lights = await routine("Lights", [{ id: null, key: "on", name: "On", type: "boolean" }]);

  await page.reload();
  await page.dblclick(".grid .cell[data-row='0'][data-col='0']");
  const editor = page.locator("form.modal[aria-label='Edit item']");
  const picker = editor.locator("select[aria-label='Routine']");
  await picker.locator(`option:text-is('Missing routine (${gone})')`).waitFor({ state: "attached" });
  const shown = () => picker.evaluate((s) => s.selectedOptions[0]?.textContent);
  assert.equal(await shown(), `Missing routine (${gone})`);
  assert.equal(await editor.locator("[data-role='wanted-params']").textContent(), "This action gives the routine on (the yes/no value “yes”): " +
    "pick one that takes it, of the same types (make one under Routines first if none fits).");
  assert.deepEqual(await picker.evaluate((s) => [...s.querySelectorAll("optgroup")].map((g) => [g.label, [...g.children].map((o) => o.textContent)])),
    [["Routines that take these arguments", ["Lights"]], ["Other routines", ["Plain"]]]);

  const question = page.locator("form.modal[aria-label='Leave out arguments?']");
  await picker.selectOption({ label: "Plain" });
  assert.equal(await question.locator("p").textContent(), "Plain does not take on (the yes/no value “yes”) as this action gives it: picked, " +
    "the action would no longer give it. Leave it out, or cancel and pick a routine that takes it (make one under Routines first if none fits).");
  await question.locator("button[data-role='cancel']").click();
  await question.waitFor({ state: "detached" });
  assert.equal(await shown(), `Missing routine (${gone})`);

  // The routine that takes it keeps the argument, without a question.
  await picker.selectOption({ label: "Lights" });
  await editor.locator("[data-role='wanted-params']:empty").waitFor({ state: "attached" });
  assert.equal(await question.count(), 0);
  await editor.locator("button[data-role='ok']").click();
  await editor.waitFor({ state: "detached" });
  const saved = (await invoke(page, "get_item_by_position", { boardId: board.id, row: 0, col: 0 })).triggers[0].actions[0];
  assert.deepEqual(JSON.parse(saved.settings), { routineUuid: lights.uuid, args: { on } });
});
