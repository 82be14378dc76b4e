// A plugin action's editor page on the real program: the window opens it in a sandboxed frame and
// posts it an editor grant, with which the page talks to the program over "/ws/editor"; closing the
// editor revokes the grant, so a connection still open on it is closed and a new one is refused.

import assert from "node:assert/strict";
import { createRequire } from "node:module";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, test } from "node:test";

import { addAction, createBoard, openFrontEnd, startProgram } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.resolve(here, "../../../apps/desktop/package.json"));
const WebSocket = require("ws");
const pluginId = "com.example.editor";

let program;
let front;

after(async () => {
  await front?.close();
  await program?.stop();
});

// Opens "/ws/editor" with `token` the way an editor page does and follows what the program does
// with it: the frames it sends and the close code and reason it ends with.
function editorSocket(port, token) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws/editor`, [token, "korvel-editor-v1"]);
  const frames = [];
  socket.on("message", (data) => frames.push(JSON.parse(data.toString())));
  const closed = new Promise((resolve, reject) => {
    socket.on("close", (code, reason) => resolve({ code, reason: reason.toString() }));
    socket.on("error", reject);
  });
  return { socket, frames, closed };
}

test("a plugin's editor page talks to the program with its grant and loses it when the editor closes", async () => {
  program = await startProgram({
    prepare: (data) => fs.cp(path.join(here, "fixtures", "editor_plugin"), path.join(data, "plugins", pluginId), { recursive: true }),
  });
  const mainOrigin = `http://127.0.0.1:${program.port}`;
  front = await openFrontEnd({ url: program.launchUrl, allowedOrigins: [mainOrigin] });
  const { page } = front;
  await createBoard(page, "Scenes");

  await page.dblclick(".cell[data-row='0'][data-col='0']");
  const dialog = page.locator("form.modal");
  const kind = dialog.locator(`[data-trigger='press'] .action-adder button[data-kind='${pluginId}:scene']`);
  await front.waitFor("the plugin's action", async () => (await kind.count()) === 1);
  await addAction(dialog.locator("[data-trigger='press']"), `${pluginId}:scene`);
  await dialog.locator("button:text('Open editor')").click();

  const frameElement = page.locator("iframe.plugin-editor");
  await frameElement.waitFor({ state: "attached" });
  assert.equal(await frameElement.getAttribute("sandbox"), "allow-scripts");
  assert.equal(await frameElement.getAttribute("src"), `${mainOrigin}/plugin/${pluginId}/editor.html`);
  const frame = await (await frameElement.elementHandle()).contentFrame();
  // The frame starts out blank; a look taken while its page replaces the blank one finds nothing.
  const state = await front.waitFor("the editor page to finish its exchange", () =>
    frame.evaluate(() => (window.editorState?.closed == null ? null : window.editorState)).catch(() => null));

  // The grant came from the window, and the program admitted the page, named its plugin's version
  // and answered its request with the settings it had just stored.
  assert.equal(state.fromParent, true);
  assert.equal(state.grant.pluginId, pluginId);
  assert.equal(state.grant.port, program.port);
  assert.match(state.grant.token, /^[0-9a-f]{64}$/);
  assert.deepEqual(state.frames, [
    { type: "event", event: { event: "authenticated", plugin: { version: "1.0.0" } } },
    { type: "response", requestId: "r-1", event: { event: "getPluginSettings", payload: { scene: "Intro" } } },
  ]);
  assert.equal(state.closed, 1000);

  // While the editor is open its grant admits the page again.
  const open = editorSocket(program.port, state.grant.token);
  await front.waitFor("the second connection to be admitted", () => open.frames.length === 1);
  assert.deepEqual(open.frames[0], { type: "event", event: { event: "authenticated", plugin: { version: "1.0.0" } } });

  const revoked = page.waitForResponse((response) =>
    new URL(response.url()).pathname.endsWith("/invoke") && JSON.parse(response.request().postData() ?? "{}").cmd === "revoke_editor_grant");
  await page.locator("[role='dialog'] button:text-is('Done')").click();
  await frameElement.waitFor({ state: "detached" });
  assert.deepEqual(await (await revoked).json(), { ok: true, value: { success: true, data: null, error: null } });
  assert.deepEqual(front.called("revoke_editor_grant").map((call) => call.args), [{ sessionId: state.grant.sessionId }]);

  // The connection still open on the grant is closed, and the grant admits nobody any more.
  assert.deepEqual(await open.closed, { code: 4004, reason: "RevokedGrant" });
  const again = editorSocket(program.port, state.grant.token);
  assert.deepEqual(await again.closed, { code: 4002, reason: "AuthenticationFailed" });
  assert.deepEqual(again.frames, []);

  // What the page read became the action's settings.
  assert.equal(await dialog.locator("textarea[aria-label='Settings (JSON)']").inputValue(), '{"scene":"Intro"}');
  assert.deepEqual(front.problems, []);
});
