// The host side of a plugin's editor page, loaded only when an editor is opened. The page runs in a
// sandboxed frame (scripts only, an opaque origin) served by the program's main server; it gets the
// grant with which it opens "/ws/editor" by a message posted to that frame's window alone, and the
// grant is revoked when the editor closes.
//
// Messages, each an object with a "type":
//   page -> host  "korvel-editor:ready"                     asks for the grant (sent again on request)
//   host -> page  "korvel-editor:grant"  {sessionId, token, port, pluginId, settings}
//   page -> host  "korvel-editor:settings" {settings}       the action's settings as JSON text, or null
//   page -> host  "korvel-editor:close"                     the page is done

import { invoke } from "./bridge";
import { checkJsonText } from "./actions";
import { button, h, showDialog } from "./dom";

export interface EditorGrant { sessionId: string; token: string }

export interface EditorRequest {
  pluginId: string;
  page: string; // the editor page's reference: the plugin's folder, then the page's path in it
  title: string;
  settings: string | null;
}

// `page` is the program's reference to the page: the plugin's folder, then the page's path inside it.
// The folder is not always named as the plugin is (a plugin copied in by hand keeps the folder name
// it came with), so the reference is used as it stands, kept below "/plugin".
export function editorUrl(port: number, page: string): string {
  const path = page.split("/").filter((part) => part !== "" && part !== "." && part !== "..").map(encodeURIComponent).join("/");
  return `http://127.0.0.1:${port}/plugin/${path}`;
}

// Resolves with the settings the page sent last (null: none), or undefined when cancelled.
export async function openPluginEditor(request: EditorRequest): Promise<string | null | undefined> {
  const port = await invoke<number>("get_server_port");
  const grant = await invoke<EditorGrant>("issue_editor_grant", { pluginId: request.pluginId });
  let revoked = false;
  const revoke = () => {
    if (revoked) return;
    revoked = true;
    void invoke("revoke_editor_grant", { sessionId: grant.sessionId }).catch(() => undefined);
  };

  return new Promise((resolve) => {
    let settings = request.settings;
    const frame = h("iframe", { class: "plugin-editor", sandbox: "allow-scripts", title: request.title, referrerpolicy: "no-referrer" });
    frame.src = editorUrl(port, request.page);
    const post = () => {
      frame.contentWindow?.postMessage({
        type: "korvel-editor:grant", sessionId: grant.sessionId, token: grant.token, port, pluginId: request.pluginId,
        settings: request.settings,
      }, "*");
    };
    const onMessage = (event: MessageEvent) => {
      // Only the frame opened here speaks for the editor.
      if (event.source !== frame.contentWindow || typeof event.data !== "object" || event.data === null) return;
      const data = event.data as { type?: unknown; settings?: unknown };
      if (data.type === "korvel-editor:ready") post();
      if (data.type === "korvel-editor:settings") {
        if (data.settings === null) settings = null;
        else if (typeof data.settings === "string" && checkJsonText(data.settings).ok) settings = data.settings;
      }
      if (data.type === "korvel-editor:close") close(settings);
    };
    const close = (value: string | null | undefined) => {
      window.removeEventListener("message", onMessage);
      hide();
      revoke();
      resolve(value);
    };
    window.addEventListener("message", onMessage);
    frame.addEventListener("load", post);
    const backdrop = h("div", { class: "backdrop" },
      h("div", { class: "modal wide", role: "dialog", "aria-label": request.title },
        h("h2", {}, request.title), frame,
        h("div", { class: "modal-actions" }, button("Cancel", () => close(undefined)), button("Done", () => close(settings), { class: "primary" }))));
    const hide = showDialog(backdrop);
    window.addEventListener("pagehide", revoke, { once: true });
  });
}
