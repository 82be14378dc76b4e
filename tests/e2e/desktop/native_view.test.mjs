// The built front-end in the native window's own view (WebKitGTK, through the module the program
// opens its window with) against scripted commands: what the engine lays out, draws and does with a
// user's real clicks and keys, where another engine could do otherwise.

import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import { deckCommands } from "./deck_commands.mjs";
import { startFakeProgram } from "./fake_program.mjs";
import { nativeViewMissing, openNativeView } from "./native_view.mjs";
import { until } from "../program.mjs";

const dist = process.env.KORVEL_FRONTEND_DIST;
const missing = await nativeViewMissing();
const skip = missing ?? (dist ? false : "KORVEL_FRONTEND_DIST names no built front-end");

let program = null;
let view = null;

// The window on the small deck at `width`×`height`, once its grid is up; `commands` add to the deck's.
async function windowAt(width, height, commands = {}) {
  program = await startFakeProgram({ dist });
  Object.assign(program.commands, deckCommands(program.mainPort), commands);
  view = await openNativeView({ url: program.url, width, height, allowedOrigins: [program.mainOrigin] });
  await view.waitFor("the grid", () => document.querySelector(".cell[data-row='1'][data-col='1']") !== null);
  return view;
}

// Ends the window and its program; fails when the page met an error or logged one.
async function closeWindow() {
  const problems = view ? await view.problems() : [];
  await view?.close();
  await program?.stop();
  view = null;
  program = null;
  assert.deepEqual(problems, []);
}

afterEach(closeWindow);

// Opens the editor of the empty key at row 1, column 1, as a double click on it does.
async function editNewItem() {
  await view.call(() => document.querySelector(".cell[data-row='1'][data-col='1']")
    .dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
  await view.waitFor("the item editor", () => document.querySelector("form.modal [data-trigger='press'] > button[data-role='add-action']") !== null);
}

// Adds an action of `kind` to the press trigger's list, as the kind's button does.
const addPressAction = (kind) => view.call((k) => {
  const list = document.querySelector("form.modal [data-trigger='press']");
  const toggle = list.querySelector(":scope > button[data-role='add-action']");
  if (toggle.getAttribute("aria-expanded") !== "true") toggle.click();
  list.querySelector(`:scope > .action-adder button[data-kind='${k}']`).click();
}, kind);

// How far apart two colours are, summed over their channels.
const distance = (a, b) => [0, 8, 16].reduce((sum, shift) => sum + Math.abs(((a >> shift) & 255) - ((b >> shift) & 255)), 0);

test("the item editor keeps its dialog, Save, Cancel and every action kind on the screen, drawn where they stand", { skip }, async () => {
  for (const [width, height] of [[1280, 800], [1024, 700]]) {
    await windowAt(width, height);
    await editNewItem();
    // A form that has grown past the screen, its kinds open at the foot of the press trigger.
    for (let i = 0; i < 4; i++) await addPressAction("system:if-else");
    const seen = await view.call(() => {
      const dialog = document.querySelector("form.modal");
      const toggle = dialog.querySelector("[data-trigger='press'] > button[data-role='add-action']");
      if (toggle.getAttribute("aria-expanded") !== "true") toggle.click();
      const kinds = dialog.querySelector("[data-trigger='press'] > .action-adder");
      kinds.scrollIntoView({ block: "center" });
      const box = (element) => {
        const b = element.getBoundingClientRect();
        return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
      };
      const buttons = [...kinds.querySelectorAll("button[data-kind]")];
      return {
        dialog: box(dialog),
        save: box(dialog.querySelector("button[data-role='ok']")),
        cancel: box(dialog.querySelector("button[data-role='cancel']")),
        kinds: buttons.length,
        // Each kind can be clicked where it stands: nothing covers its middle.
        covered: buttons.filter((b) => {
          const r = b.getBoundingClientRect();
          return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) !== b;
        }).map((b) => b.dataset.kind),
        accent: getComputedStyle(dialog.querySelector("button[data-role='ok']")).backgroundColor,
      };
    });
    const size = `${width}×${height}`;
    const onScreen = (b) => b.left >= 0 && b.top >= 0 && b.right <= width && b.bottom <= height;
    assert.ok(onScreen(seen.dialog), `${size}: the dialog ${JSON.stringify(seen.dialog)}`);
    assert.ok(onScreen(seen.save) && onScreen(seen.cancel), `${size}: ${JSON.stringify(seen)}`);
    assert.ok(seen.kinds >= 14, `${size}: ${seen.kinds} kinds`);
    assert.deepEqual(seen.covered, [], size);

    // What the screen shows at Save is Save: its colour just inside its left edge, mid-height.
    const shot = await view.screenshot();
    const [r, g, b] = seen.accent.match(/\d+/g).map(Number);
    const x = shot.origin[0] + Math.round(seen.save.left) + 4;
    const y = shot.origin[1] + Math.round((seen.save.top + seen.save.bottom) / 2);
    assert.ok(distance(shot.at(x, y), (r << 16) | (g << 8) | b) <= 24,
      `${size}: #${shot.at(x, y).toString(16).padStart(6, "0")} at Save's place, not ${seen.accent}`);
    await closeWindow();
  }
});

test("the approval dialog stays open, its request waiting, on a real Escape and a click beside it", { skip }, async () => {
  await windowAt(1280, 800, { get_clients: () => [], respond_to_client_connection: () => null, update_client: () => null });
  program.emit("client-connection-request", { name: "Chrome on Android", uuid: "0f8fad5b-d9cb-469f-a165-70867728950e", address: "192.168.1.20" });
  const ask = "form.modal[aria-label='A device asks to connect']";
  await view.waitFor("the approval dialog", (s) => document.querySelector(`${s} input[name='name']`) !== null, ask);
  await view.click(`${ask} input[name='name']`);
  await view.waitFor("the name field to have the focus", (s) => document.activeElement === document.querySelector(`${s} input[name='name']`), ask);
  await view.key("Escape");
  await view.clickAt(5, 5);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await view.call((s) => document.querySelectorAll(s).length, ask), 1);
  assert.equal(program.called("respond_to_client_connection").length, 0);
  // Decline still answers it.
  await view.click(`${ask} button[data-role='cancel']`);
  await until(() => program.called("respond_to_client_connection").length === 1, "the answer");
  assert.deepEqual(program.called("respond_to_client_connection").map((c) => c.args.approved), [false]);
});

test("a drop-down low in the item editor opens the page's own list inside the screen, no list of the engine's", { skip }, async () => {
  const variables = Array.from({ length: 40 }, (_, i) => ({ uuid: `v-${i + 1}`, name: `Var ${i + 1}`, type: "number", persistent: false, value: 0 }));
  await windowAt(1024, 700, { get_variables: () => variables });
  await editNewItem();
  for (let i = 0; i < 4; i++) await addPressAction("system:if-else");
  await addPressAction("system:set-variable");
  const picker = "form.modal li.action[data-kind='set-variable'] select[data-role='source']";
  await view.call(() => {
    const kind = document.querySelector("form.modal li.action[data-kind='set-variable'] select[aria-label='Kind']");
    kind.value = "source";
    kind.dispatchEvent(new Event("change", { bubbles: true }));
  });
  // The drop-down just above Save and Cancel, where the engine's own list ran off the screen.
  await view.waitFor("the sources", (s) => document.querySelector(`${s} option[value='other']`) !== null, picker);
  await view.call((s) => {
    const select = document.querySelector(s);
    const dialog = select.closest("form.modal");
    dialog.scrollTop += select.getBoundingClientRect().bottom - (dialog.querySelector(".modal-actions").getBoundingClientRect().top - 4);
  }, picker);
  await view.click(picker);
  const list = await view.waitFor("the page's list", () => {
    const shown = document.querySelector("[role='listbox']");
    if (!shown) return null;
    const box = shown.getBoundingClientRect();
    return { left: box.left, top: box.top, right: box.right, bottom: box.bottom, panel: getComputedStyle(shown).backgroundColor };
  });
  assert.deepEqual(await view.popups(), []);
  assert.ok(list.left >= 0 && list.top >= 0 && list.right <= 1024 && list.bottom <= 700, JSON.stringify(list));

  // What the screen shows just inside the list's foot is the list's own (dark) background.
  const shot = await view.screenshot();
  const [r, g, b] = list.panel.match(/\d+/g).map(Number);
  const x = shot.origin[0] + Math.round(list.left) + 3;
  const y = shot.origin[1] + Math.round(list.bottom) - 3;
  assert.ok(distance(shot.at(x, y), (r << 16) | (g << 8) | b) <= 24,
    `#${shot.at(x, y).toString(16).padStart(6, "0")} at the list's foot, not ${list.panel}`);

  // A real click on an entry picks it.
  const [ex, ey] = await view.call(() => {
    const entry = [...document.querySelectorAll("[role='listbox'] [role='option']")].find((e) => e.textContent === "Var 3");
    const box = entry.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
  });
  await view.clickAt(ex, ey);
  await view.waitFor("the pick", (s) => document.querySelector("[role='listbox']") === null &&
    document.querySelector(s).selectedOptions[0]?.label === "Var 3", picker);
  assert.deepEqual(await view.popups(), []);

  // A real Space on the focused drop-down opens the page's list too; a real Escape closes the list alone.
  await view.call((s) => document.querySelector(s).focus({ preventScroll: true }), picker);
  await view.key("space");
  await view.waitFor("the page's list", () => document.querySelector("[role='listbox']") !== null);
  assert.deepEqual(await view.popups(), []);
  await view.key("Escape");
  await view.waitFor("the list to close", () => document.querySelector("[role='listbox']") === null);
  assert.equal(await view.call(() => document.querySelectorAll("form.modal").length), 1);
});

// The contrast ratio of two colours as accessibility guidelines define it (1 to 21; text wants 4.5).
function contrast(a, b) {
  const luminance = (rgb) => {
    const linear = (channel) => {
      const c = channel / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear((rgb >> 16) & 255) + 0.7152 * linear((rgb >> 8) & 255) + 0.0722 * linear(rgb & 255);
  };
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

// Within `box` of the screen: its most common colour is the background, and the text is what stands
// out most from it (the 1% of pixels that stand out most, so that a stray pixel of a glyph's
// smoothing does not count).
function legibility(shot, box) {
  const counts = new Map();
  const inside = [];
  for (let y = Math.ceil(box.top); y < Math.floor(box.bottom); y++) {
    for (let x = Math.ceil(box.left); x < Math.floor(box.right); x++) {
      const pixel = shot.at(shot.origin[0] + x, shot.origin[1] + y);
      inside.push(pixel);
      counts.set(pixel, (counts.get(pixel) ?? 0) + 1);
    }
  }
  const background = [...counts].sort((a, b) => b[1] - a[1])[0][0];
  inside.sort((a, b) => contrast(b, background) - contrast(a, background));
  const text = inside[Math.floor(inside.length / 100)];
  return { background: background.toString(16), text: text.toString(16), ratio: contrast(text, background) };
}

test("a failed step and a step that left its variable unchanged read clearly as the native view draws them", { skip }, async () => {
  await windowAt(1280, 800);
  program.emit("action:step-failed", { action: "system.delay", error: "The delay could not run" });
  program.emit("action:step-warning", {
    itemId: 3, action: "system.set-variable", error: "its value", item: "Mute", board: null, variable: null,
    message: 'A step left its variable unchanged (set-variable) on the item "Mute": its value "On air" is text, which does not fit a variable of yes/no',
  });
  const boxes = () => view.call(() => Object.fromEntries(["error", "warning"].map((kind) => {
    const b = document.querySelector(`.messages .message.${kind} .message-text`)?.getBoundingClientRect();
    return [kind, b && b.width > 0 ? { left: b.left, top: b.top, right: b.right, bottom: b.bottom } : null];
  })));
  await until(async () => Object.values(await boxes()).every(Boolean), "both notices");
  // Laid out is not yet on the screen: on a loaded machine the engine can put the page's newest
  // frame there later than the two frames the screenshot waits for. The screen is read again until
  // both notices are legible, and a notice still unreadable when the time is up fails with what
  // was seen last.
  let seen = [];
  const legible = async () => {
    const shot = await view.screenshot();
    // Read after the image: the notices stand where the image shows them.
    seen = Object.entries(await boxes()).map(([kind, box]) => [kind, legibility(shot, box)]);
    return seen.every(([, reading]) => reading.ratio >= 4.5);
  };
  await until(legible, "both notices legible").catch(() => {});
  for (const [kind, reading] of seen) assert.ok(reading.ratio >= 4.5, `${kind}: ${JSON.stringify(reading)}`);
});

test("a message raised while a dialog is open stands above it, legible and clear of Save, and a real click dismisses it", { skip }, async () => {
  await windowAt(1280, 800);
  await editNewItem();
  program.emit("action:step-failed", {
    itemId: 3, action: "system.play-sound", error: "its file", item: "Ding", board: "Sounds",
    message: "Cannot open sound file '/data/files/ding.wav': No such file or directory",
  });
  const seen = () => view.call(() => {
    const text = document.querySelector(".messages .message.error .message-text");
    const dismiss = document.querySelector(".messages .message.error .dismiss");
    if (!text || !dismiss) return null;
    const box = (element) => {
      const b = element.getBoundingClientRect();
      return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
    };
    const on = (element) => {
      const b = element.getBoundingClientRect();
      return element.contains(document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2));
    };
    const save = document.querySelector("form.modal button[data-role='ok']");
    return { text: box(text), textOnTop: on(text), dismissOnTop: on(dismiss), saveOnTop: on(save) };
  });
  const shown = await until(seen, "the message");
  assert.deepEqual([shown.textOnTop, shown.dismissOnTop, shown.saveOnTop], [true, true, true], JSON.stringify(shown));
  let reading = null;
  await until(async () => {
    reading = legibility(await view.screenshot(), (await seen()).text);
    return reading.ratio >= 4.5;
  }, "the message legible").catch(() => {});
  assert.ok(reading.ratio >= 4.5, JSON.stringify(reading));
  await view.click(".messages .message.error .dismiss");
  await view.waitFor("the message to go", () => document.querySelector(".messages .message") === null);
  assert.equal(await view.call(() => document.querySelectorAll("form.modal").length), 1);
});
