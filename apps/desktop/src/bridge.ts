// The one way to the program: commands over POST invoke and events over the events WebSocket of
// the loopback bridge that serves this page. Both are named relative to the page: the bridge serves
// it below a path of its own, the only one its cookie is sent to. The bridge answers every call with {"ok", "value"} or
// {"ok": false, "error"}; the program's own commands put their result envelope
// {"success", "data", "error"} in "value".

export class CallRejected extends Error {}
// A command's own failure: the message is the envelope's error text, shown as it stands.
export class CommandFailed extends Error {}
// The program did not answer at all: it is restarting, or it has stopped (see onProgramStopped).
export class ProgramUnreachable extends CallRejected {}

export const unreachableText = "Korvel does not answer right now. Try again in a moment.";
export const stoppedText = "Korvel has stopped. Start it again to go on: it opens a new window.";

interface Transport {
  ok: boolean;
  value?: unknown;
  error?: string;
}

interface Envelope<T> {
  success: boolean;
  data: T | null;
  error: string | null;
}

// Calls a command and gives the transport's value as it is (shell commands, reveal_main_window).
export async function call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch("invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
  } catch {
    throw new ProgramUnreachable(stopped ? stoppedText : unreachableText);
  }
  if (!response.ok) {
    const text = await response.text().catch(() => "");
    throw new CallRejected(text || `The program answered ${response.status}`);
  }
  const answer = (await response.json()) as Transport;
  if (!answer.ok) throw new CallRejected(answer.error ?? `${cmd} was refused`);
  return answer.value ?? null;
}

// Calls one of the program's commands and gives its envelope's data.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const value = await call(cmd, args);
  if (value === null || typeof value !== "object" || !("success" in value)) {
    throw new CallRejected(`${cmd} answered without a result envelope`);
  }
  const envelope = value as Envelope<T>;
  if (!envelope.success) throw new CommandFailed(envelope.error ?? "");
  return envelope.data as T;
}

// The text to show for any failure of a call.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

// ---- events

export type EventName =
  | "item-state-updates"
  | "client-updates"
  | "variable:updated"
  | "variable:deleted"
  | "plugin:status-updated"
  | "plugin:connections-updated"
  | "client-connection-request"
  | "marketplace:installation-phase"
  | "action:step-failed"
  | "action:step-warning"
  | "file:copy-progress";

type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();
const reconnectWatchers = new Set<() => void>();
const stopWatchers = new Set<() => void>();
let socket: WebSocket | null = null;
let opened: Promise<void> | null = null;
let everOpen = false;
let stopped = false;
// Attempts in a row that did not open. While the program restarts, its successor takes over the
// bridge's socket, and a new attempt waits for it instead of failing; attempts that keep failing
// mean that the program has stopped for good, and nothing will answer this page again.
let failures = 0;
const retryDelaysMs = [250, 500, 1000, 2000, 4000];

function connect(): Promise<void> {
  if (opened) return opened;
  if (stopped) return Promise.resolve();
  opened = new Promise<void>((resolve) => {
    const url = new URL("events", location.href);
    url.protocol = location.protocol === "https:" ? "wss:" : "ws:";
    const ws = new WebSocket(url);
    let wasOpen = false;
    socket = ws;
    ws.onopen = () => {
      wasOpen = true;
      failures = 0;
      const again = everOpen;
      everOpen = true;
      resolve();
      // Whatever was emitted while the socket was down is lost: the watchers fetch what they show.
      if (again) for (const watcher of [...reconnectWatchers]) watcher();
    };
    ws.onmessage = (message) => {
      let parsed: { event?: unknown; payload?: unknown };
      try {
        parsed = JSON.parse(String(message.data));
      } catch {
        return;
      }
      if (typeof parsed.event !== "string") return;
      for (const handler of handlers.get(parsed.event) ?? []) {
        try {
          handler(parsed.payload ?? null);
        } catch (e) {
          console.warn(`A listener of ${parsed.event} failed`, e);
        }
      }
    };
    ws.onclose = () => {
      socket = null;
      opened = null;
      resolve();
      if (!wasOpen) failures += 1;
      if (failures >= retryDelaysMs.length) {
        stopped = true;
        for (const watcher of [...stopWatchers]) watcher();
        return;
      }
      if (handlers.size > 0 || reconnectWatchers.size > 0) {
        setTimeout(() => void connect(), retryDelaysMs[failures]!);
      }
    };
  });
  return opened;
}

// Listens to one of the program's events; gives the function that stops listening.
export function listen<T = unknown>(event: EventName, handler: (payload: T) => void): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler as Handler);
  void connect();
  return () => {
    set!.delete(handler as Handler);
    if (set!.size === 0) handlers.delete(event);
  };
}

// Calls `watcher` each time the event socket opens again after it was lost.
export function onReconnect(watcher: () => void): () => void {
  reconnectWatchers.add(watcher);
  void connect();
  return () => reconnectWatchers.delete(watcher);
}

// Calls `watcher` once the program is found to have stopped for good.
export function onProgramStopped(watcher: () => void): void {
  stopWatchers.add(watcher);
}

export function programStopped(): boolean {
  return stopped;
}

// Resolves once the event socket is open (or has failed once), so that no change is missed.
export function eventsReady(): Promise<void> {
  return connect();
}

export function eventsConnected(): boolean {
  return socket !== null && socket.readyState === WebSocket.OPEN;
}

// ---- shell commands

export interface DialogFilter {
  name: string;
  extensions: string[];
}

// The file the user picked, or null when the dialog was cancelled.
export async function openFileDialog(title: string, filters: DialogFilter[] = []): Promise<string | null> {
  const value = await call("plugin:dialog|open", { options: { title, filters, multiple: false, directory: false } });
  if (Array.isArray(value)) return typeof value[0] === "string" ? value[0] : null;
  return typeof value === "string" ? value : null;
}

export async function saveFileDialog(title: string, filters: DialogFilter[], defaultPath?: string): Promise<string | null> {
  const value = await call("plugin:dialog|save", { options: { title, filters, defaultPath } });
  return typeof value === "string" ? value : null;
}

export async function openUrl(url: string): Promise<void> {
  await call("plugin:opener|open_url", { url });
}

export async function appVersion(): Promise<string> {
  return String(await call("plugin:app|version"));
}
