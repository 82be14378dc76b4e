// A page that stops reading its events (a frozen tab) on the real program: a flood of large updates
// later the program has not grown by more than a bound, the page's socket was closed, and the page
// that reads heard every update. A file of its own, as the flood takes most of a file's time.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import { test } from "node:test";

import { until } from "../program.mjs";
import { programTests, waitLimitMs } from "./harness.mjs";

const tests = programTests();
const open = (url, initScript = null) => tests.open(url, initScript);
let program;

const tokenOf = (launchUrl) => new URL(launchUrl).searchParams.get("t");
const bridgeHeaders = (launchUrl) => {
  const url = new URL(launchUrl);
  return { Cookie: `korvel_bridge_${url.port}=${tokenOf(launchUrl)}`, Origin: url.origin };
};

// Calls a command over the bridge as the page does; gives the envelope's data. Node's own HTTP client
// on kept-alive connections: a thousand calls of 200 KB each cost it far less than fetch does.
const agent = new http.Agent({ keepAlive: true });
async function invoke(launchUrl, cmd, args = {}) {
  const url = new URL("/invoke", launchUrl);
  const body = JSON.stringify({ cmd, args });
  const { status, text } = await new Promise((resolve, reject) => {
    const request = http.request(url, {
      method: "POST", agent,
      headers: { ...bridgeHeaders(launchUrl), "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
    }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, text: Buffer.concat(chunks).toString("utf8") }));
      response.on("error", reject);
    });
    request.on("error", reject);
    request.end(body);
  });
  assert.equal(status, 200, text);
  const answer = JSON.parse(text);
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
  const stalled = { socket, closed: false };
  socket.once("close", () => { stalled.closed = true; });
  socket.on("error", () => undefined);
  return stalled;
}

// Under AddressSanitizer what the program frees waits in the allocator's quarantine (up to 256 MB)
// before it is used again, and counts in its resident size; the bound is on what the program keeps,
// so the program measured runs without a quarantine.
const withoutQuarantine = () => (process.env.KORVEL_SANITIZE === "address"
  ? { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "quarantine_size_mb=0", "thread_local_quarantine_size_kb=0"].filter(Boolean).join(":") }
  : {});

test("a page that stops reading its events is closed before it costs the program memory", async () => {
  program = await tests.start({ env: withoutQuarantine() });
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
  // The program may leave a page 4 MB unread before it closes it; the sockets' own buffers hold up
  // to about 6 MB more. 40 MB of events, four times the bound on the growth and of what the page may
  // be sent before it is closed, a few calls at a time as a busy window makes them: a program that
  // queues without bound grows by all of it and never closes the page.
  const growthBoundKiB = 10 * 1024;
  const updates = 200;
  const inFlight = 4;
  for (let i = 0; i < updates; i += inFlight) {
    const calls = Array.from({ length: Math.min(inFlight, updates - i) }, (_, k) => update(large(warmUp + i + k)));
    await Promise.all(calls);
    if (i % 100 < inFlight) peak = Math.max(peak, await residentKiB(program.pid));
  }
  peak = Math.max(peak, await residentKiB(program.pid));
  assert.ok(peak - before < growthBoundKiB, `the program grew by ${Math.round((peak - before) / 1024)} MB`);

  // The stalled socket was closed; the page that reads goes on hearing every update.
  stalled.socket.resume();
  await until(() => stalled.closed, "the stalled page to be closed", waitLimitMs);
  await page.click("nav button[data-screen='variables']");
  await page.waitForSelector(`tr[data-variable-uuid='${variable.uuid}']`);
  await update("small");
  await page.waitForSelector(`tr[data-variable-uuid='${variable.uuid}'] td.value:text-is('small')`);
});
