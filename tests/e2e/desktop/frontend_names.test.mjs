// The built front-end against scripted commands: the names of boards and profiles wherever they are
// shown, a start-up that makes the first deck while the page reads, and reloads.

import assert from "node:assert/strict";
import { test } from "node:test";

import { deckCommands, title } from "./deck_commands.mjs";
import { addAction, waitFor } from "./harness.mjs";
import { cell, front, program, scriptedWindowTests } from "./scripted_window.mjs";

scriptedWindowTests();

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
