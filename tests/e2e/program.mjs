// The real program as the browser tests and the benchmarks start it: a free port, the settings file
// of a data folder, a fake browser opener that notes the window's launch file, and the `korvel`
// process itself, whose end is checked: a test fails when the program crashed, exited with an error
// or printed a sanitizer report, also when the test itself passed. Node's own modules only, so that
// both web applications' test folders can import it.

import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

/**
 * A free port below the system's range for ports it picks itself. One from that range is free only
 * until the system hands it out, as the local end of a connection or as the program's own bridge
 * port: a fresh start binds its server once, without retrying, and would fail on it.
 */
export async function freePort() {
  let firstPicked = 32768;
  try {
    firstPicked = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || firstPicked;
  } catch {
    // No such file: the usual range.
  }
  const low = Math.max(1024, Math.floor(firstPicked / 2));
  const high = Math.max(low + 1, firstPicked);
  for (let attempt = 0; attempt < 1000; attempt++) {
    const port = low + Math.floor(Math.random() * (high - low));
    const bound = await new Promise((resolve) => {
      const server = createServer();
      server.once("error", () => resolve(false));
      server.listen(port, "0.0.0.0", () => server.close(() => resolve(true)));
    });
    if (bound) return port;
  }
  throw new Error("no free port below the system's own range");
}

/** The data folder's settings file: the server on `port` under `connectionPolicy`, no tray, no usage. */
export function writeSettings(data, { port, connectionPolicy = "allowAll" }) {
  writeFileSync(
    join(data, "store.json"),
    JSON.stringify({
      version: 1,
      settings: {
        server: { port, connectionPolicy },
        tray: { enabled: false },
        analytics: { enabled: false },
      },
    }),
  );
}

/**
 * An `xdg-open` in `bin` that appends what it is asked to open to `opened` instead of opening it; the
 * program opens its browser window through it.
 */
export function fakeOpener(bin, opened) {
  writeFileSync(opened, "");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`, { mode: 0o755 });
  return () => readFileSync(opened, "utf8").split("\n").filter(Boolean);
}

/** The window's address in a launch file the program wrote. */
export function launchAddress(launchFile) {
  const page = readFileSync(launchFile, "utf8");
  const match = /url=(http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+)/.exec(page);
  if (!match) throw new Error(`the launch file holds no address:\n${page}`);
  return match[1];
}

/** Polls `check` until it gives a true value, which it returns; fails with `what` after `timeout` ms. */
export async function until(check, what, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// What a sanitizer, or the C++ runtime, prints when it finds a fault.
const reportPattern =
  /ERROR: (AddressSanitizer|LeakSanitizer|MemorySanitizer)|WARNING: ThreadSanitizer|SUMMARY: (AddressSanitizer|ThreadSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer)|: runtime error: |terminate called after throwing/;

/** The first line of a fault report in the program's output, or null. */
export function faultReport(output) {
  const line = output.split("\n").find((l) => reportPattern.test(l));
  return line ?? null;
}

/**
 * Starts `binary` with `env`. `output()` is what it printed so far (both streams); `running()` whether it
 * neither ended nor was killed; `stop()` ends it with SIGTERM (SIGKILL after 15 s) and resolves with its
 * exit code, or rejects when it crashed, exited with an error before or on the request, or printed a
 * fault report. Calling `stop()` again gives the same answer.
 */
export function spawnProgram(binary, env) {
  const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => { output += chunk; });
  child.stderr.on("data", (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  let asked = false;
  let stopped = null;

  const judge = ({ code, signal }) => {
    const report = faultReport(output);
    if (report !== null) throw new Error(`the program reported a fault: ${report}\n${output}`);
    if (signal !== null && !(asked && signal === "SIGTERM")) {
      throw new Error(`the program was ended by ${signal}${asked ? "" : " before it was asked to stop"}:\n${output}`);
    }
    if (code !== null && code !== 0) throw new Error(`the program exited with ${code}:\n${output}`);
    return code ?? 0;
  };

  return {
    child,
    exited,
    output: () => output,
    running: () => child.exitCode === null && child.signalCode === null,
    stop() {
      stopped ??= (async () => {
        if (child.exitCode === null && child.signalCode === null) {
          asked = true;
          child.kill("SIGTERM");
          let timer;
          const ended = await Promise.race([exited, new Promise((resolve) => { timer = setTimeout(() => resolve(null), 15_000); })]);
          clearTimeout(timer);
          if (ended === null) {
            child.kill("SIGKILL");
            await exited;
            throw new Error(`the program did not end within 15 s of SIGTERM:\n${output}`);
          }
        }
        return judge(await exited);
      })();
      return stopped;
    },
  };
}
