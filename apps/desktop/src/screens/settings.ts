// Settings: the server's port (checked before it is saved), the connection policy, the tray and the
// usage analytics; the server's start-up failure, restarting, the version and the update check.

import { appVersion, call, invoke } from "../bridge";
import { button, checkbox, field, fieldError, h, input, intOf, replace, select } from "../dom";
import type { ClientDto } from "../records";
import { attempt, confirmAction, showInfo } from "../ui";
import { serverNotStarted, serverStartAdvice, serverStartFailure } from "../server_start";

type Policy = "AllowAll" | "AskFirst" | "BlockAll";
interface SettingsDto {
  server: { port: number; connectionPolicy: Policy };
  tray: { enabled: boolean };
  analytics: { enabled: boolean };
}

export async function settingsScreen(root: HTMLElement): Promise<void> {
  const settings = await invoke<SettingsDto>("get_settings");
  const port = input(settings.server.port, { type: "number", min: "1", max: "65535", name: "port", "aria-label": "Port" });
  const policy = select([["AskFirst", "Ask me first"], ["AllowAll", "Allow every device"], ["BlockAll", "Block new devices"]],
    settings.server.connectionPolicy, { name: "connectionPolicy", "aria-label": "New devices" });
  const tray = checkbox(settings.tray.enabled, { name: "tray" });
  const analytics = checkbox(settings.analytics.enabled, { name: "analytics" });
  const portValue = () => {
    const value = intOf(port);
    return value !== null && value >= 1 && value <= 65535 ? value : null;
  };
  const portError = fieldError(port, () => portValue() === null ? "The port must be a whole number from 1 to 65535." : null);
  const startError = h("div", { class: "start-error" });
  const about = h("div", { class: "about" });

  const save = async () => {
    const value = portValue();
    if (!portError.validate() || value === null) return;
    if (value !== settings.server.port && !(await invoke<boolean>("is_port_available", { port: value }))) {
      portError.show(`Port ${value} is in use by another program.`);
      return;
    }
    const next: SettingsDto = {
      server: { port: value, connectionPolicy: policy.value as Policy },
      tray: { enabled: tray.checked },
      analytics: { enabled: analytics.checked },
    };
    await invoke("set_settings", { settings: next });
    const portChanged = value !== settings.server.port;
    Object.assign(settings, next);
    showInfo(portChanged ? "Saved. The new port is used after a restart." : "Saved.");
  };

  // Connected devices lose the program while it restarts (they reconnect on their own): asked first.
  const restart = async () => {
    const clients = await invoke<ClientDto[]>("get_clients").catch(() => [] as ClientDto[]);
    const online = clients.filter((c) => c.online).length;
    if (online > 0 && !(await confirmAction("Restart Korvel",
      `${online === 1 ? "A device is" : `${online} devices are`} connected. ${online === 1 ? "It loses" : "They lose"} the connection while Korvel restarts, and reconnect${online === 1 ? "s" : ""} once it is back.`,
      "Restart"))) return;
    await invoke("restart_app");
  };

  root.append(h("h2", {}, "Settings"),
    h("form", { class: "settings-form", noValidate: true, on: { submit: (ev) => { ev.preventDefault(); void attempt(save); } } },
      field("Port", port), portError.element, field("New devices", policy), field("Tray icon", tray), field("Send anonymous usage statistics", analytics),
      h("div", { class: "inline" }, h("button", { type: "submit", class: "primary" }, "Save"),
        button("Restart", () => void attempt(restart), { "data-action": "restart" }))),
    startError, about);

  void attempt(async () => {
    const failure = await serverStartFailure();
    if (failure !== null) {
      replace(startError, h("p", { class: "message error", role: "alert" }, serverNotStarted(failure), " ", serverStartAdvice(true)));
    }
  });
  void attempt(async () => {
    const version = await appVersion();
    const status = h("span", { class: "update-status", role: "status" });
    replace(about, h("p", {}, `Korvel ${version}`), h("div", { class: "inline" }, button("Check for updates", () => void attempt(async () => {
      const update = (await call("plugin:updater|check")) as { version?: string } | null;
      replace(status, update && update.version ? `Version ${update.version} is available.` : "This is the newest version.");
    }), { "data-action": "check-updates" }), status));
  });
}
