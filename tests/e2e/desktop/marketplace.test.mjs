// A plugin installed from the Packages screen's marketplace on the real program, from a registry the
// test serves on 127.0.0.1: the window shows each installation phase in turn and then lists the
// plugin as installed.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { after, test } from "node:test";

import { zipOf } from "./files.mjs";
import { openFrontEnd, startProgram } from "./harness.mjs";

const pluginId = "com.example.clock";

let program;
let front;
let registry;

after(async () => {
  await front?.close();
  await program?.stop();
  if (registry) await new Promise((resolve) => registry.close(resolve));
});

// The registry: its plugin catalogue offers one plugin, whose archive it serves; every request is
// noted, and a path it does not know is answered 404.
async function startRegistry() {
  const manifest = { name: pluginId, title: "Clock", version: "1.0.0", description: "Shows the time.", apiVersion: 1, actions: [] };
  const archive = zipOf({ [`${pluginId}/manifest.json`]: JSON.stringify(manifest) });
  const checksum = crypto.createHash("sha256").update(archive).digest("hex");
  const catalogue = {
    packages: [{
      name: pluginId,
      recommendedVersion: "1.0.0",
      downloadCount: 12,
      manifest: { title: "Clock", description: "Shows the time.", author: "Example", platforms: ["linux"], apiVersion: 1 },
      versions: [{
        version: "1.0.0", status: "published",
        artifact: { objectKey: `${pluginId}/1.0.0.zip`, checksum, size: archive.length, sourceCommit: "c0ffee", publishedAt: "2026-12-01T00:00:00Z" },
      }],
    }],
  };
  const answers = {
    "/v1/plugins": { type: "application/json", body: JSON.stringify(catalogue) },
    "/v1/iconsets": { type: "application/json", body: JSON.stringify({ packages: [] }) },
    [`/v1/download/${pluginId}/1.0.0`]: { type: "application/zip", body: archive },
  };
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    const answer = request.method === "GET" ? answers[request.url] : undefined;
    if (!answer) response.writeHead(404).end();
    else response.writeHead(200, { "Content-Type": answer.type }).end(answer.body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, requests, url: `http://127.0.0.1:${server.address().port}` };
}

test("a plugin installed from the marketplace shows each installation phase, then is listed as installed", async () => {
  const served = await startRegistry();
  registry = served.server;
  program = await startProgram({ env: { KORVEL_REGISTRY_URL: served.url } });
  front = await openFrontEnd({ url: program.launchUrl });
  const { page } = front;

  await page.click("nav button[data-screen='packages']");
  await page.click("button:text-is('Browse plugins')");
  const listing = page.locator(`.listings .listing[data-package='${pluginId}']`);
  await listing.locator("strong:text-is('Clock')").waitFor();
  const installButton = listing.locator("button[data-action='install']");
  assert.equal(await installButton.textContent(), "Install 1.0.0");

  // Every text the phase shows, in the order it shows them, however quickly they follow each other.
  await page.evaluate((id) => {
    const phase = document.querySelector(`.listing[data-package='${id}'] .phase`);
    window.phasesShown = [];
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.phasesShown.push(node.textContent);
    }).observe(phase, { childList: true });
  }, pluginId);
  await installButton.click();
  await page.locator(`.plugin-list .plugin[data-plugin='${pluginId}']`).waitFor();
  await front.waitFor("the last phase", () => page.evaluate(() => window.phasesShown.includes("Installed")));
  assert.deepEqual(await page.evaluate(() => window.phasesShown),
    ["Starting the installation…", "Downloading…", "Verifying…", "Unpacking…", "Starting…", "Installed"]);
  assert.deepEqual(front.called("install_package").map((call) => call.args), [{ packageType: "plugin", packageId: pluginId }]);

  // The plugin the registry published is the one in the plugins folder and the one listed.
  const installed = JSON.parse(await fs.readFile(path.join(program.data, "plugins", pluginId, "manifest.json"), "utf8"));
  assert.deepEqual([installed.name, installed.version], [pluginId, "1.0.0"]);
  await page.locator(`.plugin-list .plugin[data-plugin='${pluginId}'] strong:text-is('Clock')`).waitFor();
  assert.ok(served.requests.includes("GET /v1/plugins"));
  assert.equal(served.requests.filter((r) => r === `GET /v1/download/${pluginId}/1.0.0`).length, 1);
  assert.deepEqual(front.problems, []);
});

test("a registry that cannot be reached is told in plain words with its address; the log keeps the detail", async () => {
  // A loopback port that nothing listens on any more.
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, "127.0.0.1", resolve));
  const address = `http://127.0.0.1:${closed.address().port}`;
  await new Promise((resolve) => closed.close(resolve));
  const unreachable = await startProgram({ env: { KORVEL_REGISTRY_URL: `${address}/` } });
  const window = await openFrontEnd({ url: unreachable.launchUrl });
  try {
    const { page } = window;
    await page.click("nav button[data-screen='packages']");
    const told = `Could not reach the package registry at ${address}: no connection could be made`;
    const message = page.locator(".messages .message.error");
    for (const control of ["Browse plugins", "Browse iconsets", "Check for updates"]) {
      await page.click(`button:text-is('${control}')`);
      await message.first().waitFor();
      assert.deepEqual(await message.locator(".message-text").allTextContents(), [told], control);
      await message.locator("button.dismiss").click();
      await message.first().waitFor({ state: "detached" });
    }
    const output = unreachable.output();
    for (const path of ["/v1/plugins", "/v1/iconsets"]) {
      assert.ok(output.includes(`error sending request for url (${address}${path})`), `${path} in the log:\n${output}`);
    }
    assert.deepEqual(window.problems, []);
  } finally {
    await window.close();
    await unreachable.stop();
  }
});
