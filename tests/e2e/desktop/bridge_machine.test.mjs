// The window's bridge on the real program: the Devices screen shows where devices connect on a machine
// whose only IPv4 address is public; the window says once, plainly, when the program has stopped; and
// its cookie reaches no other service of this computer.

import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";

import { programTests, waitFor, waitLimitMs } from "./harness.mjs";

const tests = programTests();
const open = (url, initScript = null) => tests.open(url, initScript);
const startProgram = (options) => tests.start(options);
let program;

test("on a machine whose only IPv4 address is public, the Devices screen and the log show it and no IPv6 address", async () => {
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
  const addresses = page.locator(".addresses li.address .url");
  await addresses.first().waitFor();
  const shown = await addresses.allTextContents();
  assert.equal(shown[0], `http://203.0.113.7:${program.port}/client`);
  // Besides it only the host's name under ".local"; loopback is left out while there is an address.
  for (const text of shown.slice(1)) assert.match(text, new RegExp(`^http://[^/:]+\\.local:${program.port}/client$`));
  assert.equal(await page.locator(".addresses .field-error").count(), 0);
  assert.equal(await page.locator(".messages .message.error").count(), 0);
  // The start-up logs the addresses once it has ended, which can be after the window showed them.
  const logged = () => program.output().split("\n").filter((line) => line.includes("Devices connect at"));
  await waitFor("the log to name the address", () => logged().length > 0);
  const told = logged();
  assert.match(told.join("\n"), new RegExp(`http://203\\.0\\.113\\.7:${program.port}/client`));
  // The interface's IPv6 address is left out: the main server does not listen on IPv6.
  for (const line of told) assert.doesNotMatch(line, /\[|fd00::7/);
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

test("the window's cookie is sent to no other local service, and the window works", async () => {
  program = await startProgram();
  const { page } = await open(program.launchUrl);
  await page.waitForSelector("nav button[data-screen='deck']");
  const cookieName = `korvel_bridge_${new URL(program.launchUrl).port}`;

  // Another web service on this computer, opened in the same browser: at its root and at paths
  // like the window's, it is sent no cookie of the bridge.
  const heard = [];
  const other = http.createServer((request, response) => {
    heard.push({ url: request.url, cookie: request.headers.cookie ?? "" });
    response.writeHead(200, { "Content-Type": "text/html" }).end("<p>another service</p>");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  try {
    const otherPort = other.address().port;
    const visited = ["/", "/s/", "/invoke"];
    const visitor = await page.context().newPage();
    visitor.setDefaultTimeout(waitLimitMs);
    for (const pathname of visited) await visitor.goto(`http://127.0.0.1:${otherPort}${pathname}`);
    await visitor.close();
    assert.deepEqual(visited.filter((v) => !heard.some(({ url }) => url === v)), []);
    for (const { url, cookie } of heard) assert.ok(!cookie.includes(cookieName), `${url} was sent the bridge's cookie`);
    const sent = await page.context().cookies([`http://127.0.0.1:${otherPort}/`, `http://localhost:${otherPort}/`]);
    assert.deepEqual(sent.map((c) => c.name), []);
  } finally {
    // A socket the browser opened ahead of a request it never sent is not idle to the server, whose
    // close would wait for it until the browser gives it up: end every connection with the close.
    const closed = new Promise((resolve) => other.close(resolve));
    other.closeAllConnections();
    await closed;
  }

  // The browser holds the cookie for the window's own path alone, and the window's calls work.
  assert.match(new URL(page.url()).pathname, /^\/s\/[0-9a-f]{32}\/$/);
  const held = (await page.context().cookies()).filter((c) => c.name === cookieName);
  assert.deepEqual(held.map((c) => c.path), [new URL(page.url()).pathname]);
  const answer = await page.evaluate(async () => (await fetch("invoke", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: '{"cmd":"get_profiles","args":{}}',
  })).json());
  assert.equal(answer.ok, true);
  assert.equal(answer.value.success, true);
});
