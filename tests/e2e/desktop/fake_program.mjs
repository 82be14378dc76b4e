// The built front-end served the way the program's bridge serves it (the same content-security
// policy, /invoke, /events), with every command answered by the test's own handlers, and a second
// server in the place of the program's main server for plugin editor pages. It lets the front-end's
// behaviour be driven where the program's commands do not answer yet.

import { createRequire } from "node:module";
import fs from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.resolve(here, "../../../apps/desktop/package.json"));
const { WebSocketServer } = require("ws");

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png", ".svg": "image/svg+xml" };

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

async function serveFile(root, pathname, response, headers = {}) {
  const file = path.resolve(root, "." + decodeURIComponent(pathname));
  if (!file.startsWith(root + path.sep)) {
    response.writeHead(404).end();
    return;
  }
  try {
    const bytes = await fs.readFile(file);
    response.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream", ...headers }).end(bytes);
  } catch {
    response.writeHead(404).end();
  }
}

// `commands`: name -> (args) => data (or a promise of it); a handler that throws answers a failed
// envelope with the error's message. A name without a handler is refused as the program refuses it.
// `files`: the data folder's stored files, served below "/asset/" by name.
export async function startFakeProgram({ dist, pluginPages = {}, commands = {}, files = {} }) {
  const root = path.resolve(dist);
  const calls = [];
  const sockets = new Set();

  const editorServer = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const page = pluginPages[url.pathname];
    if (page === undefined) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(url.pathname)] ?? "text/html; charset=utf-8" }).end(page);
  });
  const mainPort = await listen(editorServer);
  const policy = `default-src 'self'; script-src 'self'; frame-src http://127.0.0.1:${mainPort} http://localhost:${mainPort}; frame-ancestors 'none'`;

  const bridge = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (url.pathname === "/invoke" && request.method === "POST") {
      let body = "";
      for await (const chunk of request) body += chunk;
      const { cmd, args } = JSON.parse(body);
      calls.push({ cmd, args });
      const handler = commands[cmd];
      let answer;
      if (!handler) {
        answer = { ok: false, error: `unknown command \`${cmd}\`` };
      } else {
        try {
          const data = await handler(args ?? {});
          answer = { ok: true, value: cmd === "reveal_main_window" || cmd.startsWith("plugin:") ? (data ?? null) : { success: true, data: data ?? null, error: null } };
        } catch (e) {
          answer = { ok: true, value: { success: false, data: null, error: e.message } };
        }
      }
      response.writeHead(200, { "Content-Type": "application/json", "Content-Security-Policy": policy }).end(JSON.stringify(answer));
      return;
    }
    if (url.pathname.startsWith("/asset/")) {
      const file = files[decodeURIComponent(url.pathname.slice("/asset/".length))];
      if (file === undefined) response.writeHead(404).end();
      else response.writeHead(200, { "Content-Type": types[path.extname(url.pathname)] ?? "application/octet-stream" }).end(file);
      return;
    }
    const pathname = url.pathname === "/" ? "/index.html" : url.pathname;
    await serveFile(root, pathname, response, { "Content-Security-Policy": policy });
  });
  const events = new WebSocketServer({ noServer: true });
  bridge.on("upgrade", (request, socket, head) => {
    if (new URL(request.url, "http://127.0.0.1").pathname !== "/events") {
      socket.destroy();
      return;
    }
    events.handleUpgrade(request, socket, head, (ws) => {
      sockets.add(ws);
      ws.on("close", () => sockets.delete(ws));
    });
  });
  const port = await listen(bridge);

  return {
    url: `http://127.0.0.1:${port}/`,
    origin: `http://127.0.0.1:${port}`,
    mainOrigin: `http://127.0.0.1:${mainPort}`,
    mainPort,
    calls,
    commands,
    called: (cmd) => calls.filter((c) => c.cmd === cmd),
    pages: () => sockets.size,
    emit(event, payload) {
      const text = JSON.stringify({ event, payload });
      for (const ws of sockets) ws.send(text);
    },
    async stop() {
      for (const ws of sockets) ws.terminate();
      // A browser's socket opened ahead of a request is not idle to a server, whose close would wait for it.
      for (const server of [bridge, editorServer]) {
        const closed = new Promise((resolve) => server.close(resolve));
        server.closeAllConnections();
        await closed;
      }
    },
  };
}
