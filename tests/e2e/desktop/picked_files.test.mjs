// Files the user picks, as the window tells of them on the real program: a file that is no sound is
// refused when it is picked and nothing of it is kept; a large sound is copied with its size and
// progress shown; a sound that fails at a press, an archive that cannot be imported and an export
// that cannot be written are told in plain words that name the file, with the program's own text
// folded away under them.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { silence, zipOf } from "./files.mjs";
import { addAction, createBoard, invoke, programTests } from "./harness.mjs";
import { until } from "../program.mjs";

const { open, start } = programTests();

// Notes every text the window shows of a picked file, with whether it carried a progress bar, however
// briefly.
const noteReports = `
  window.seenReports = [];
  new MutationObserver(() => {
    for (const report of document.querySelectorAll(".pick-report > p")) {
      const seen = report.textContent + (report.querySelector("progress") ? " [progress]" : "");
      if (!window.seenReports.includes(seen)) window.seenReports.push(seen);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });`;

async function windowWithBoard(program, name) {
  const { page } = await open(program.launchUrl, noteReports);
  await page.waitForSelector("button[data-action='new-board']");
  await createBoard(page, name);
  return { page, boardId: Number(await page.locator(".grid").getAttribute("data-board-id")) };
}

const gridCell = (row, col) => `.grid .cell[data-row='${row}'][data-col='${col}']`;
const errorMessage = (page, text) => page.locator(".messages .message.error", { has: page.locator(".message-text", { hasText: text }) });

// The item editor of the empty cell (0, 0), with a play-sound action on its press.
async function soundEditor(page) {
  await page.dblclick(gridCell(0, 0));
  const editor = page.locator("form.modal");
  await editor.locator("fieldset.state input[name='title']").fill("Ding");
  await addAction(editor.locator("[data-trigger='press']"), "system:play-sound");
  return editor;
}

test("a picked file that is no sound is refused by its name and nothing of it is kept; a sound shows by its name", async () => {
  const program = await start();
  const { page } = await windowWithBoard(program, "Sounds");
  const editor = await soundEditor(page);
  const field = editor.locator("input[aria-label='Sound file']");
  const files = path.join(program.data, "files");
  const unplayable = "is not a sound Korvel can play, so it was not added.";
  const refusals = [
    ["notaudio.wav", "just some text\n", unplayable, "Unsupported audio format in"],
    ["empty.wav", "", "is empty: it holds no sound, so it was not added.", "Empty sound file"],
    ["cut.wav", silence().subarray(0, 30), unplayable, "Unsupported audio format in"],
    ["noise.mp3", Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) % 251)), unplayable, "Unsupported audio format in"],
  ];
  // Refused where it was picked, in the editor, by its name; the program's own text follows it, folded away.
  const report = editor.locator(".pick-report");
  for (const [name, content, words, detail] of refusals) {
    const picked = path.join(program.root, name);
    await fs.writeFile(picked, content);
    await program.answerDialog(picked);
    await editor.locator("button:text-is('Choose file')").click();
    await report.locator(".field-error", { hasText: `“${name}”` }).waitFor();
    assert.equal(await report.locator(".field-error").textContent(),
      `“${name}” ${words} Choose a WAV, MP3, FLAC, AAC (M4A) or Ogg Vorbis sound.`);
    assert.match(await report.locator(".message-detail").textContent(), new RegExp(`^Infrastructure error: ${detail} '${picked}'`), name);
    assert.equal(await report.locator(".message-detail").isVisible(), false, name);
    assert.equal(await field.inputValue(), "", name);
    assert.deepEqual(await fs.readdir(files).catch(() => []), [], name);
  }

  const picked = path.join(program.root, "ding.wav");
  await fs.writeFile(picked, silence());
  await program.answerDialog(picked);
  await editor.locator("button:text-is('Choose file')").click();
  const stored = path.join(files, "ding.wav");
  // The field names the file, not where the program keeps its copy; the action stores the copy's path.
  await page.waitForFunction((want) => document.querySelector("input[aria-label='Sound file']")?.value === want, "ding.wav");
  assert.equal(await field.getAttribute("title"), null);
  // A sound taken says nothing more.
  assert.equal(await report.textContent(), "");

  // A copy dropped again goes: the pick another took the place of, then the one of the cancelled edit.
  const filesNow = () => fs.readdir(files).then((names) => names.sort());
  const other = path.join(program.root, "ring.wav");
  await fs.writeFile(other, silence());
  await program.answerDialog(other);
  await editor.locator("button:text-is('Choose file')").click();
  await page.waitForFunction((want) => document.querySelector("input[aria-label='Sound file']")?.value === want, "ring.wav");
  await until(async () => (await filesNow()).join() === "ring.wav", "the replaced copy to go");
  await editor.locator("button[data-role='cancel']").click();
  await until(async () => (await filesNow()).length === 0, "the cancelled edit's copy to go");

  // A saved pick stays, through an edit cancelled after it.
  const saved = await soundEditor(page);
  await program.answerDialog(picked);
  await saved.locator("button:text-is('Choose file')").click();
  await page.waitForFunction((want) => document.querySelector("input[aria-label='Sound file']")?.value === want, "ding.wav");
  await saved.locator("button[data-role='ok']").click();
  await saved.waitFor({ state: "detached" });
  await page.dblclick(gridCell(0, 0));
  await page.locator("form.modal button[data-role='cancel']").click();
  await page.locator("form.modal").waitFor({ state: "detached" });
  assert.deepEqual(await filesNow(), ["ding.wav"]);

  // A saved sound replaced by another pick goes once the save has committed, and not before.
  await page.dblclick(gridCell(0, 0));
  const replacing = page.locator("form.modal");
  await program.answerDialog(other);
  await replacing.locator("button:text-is('Choose file')").click();
  await until(async () => (await filesNow()).join() === "ding.wav,ring.wav", "the new pick's copy");
  // The copy's name is claimed before the copy is checked and made, so the file is there before the
  // window has the pick: a save before then would keep the sound it replaces.
  await page.waitForFunction((want) => document.querySelector("input[aria-label='Sound file']")?.value === want, "ring.wav");
  await replacing.locator("button[data-role='ok']").click();
  await replacing.waitFor({ state: "detached" });
  await until(async () => (await filesNow()).join() === "ring.wav", "the replaced saved copy to go");
});

test("a large sound is copied with its size and how far the copy has come shown", async () => {
  const program = await start();
  const { page } = await windowWithBoard(program, "Sounds");
  const editor = await soundEditor(page);
  const picked = path.join(program.root, "long.wav");
  await fs.writeFile(picked, silence(20_000_000));
  await program.answerDialog(picked);
  await editor.locator("button:text-is('Choose file')").click();
  await editor.locator(".pick-report p:text-is('“long.wav” (40 MB) was copied into Korvel\\'s data folder.')").waitFor();
  // Its size was said before the copy, with how far it had come.
  const seen = await page.evaluate(() => window.seenReports);
  assert.ok(seen.some((text) => /^Copying “long\.wav” \(40 MB\) into Korvel's data folder\d+ % \[progress\]$/.test(text)), seen.join("\n"));
  const stored = path.join(program.data, "files", "long.wav");
  assert.equal(await editor.locator("input[aria-label='Sound file']").inputValue(), "long.wav");
  assert.equal((await fs.stat(stored)).size, (await fs.stat(picked)).size);
});

test("a sound that fails at a press is told in plain words before the program's text", async () => {
  const program = await start();
  const { page, boardId } = await windowWithBoard(program, "Sounds");
  // Put in place behind the window's back, as a file replaced on the disk would be.
  const broken = path.join(program.data, "files", "notaudio.wav");
  await fs.mkdir(path.dirname(broken), { recursive: true });
  await fs.writeFile(broken, "just some text\n");
  await invoke(page, "set_item", { item: {
    id: null, boardId, row: 0, col: 0, events: [],
    states: [{ id: null, uuid: crypto.randomUUID(), name: null, icon: null, color: null,
      title: { font: null, value: "NotAudio", align: null, color: null, size: null } }],
    triggers: [{ id: null, type: "press", actions: [{ id: null, uuid: crypto.randomUUID(), type: "play-sound", group: "system",
      enabled: true, children: {}, settings: JSON.stringify({ path: broken }) }] }],
  } });
  await page.hover(gridCell(0, 0));
  await page.click(`${gridCell(0, 0)} button[data-action='press']`);
  const failed = errorMessage(page, "“NotAudio” on the board “Sounds” could not play its sound “notaudio.wav”: its file is missing, or is not a sound Korvel can play. " +
    "Choose another file in the item's Play sound action.");
  await failed.waitFor();
  assert.match(await failed.locator(".message-detail").textContent(),
    new RegExp(`^A step failed \\(play-sound\\) on the item "NotAudio" of board "Sounds": Infrastructure error: Unsupported audio format in '${broken}'`));
  // The program's text and the path in it are folded away until asked for.
  assert.equal(await failed.locator(".message-detail").isVisible(), false);
  await failed.locator("summary:text-is('Details')").click();
  assert.equal(await failed.locator(".message-detail").isVisible(), true);
});

test("an archive that cannot be imported is named, with what to do; so is the place an export cannot be written to", async () => {
  const program = await start();
  const { page } = await open(program.launchUrl);
  await page.click("nav button[data-screen='transfer']");
  const manifest = JSON.stringify({ format: "korvel-profile", version: 1 });
  // What is refused and why; the advice to copy again only where a copy could differ.
  const unreadable = "it is not a profile archive that this version of Korvel can read.";
  const archives = [
    ["notes.korvelprofile", Buffer.from("not an archive\n"), /^Infrastructure error: /,
      "it is not a whole zip archive. If it was copied or downloaded from elsewhere, copy it again from there."],
    ["broken.korvelprofile", zipOf({ "manifest.json": "{1: 2}" }), /^Infrastructure error: key must be a string at line 1 column 2$/, unreadable],
    ["empty.korvelprofile", zipOf({ "manifest.json": manifest }), /^Infrastructure error: /, unreadable],
  ];
  for (const [name, bytes, detail, why] of archives) {
    const archive = path.join(program.root, name);
    await fs.writeFile(archive, bytes);
    await program.answerDialog(archive);
    await page.click("button[data-action='import']");
    const failed = errorMessage(page, `“${name}” could not be imported, and nothing of it was kept: ${why}`);
    await failed.waitFor();
    assert.match(await failed.locator(".message-detail").textContent(), detail, name);
    assert.equal(await failed.locator(".message-detail").isVisible(), false, name);
    await failed.locator("button.dismiss").click();
  }
  assert.equal((await invoke(page, "get_profiles")).length, 1);

  // An export that cannot be written names the place, and says what to do: here a file stands where
  // its folder would be.
  await fs.writeFile(path.join(program.root, "taken"), "");
  const nowhere = path.join(program.root, "taken", "out.korvelprofile");
  await program.answerDialog(nowhere);
  await page.click("button[data-action='export']");
  const refused = page.locator(".messages .message.error .message-text", { hasText: `could not be exported to ${nowhere}. Choose a folder you may write to` });
  await refused.waitFor();
});
