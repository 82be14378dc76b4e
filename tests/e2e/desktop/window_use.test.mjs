// The window as a person uses it on the real program: a sound picked for an item plays from where the
// program keeps it, also after the profile's export and import, on this computer and on another, and a
// step that fails is shown. The window_*.test.mjs files go on with the same set-up, side by side.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { silence } from "./files.mjs";
import { addAction, invoke, waitFor } from "./harness.mjs";
import {
  gridCell, importElsewhere, open, pressSettings, pressThenMissing, program, saveSoundItem, start, windowUseTests,
  windowWithBoard
} from "./window_use.mjs";

windowUseTests();

test("a picked sound is stored by its full path and its own name in the files folder, survives export and import, and a failing play is shown", async () => {
  await start();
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
  // The copy keeps the picked file's name, so the editor shows which sound the action plays.
  await waitFor("the stored sound's name", async () => await editor.locator("input[aria-label='Sound file']").inputValue() === "ding.wav");
  await editor.locator("button[data-role='ok']").click();
  await page.waitForSelector("form.modal", { state: "detached" });
  const shown = (await pressSettings(page, boardId)).path;
  assert.equal(shown, path.join(files, "ding.wav"));
  assert.deepEqual(await fs.readFile(shown), await fs.readFile(picked));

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
  await start();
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
