// The window's bridge on the real program: a page that stops reading its events is closed before it
// costs the program memory, a device that asked while no window was open is shown when one opens,
// the open window goes on across a restart, and says once, plainly, when the program has stopped.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import net from "node:net";
import { test } from "node:test";

import { createBoard, programTests, waitFor, waitLimitMs } from "./harness.mjs";

const tests = programTests();
const open = (url, initScript = null) => tests.open(url, initScript);
const startProgram = (options) => tests.start(options);
let program;

const tokenOf = (launchUrl) => new URL(launchUrl).searchParams.get("t");
const bridgeHeaders = (launchUrl) => {
  const url = new URL(launchUrl);
  return { Cookie: `korvel_bridge_${url.port}=${tokenOf(launchUrl)}`, Origin: url.origin };
};

// Calls a command over the bridge as the page does; gives the envelope's data.
async function invoke(launchUrl, cmd, args = {}) {
  const response = await fetch(new URL("/invoke", launchUrl), {
    method: "POST",
    headers: { ...bridgeHeaders(launchUrl), "Content-Type": "application/json" },
    body: JSON.stringify({ cmd, args }),
  });
  assert.equal(response.status, 200);
  const answer = await response.json();
  assert.equal(answer.value?.success, true, JSON.stringify(answer));
  return answer.value.data;
}

async function residentKiB(pid) {
  const status = await fs.readFile(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
}

// An /events socket that takes the switch and then reads nothing more, as a frozen tab does.
async function stalledPage(launchUrl) {
  const url = new URL(launchUrl);
  const socket = net.connect(Number(url.port), "127.0.0.1");
  await new Promise((resolve, reject) => { socket.once("connect", resolve); socket.once("error", reject); });
  const headers = bridgeHeaders(launchUrl);
  socket.write([
    "GET /events HTTP/1.1", `Host: ${url.host}`, "Connection: Upgrade", "Upgrade: websocket",
    "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
    `Cookie: ${headers.Cookie}`, `Origin: ${headers.Origin}`, "", "",
  ].join("\r\n"));
  const head = await new Promise((resolve) => {
    let text = "";
    const onData = (chunk) => {
      text += chunk.toString("latin1");
      if (!text.includes("\r\n\r\n")) return;
      socket.off("data", onData);
      socket.pause();
      resolve(text);
    };
    socket.on("data", onData);
  });
  assert.match(head, /^HTTP\/1\.1 101 /);
  const closed = new Promise((resolve) => socket.once("close", resolve));
  socket.on("error", () => undefined);
  return { socket, closed };
}

// Under AddressSanitizer what the program frees waits in the allocator's quarantine (up to 256 MB)
// before it is used again, and counts in its resident size; the bound is on what the program keeps,
// so the program measured runs without a quarantine.
const withoutQuarantine = () => (process.env.KORVEL_SANITIZE === "address"
  ? { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "quarantine_size_mb=0", "thread_local_quarantine_size_kb=0"].filter(Boolean).join(":") }
  : {});

test("a page that stops reading its events is closed before it costs the program memory", async () => {
  program = await startProgram({ env: withoutQuarantine() });
  const { page } = await open(program.launchUrl);
  await page.waitForSelector("nav button[data-screen='deck']");
  const variable = await invoke(program.launchUrl, "create_variable", {
    variable: { name: "Big", type: "string", persistent: false },
  });
  const stalled = await stalledPage(program.launchUrl);
  const update = (value) => invoke(program.launchUrl, "update_variable", {
    variable: { uuid: variable.uuid, name: "Big", persistent: false, value },
  });
  const large = (i) => `${i}:`.padEnd(200 * 1024, "x");
  const warmUp = 20;
  for (let i = 0; i < warmUp; i += 1) await update(large(i));
  const before = await residentKiB(program.pid);
  let peak = before;
  // 200 MB of events, ten times the bound on the growth, a few calls at a time as a busy window
  // makes them.
  const updates = 1000;
  const inFlight = 4;
  for (let i = 0; i < updates; i += inFlight) {
    const calls = Array.from({ length: Math.min(inFlight, updates - i) }, (_, k) => update(large(warmUp + i + k)));
    await Promise.all(calls);
    if (i % 100 < inFlight) peak = Math.max(peak, await residentKiB(program.pid));
  }
  peak = Math.max(peak, await residentKiB(program.pid));
  assert.ok(peak - before < 20 * 1024, `the program grew by ${Math.round((peak - before) / 1024)} MB`);

  // The stalled socket was closed; the page that reads goes on hearing every update.
  stalled.socket.resume();
  await Promise.race([stalled.closed, new Promise((_, reject) => setTimeout(() => reject(new Error("the stalled page is still open")), waitLimitMs))]);
  await page.click("nav button[data-screen='variables']");
  await page.waitForSelector(`tr[data-variable-uuid='${variable.uuid}']`);
  await update("small");
  await page.waitForSelector(`tr[data-variable-uuid='${variable.uuid}'] td.value:text-is('small')`);
});

test("a device that asked while no window was open is shown when one opens, and admitted", async () => {
  program = await startProgram({ connectionPolicy: "askFirst", deviceApp: true });
  const device = (await open(program.deviceUrl, `localStorage.setItem("korvel.clientName", "Hall tablet");`)).page;
  await device.waitForSelector("#pending:not([hidden])");

  const { page } = await open(program.launchUrl);
  const ask = page.locator("form.modal[aria-label='A device asks to connect']");
  await ask.locator("p:has(strong:text-is('Hall tablet')):text('wants to connect')").waitFor();
  await ask.locator("button[data-role='ok']").click();
  await device.waitForSelector("#deck:not([hidden])");
  // Asked once, however often the request reached the page.
  await page.click("nav button[data-screen='devices']");
  await page.waitForSelector(".client-list .client:has(strong:text-is('Hall tablet')) .badge.online");
  assert.equal(await ask.count(), 0);
});

test("the open window goes on working across a restart and shows where devices connect", async () => {
  program = await startProgram();
  const { page } = await open(program.launchUrl);
  await createBoard(page, "Before");
  await page.click("nav button[data-screen='devices']");
  const addresses = page.locator(".addresses li.address");
  await addresses.first().waitFor();
  for (const text of await addresses.allTextContents()) {
    assert.match(text, new RegExp(`^http://\\S+:${program.port}/client$`));
  }
  assert.equal(await page.locator(".messages .message.error").count(), 0);

  const started = () => program.output().split("front-end bridge listening").length - 1;
  assert.equal(started(), 1);
  await page.click("nav button[data-screen='settings']");
  await page.click("button:text-is('Restart')");
  await waitFor("the program to start again", async () => started() === 2);

  // The same page, untouched: its calls and its events reach the program that took over.
  await page.click("nav button[data-screen='deck']");
  await page.waitForSelector(".board .board-name:text-is('Before')");
  await createBoard(page, "After");
  assert.equal(await page.locator(".messages .message.error").count(), 0);
  // No second window was opened for it.
  assert.equal((await program.launches()).length, 1);
});

test("on a machine whose only IPv4 address is public, the Devices screen and the log show it", async () => {
  const library = process.env.KORVEL_PUBLIC_IPV4_LIBRARY;
  assert.ok(library, "KORVEL_PUBLIC_IPV4_LIBRARY names no library");
  const env = { LD_PRELOAD: library };
  // The library comes before the sanitizer's runtime among the program's libraries, which is fine here.
  if (process.env.KORVEL_SANITIZE === "address") {
    env.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, "verify_asan_link_order=0"].filter(Boolean).join(":");
  }
  program = await startProgram({ env });
  const { page } = await open(program.launchUrl);
  await page.click("nav button[data-screen='devices']");
  const addresses = page.locator(".addresses li.address");
  await addresses.first().waitFor();
  const shown = await addresses.allTextContents();
  assert.equal(shown[0], `http://203.0.113.7:${program.port}/client`);
  // Besides it only the host's name under ".local"; loopback is left out while there is an address.
  for (const text of shown.slice(1)) assert.match(text, new RegExp(`^http://[^/:]+\\.local:${program.port}/client$`));
  assert.equal(await page.locator(".addresses .field-error").count(), 0);
  assert.equal(await page.locator(".messages .message.error").count(), 0);
  assert.match(program.output(), new RegExp(`Devices connect at.*http://203\\.0\\.113\\.7:${program.port}/client`));
});

test("once the program has stopped, the window says so once and adds nothing to it", async () => {
  program = await startProgram();
  const opened = await open(program.launchUrl);
  const { page } = opened;
  await page.waitForSelector("nav button[data-screen='deck']");
  await program.stop();
  program = null;
  const errors = page.locator(".messages .message.error");
  await errors.filter({ hasText: "Korvel has stopped" }).waitFor();
  await page.waitForTimeout(1000);
  assert.equal(await errors.count(), 1);
  assert.equal(await page.locator("nav button[data-screen='devices']").isDisabled(), true);
  // The browser reports the refused attempts on its console; they are the stop itself.
  opened.problems.splice(0, opened.problems.length,
    ...opened.problems.filter((p) => !/ERR_CONNECTION_REFUSED|Failed to load resource/.test(p)));
});
