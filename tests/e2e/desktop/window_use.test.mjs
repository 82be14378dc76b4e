// The window as a person uses it on the real program: a sound picked for an item plays from where the
// program keeps it, also after the profile's export and import, on this computer and on another, and a
// step that fails is shown; a sound stored by an older version still plays; the item editor; the grid
// as it looks at rest and as a device shows the same item; devices told apart and renamed.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import fs from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { silence } from "./files.mjs";
import { addAction, createBoard, invoke, programTests, startProgram, waitFor } from "./harness.mjs";

const { open, start } = programTests();
let program;

// The window once its first screen is up (its address sets the cookie and moves on to the page).
async function openWindow() {
  const front = await open(program.launchUrl);
  await front.page.waitForSelector("button[data-action='new-board']");
  return front;
}

// The window showing a new board named `name`, and the board's id.
async function windowWithBoard(name) {
  const { page } = await openWindow();
  await createBoard(page, name);
  return { page, boardId: Number(await page.locator(".grid").getAttribute("data-board-id")) };
}

const gridCell = (row, col) => `.grid .cell[data-row='${row}'][data-col='${col}']`;
const deviceCell = (row, col) => `#board [data-cell='${row},${col}']`;

const pressSettings = async (page, boardId, col = 0) => {
  const item = await invoke(page, "get_item_by_position", { boardId, row: 0, col });
  const press = item.triggers.find((t) => t.type === "press");
  return JSON.parse(press.actions[0].settings);
};

// An item at row 0 of the board whose press plays `path`, saved as the editor saves one.
const saveSoundItem = (page, boardId, col, path) => invoke(page, "set_item", { item: {
  id: null, boardId, row: 0, col, events: [],
  states: [{ id: null, uuid: randomUUID(), name: null, icon: null, color: null,
    title: { font: null, value: `Sound ${col}`, align: null, color: null, size: null } }],
  triggers: [{ id: null, type: "press", actions: [{
    id: null, uuid: randomUUID(), type: "play-sound", group: "system", enabled: true, children: {}, settings: JSON.stringify({ path }),
  }] }],
} });

// Exports the first profile of the window's program and imports the archive on another computer (a
// program of its own data folder); `check` gets that window's page, the import's answer and the program.
async function importElsewhere(page, name, check) {
  const [profile] = await invoke(page, "get_profiles");
  const archive = path.join(program.root, name);
  await invoke(page, "export_profile", { profileId: profile.id, path: archive });
  const other = await startProgram();
  try {
    const front = await open(other.launchUrl);
    await front.page.waitForSelector("button[data-action='new-board']");
    await check(front.page, await invoke(front.page, "import_profile", { path: archive }), other);
    await front.close();
  } finally {
    await other.stop();
  }
}

const soundErrors = (page) => page.locator(".messages .message.error", { hasText: "Cannot open sound file" });

// Presses the sound at row 0, `col` of the board, then one whose file `missing` is not there (shown
// as `shownAs`), and answers the errors shown once the second one's is: the engine opens its sounds
// in order, so a failure of the first would be shown by then.
async function pressThenMissing(page, boardId, col, missing, shownAs = missing) {
  await saveSoundItem(page, boardId, col + 1, missing);
  for (const at of [col, col + 1]) {
    const item = await invoke(page, "get_item_by_position", { boardId, row: 0, col: at });
    await invoke(page, "trigger_actions", { type: "press", itemId: item.id });
  }
  await soundErrors(page).filter({ hasText: `'${shownAs}'` }).waitFor();
  return soundErrors(page).allTextContents();
}

test("a picked sound is stored by its full path and its own name in the files folder, survives export and import, and a failing play is shown", async () => {
  program = await start();
  const { page, boardId } = await windowWithBoard("Sounds");

  const picked = path.join(program.root, "ding.wav");
  await fs.writeFile(picked, silence());
  await program.answerDialog(picked);
  await page.dblclick(gridCell(0, 0));
  const editor = page.locator("form.modal");
  await editor.locator("fieldset.state input[name='title']").fill("Ding");
  await addAction(editor.locator("[data-trigger='press']"), "system:play-sound");
  await editor.locator("button:text-is('Choose file')").click();
  const files = path.join(program.data, "files");
  const shown = await waitFor("the stored sound's path", async () => {
    const value = await editor.locator("input[aria-label='Sound file']").inputValue();
    return value !== "" && value;
  });
  assert.equal(path.dirname(shown), files);
  // The copy keeps the picked file's name, so the editor shows which sound the action plays.
  assert.equal(path.basename(shown), "ding.wav");
  assert.deepEqual(await fs.readFile(shown), await fs.readFile(picked));
  await editor.locator("button[data-role='ok']").click();
  await page.waitForSelector("form.modal", { state: "detached" });
  assert.equal((await pressSettings(page, boardId)).path, shown);

  // Pressed from the window, the sound opens: whatever the machine's audio does, the file is found.
  const pressInGrid = async () => {
    await page.hover(gridCell(0, 0));
    await page.click(`${gridCell(0, 0)} button[data-action='press']`);
  };
  await pressInGrid();
  const notFound = page.locator(".messages .message.error", { hasText: "Cannot open sound file" });

  // The profile's archive carries the sound; imported here, the action plays a copy of it in the
  // files folder.
  const [profile] = await invoke(page, "get_profiles");
  const archive = path.join(program.root, "profile.zip");
  await invoke(page, "export_profile", { profileId: profile.id, path: archive });
  const imported = await invoke(page, "import_profile", { path: archive });
  const importedBoards = await invoke(page, "get_boards", { profileId: imported.profileId });
  const copy = importedBoards.find((b) => b.name === "Sounds");
  const copied = (await pressSettings(page, copy.id)).path;
  assert.equal(path.dirname(copied), files);
  // The copy keeps the sound's own name, numbered beside the sound already there.
  assert.equal(path.basename(copied), "ding (2).wav");
  assert.deepEqual(await fs.readFile(copied), await fs.readFile(picked));

  // A sound that cannot be opened is shown in the window with the program's own words.
  await fs.rm(shown);
  await page.reload();
  await invoke(page, "set_current_profile_id", { id: profile.id });
  await invoke(page, "set_current_board_id", { id: boardId });
  await page.reload();
  await page.waitForSelector(`${gridCell(0, 0)} .title:text-is('Ding')`);
  assert.equal(await notFound.count(), 0, "the first press found its file");
  // The failure reaches the page as an event: a press made before the reloaded page's event socket
  // is open (a loaded machine takes a while) fails unheard, so the press is made again until heard.
  await waitFor("the failed play to be shown", async () => {
    await pressInGrid();
    return notFound.first().waitFor({ timeout: 2000 }).then(() => true, () => false);
  });
  assert.match(await notFound.first().textContent(), new RegExp(`play-sound.*Cannot open sound file '${shown}'`));
});

test("a profile's archive carries its sounds to another computer, where its actions play them from its files folder", async () => {
  program = await start();
  const { page, boardId } = await windowWithBoard("Sounds");
  const sound = path.join(program.data, "files", "ding.wav");
  await fs.mkdir(path.dirname(sound), { recursive: true });
  await fs.writeFile(sound, silence());
  await saveSoundItem(page, boardId, 0, sound);
  await importElsewhere(page, "profile.zip", async (otherPage, imported, other) => {
    const boards = await invoke(otherPage, "get_boards", { profileId: imported.profileId });
    const board = boards.find((b) => b.name === "Sounds");
    const played = (await pressSettings(otherPage, board.id)).path;
    assert.equal(played, path.join(other.data, "files", "ding.wav"));
    assert.deepEqual(await fs.readFile(played), silence());
    // Pressed there, the sound is found.
    const errors = await pressThenMissing(otherPage, board.id, 0, path.join(other.data, "files", "missing.wav"));
    assert.equal(errors.length, 1, errors.join("\n"));
  });
});

test("a value that does not fit its variable is shown as a warning, and an import elsewhere names the variable it lacks", async () => {
  program = await start();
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
  program = await start();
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
  program = await start();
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

test("the grid and a device draw an item alike, and an unnamed board has one name", async () => {
  program = await start({ deviceApp: true });
  const { page } = await openWindow();
  const [profile] = await invoke(page, "get_profiles");
  await invoke(page, "set_profile_style", { style: {
    profileId: profile.id, spacing: 8, itemBorder: 3, itemBorderColor: "#ff0000", itemBorderRadius: 10,
    itemBackgroundColor: null, itemBackgroundImage: null, backgroundImage: null, backgroundColor: null,
  } });
  await page.reload();

  // A board of no name is called the same in the list and over the grid. The window moves to the
  // new board once it has been made: nothing is read off the screen before it shows that board.
  const earlier = new Set((await invoke(page, "get_boards", { profileId: profile.id })).map((b) => b.id));
  await page.click("button[data-action='new-board']");
  await page.locator("form.modal button[data-role='ok']").click();
  await page.waitForSelector("form.modal", { state: "detached" });
  let made = [];
  for (const deadline = Date.now() + 10_000; made.length === 0 && Date.now() < deadline;) {
    made = (await invoke(page, "get_boards", { profileId: profile.id })).filter((b) => !earlier.has(b.id));
    if (made.length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(made.length, 1, "one new board");
  const boardId = made[0].id;
  await page.waitForSelector(`.grid[data-board-id='${boardId}']`);
  const listed = await page.locator(".board.current .board-name").textContent();
  assert.match(listed, /^Board \d+$/);
  await page.waitForSelector(`.grid-panel h2:text-is('${listed}')`);

  // An item with a picture from a file and a title of the default alignment.
  const picture = path.join(program.root, "dot.svg");
  await fs.writeFile(picture, '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>');
  await program.answerDialog(picture);
  await page.dblclick(gridCell(0, 0));
  const editor = page.locator("form.modal");
  await editor.locator("fieldset.state input[name='title']").fill("Mic");
  await editor.locator("button:text-is('Icon from a file')").click();
  await editor.locator(".icon-preview").waitFor();
  await editor.locator("button[data-role='ok']").click();
  await page.waitForSelector(`${gridCell(0, 0)} .title:text-is('Mic')`);
  // The device lands on the profile's first page: this board is left as the only one.
  for (const other of await invoke(page, "get_boards", { profileId: profile.id })) {
    if (other.id !== boardId) await invoke(page, "delete_board", { boardId: other.id });
  }

  const device = (await open(program.deviceUrl)).page;
  await device.waitForSelector(`${deviceCell(0, 0)} .title:text-is('Mic')`);
  // Where the title sits in its key, as a share of the key's height, and the key's border.
  const placement = (target, key, face) => target.evaluate(([key, face]) => {
    const cell = document.querySelector(key);
    const box = cell.getBoundingClientRect();
    const title = cell.querySelector(".title").getBoundingClientRect();
    const framed = getComputedStyle(face ? cell.querySelector(face) : cell);
    return {
      titleBottom: Math.round(((title.bottom - box.top) / box.height) * 10) / 10,
      titleOverIcon: cell.querySelector(".icon") !== null,
      border: `${framed.borderTopWidth} ${framed.borderTopColor}`,
      radius: framed.borderTopLeftRadius,
    };
  }, [key, face]);
  // The grid's cell is its key; on the device the key is the cell's face.
  const inGrid = await placement(page, gridCell(0, 0), null);
  const onDevice = await placement(device, deviceCell(0, 0), ".item");
  assert.deepEqual(inGrid, onDevice);
  assert.deepEqual({ border: onDevice.border, radius: onDevice.radius, titleOverIcon: onDevice.titleOverIcon },
                   { border: "3px rgb(255, 0, 0)", radius: "10px", titleOverIcon: true });
  // Default alignment over an icon: at the foot of the key, in both.
  assert.ok(onDevice.titleBottom >= 0.9, JSON.stringify(onDevice));
});

test("devices of one name are told apart by their address and a short id, and renamed from the device list", async () => {
  program = await start({ deviceApp: true });
  const { page } = await openWindow();
  await page.click("nav button[data-screen='devices']");
  const first = (await open(program.deviceUrl)).page;
  await first.waitForSelector("#deck:not([hidden])");
  const second = (await open(program.deviceUrl)).page;
  await second.waitForSelector("#deck:not([hidden])");
  // A device the program knows keeps the name it has there: it offers no field to change it.
  assert.equal(await first.locator("input.device-name:visible").count(), 0);

  const rows = page.locator(".client-list .client");
  await waitFor("both devices listed", async () => (await rows.count()) === 2);
  const names = await rows.locator("strong").allTextContents();
  assert.equal(names[0], names[1]);
  const ids = await rows.locator(".short-id").allTextContents();
  assert.equal(ids.length, 2);
  assert.notEqual(ids[0], ids[1]);
  for (const id of ids) assert.match(id, /^#[0-9a-f]{6}$/);
  // Connected, each shows the address it connects from.
  assert.deepEqual(await rows.locator(".device-address").allTextContents(), ["127.0.0.1", "127.0.0.1"]);

  await rows.nth(1).locator("button:text-is('Rename')").click();
  const ask = page.locator("form.modal[aria-label='Rename device']");
  await ask.locator("input").fill("Hall tablet");
  await ask.locator("button[data-role='ok']").click();
  await page.waitForSelector(".client-list .client:has(strong:text-is('Hall tablet'))");
  const uuid = await second.evaluate(() => localStorage.getItem("korvel.clientUuid"));
  assert.equal(await page.locator(".client-list .client:has(strong:text-is('Hall tablet'))").getAttribute("data-client-uuid"), uuid);
  // The name stands: a reload of the device registers it again under the name the program keeps.
  await second.reload();
  await second.waitForSelector("#deck:not([hidden])");
  await page.click("nav button[data-screen='deck']");
  await page.click("nav button[data-screen='devices']");
  await page.waitForSelector(".client-list .client:has(strong:text-is('Hall tablet'))");
});

test("a device stops following the window, on the Boards screen or under Devices, and the window stays on its board", async () => {
  program = await start({ deviceApp: true });
  const { page, boardId } = await windowWithBoard("Studio");
  const device = (await open(program.deviceUrl)).page;
  await device.waitForSelector("#deck:not([hidden])");
  const errors = page.locator(".messages .message.error");
  const selection = () => invoke(page, "get_client_state");

  // The device that arrived follows the window; picking the board again brings the window back to it.
  await page.locator(".connect-hint .followed-device").waitFor();
  await page.click(`.board[data-board-id='${boardId}'] .board-name`);
  await page.waitForSelector(`.grid[data-board-id='${boardId}']`);
  await page.click("button[data-action='stop-following']");
  await page.locator(".connect-hint:has-text('No device follows this window')").waitFor();
  const stopped = await selection();
  assert.deepEqual([stopped.clientId, stopped.boardId], [null, boardId]);
  await page.waitForSelector(`.grid[data-board-id='${boardId}']`);

  await page.click("nav button[data-screen='devices']");
  await page.locator(".client-list .client button:text-is('Pick')").click();
  await page.locator(".client-list .client.current button:text-is('Stop following')").click();
  await page.locator(".client-list .client:not(.current) button:text-is('Pick')").waitFor();
  assert.equal((await selection()).clientId, null);
  assert.deepEqual(await errors.allTextContents(), []);
});

test("an import that moves the followed device says so, and the device shows the imported profile", async () => {
  program = await start({ deviceApp: true });
  const { page } = await windowWithBoard("Studio");
  const device = (await open(program.deviceUrl)).page;
  await device.waitForSelector("#deck:not([hidden])");
  await page.locator(".connect-hint .followed-device").waitFor();
  const [{ id: deviceId, name: deviceName }] = await invoke(page, "get_clients");
  const [profile] = await invoke(page, "get_profiles");
  const archive = path.join(program.root, "studio.zip");
  await invoke(page, "export_profile", { profileId: profile.id, path: archive });

  await program.answerDialog(archive);
  await page.click("nav button[data-screen='transfer']");
  await page.click("button[data-action='import']");
  // A passing notice: it goes by itself after a few seconds, so its text is read as it is found.
  const notices = page.locator(".messages .message.info .message-text");
  const notice = await waitFor("the import's notice", async () => (await notices.allTextContents()).find((text) => text.includes("was imported.")));
  const [, shownAs] = /^(.+) was imported\./.exec(notice);
  assert.equal(notice, `${shownAs} was imported. ${deviceName} now shows ${shownAs}.`);
  const moved = (await invoke(page, "get_clients")).find((c) => c.id === deviceId);
  assert.notEqual(moved.profileId, profile.id);
});
