// The window's page in the native window's own view (WebKitGTK, through the module the program loads)
// on an Xvfb screen of its own, for the checks whose answer depends on the engine: how it lays the
// page out, what it draws, how its drop-down lists open, what a real key or click does there.
// tests/e2e/window/view_driver.cpp holds the view; this side speaks its JSON lines.

import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

import { waitLimitMs } from "./harness.mjs";
import { until } from "../program.mjs";

const driverPath = process.env.KORVEL_VIEW_DRIVER;
const modulePath = process.env.KORVEL_WINDOW_MODULE;

// Why the native view cannot be opened here, or null when it can.
export async function nativeViewMissing() {
  if (!driverPath || !modulePath) return "KORVEL_VIEW_DRIVER or KORVEL_WINDOW_MODULE names nothing";
  for (const file of [driverPath, modulePath, "/usr/bin/Xvfb"]) {
    try {
      await fs.access(file);
    } catch {
      return `${file} is missing`;
    }
  }
  return null;
}

// An Xvfb screen of `width`×`height`; it picks its own display number.
async function startScreen(width, height) {
  const server = spawn("/usr/bin/Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  let errors = "";
  server.stderr.on("data", (chunk) => { errors += chunk; });
  let number = "";
  server.stdio[3].on("data", (chunk) => { number += chunk; });
  await until(() => {
    if (server.exitCode !== null) throw new Error(`Xvfb ended: ${errors}`);
    return number.includes("\n");
  }, "the screen to start", 20_000);
  return { display: `:${number.trim()}`, stop: () => { server.kill("SIGTERM"); return once(server, "exit"); } };
}

// A screen image: `at(x, y)` is 0xRRGGBB.
function readPpm(buffer) {
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(buffer.subarray(0, 64).toString("latin1"));
  if (!header) throw new Error("not a screen image");
  const width = Number(header[1]);
  const height = Number(header[2]);
  const start = header[0].length;
  return {
    width, height,
    at(x, y) {
      const i = start + (y * width + x) * 3;
      return (buffer[i] << 16) | (buffer[i + 1] << 8) | buffer[i + 2];
    },
  };
}

// Opens `url` (the bridge's launch address) in a native view of `width`×`height` filling a screen of
// the same size. `allowedOrigins` adds to the page's own. Resolves once the page has shown the window.
export async function openNativeView({ url, width, height, allowedOrigins = [] }) {
  const screen = await startScreen(width, height);
  const root = await fs.mkdtemp(path.join(os.tmpdir(), "korvel-view-"));
  const driver = spawn(driverPath, [modulePath, url, String(width), String(height), ...allowedOrigins], {
    env: {
      ...process.env, DISPLAY: screen.display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11",
      // Nothing of the caller's desktop: no session bus, no accessibility bus.
      DBUS_SESSION_BUS_ADDRESS: "disabled:", WAYLAND_DISPLAY: "",
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let errors = "";
  driver.stderr.on("data", (chunk) => { errors += chunk; });
  const pending = new Map();
  const logs = [];
  let loaded = false;
  let nextId = 1;
  createInterface({ input: driver.stdout }).on("line", (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (message.event === "loaded") loaded = true;
    else if (message.event) logs.push(message);
    else if (pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if ("error" in message) reject(new Error(message.error));
      else resolve(message.value);
    }
  });
  const ended = once(driver, "exit").then(([code, signal]) => {
    for (const { reject } of pending.values()) reject(new Error(`the view's driver ended (${code ?? signal}): ${errors}`));
    pending.clear();
  });
  const send = (command) => new Promise((resolve, reject) => {
    if (driver.exitCode !== null) {
      reject(new Error(`the view's driver ended: ${errors}`));
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    driver.stdin.write(`${JSON.stringify({ id, ...command })}\n`);
  });

  // Runs `fn(...args)` in the page (an async function is awaited); its result comes back as JSON.
  const call = (fn, ...args) => send({ call: `return await (${fn.toString()})(...${JSON.stringify(args)});` });
  const waitFor = (what, fn, ...args) => until(() => call(fn, ...args), what, waitLimitMs);
  // The centre of the first element matching `selector`, in the view's coordinates, once it is shown.
  const centre = (selector) => waitFor(`${selector} to be shown`, (s) => {
    const element = document.querySelector(s);
    if (!element) return null;
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return null;
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
  }, selector);

  const view = {
    call, waitFor, logs,
    // A real click of the pointer on the element, as a hand makes it.
    async click(selector) {
      await send({ click: await centre(selector) });
    },
    clickAt: (x, y) => send({ click: [x, y] }),
    key: (name) => send({ key: name }),
    resize: async (w, h) => {
      await send({ resize: [w, h] });
      await waitFor(`the page to be ${w}×${h}`, (ww, hh) => innerWidth === ww && innerHeight === hh, w, h);
    },
    // The whole screen as the display shows it, and where the view's corner is on it.
    async screenshot() {
      // What the page laid out last is on the screen once two frames have been drawn since.
      await call(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const file = path.join(root, "screen.ppm");
      const { origin } = await send({ shot: file });
      return { ...readPpm(await fs.readFile(file)), origin };
    },
    // The lists and menus open over the page, each as {x, y, width, height} on the screen.
    popups: () => send({ popups: true }),
    problems: () => call(() => window.__viewProblems ?? ["the page's error watch is missing"]),
    async close() {
      driver.stdin.end();
      const timer = setTimeout(() => driver.kill("SIGKILL"), 10_000);
      await ended;
      clearTimeout(timer);
      await screen.stop();
      await fs.rm(root, { recursive: true, force: true });
    },
  };
  try {
    await until(() => {
      if (driver.exitCode !== null) throw new Error(`the view's driver ended: ${errors}`);
      return loaded;
    }, "the page to show the window", waitLimitMs);
  } catch (error) {
    await view.close();
    throw error;
  }
  return view;
}
