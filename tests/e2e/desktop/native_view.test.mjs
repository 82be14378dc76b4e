// The built front-end in the native window's own view (WebKitGTK, through the module the program
// opens its window with) against scripted commands: what the engine lays out, draws and does with a
// user's real clicks and keys, where another engine could do otherwise. The dialogs: the item
// editor's and the approval's. (Drop-downs and the legibility of messages: native_view_reading.test.mjs.)

import assert from "node:assert/strict";
import { test } from "node:test";

import { until } from "../program.mjs";
import { addPressAction, closeWindow, distance, editNewItem, nativeViewTests, program, skip, view, windowAt } from "./native_view_window.mjs";

nativeViewTests();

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
