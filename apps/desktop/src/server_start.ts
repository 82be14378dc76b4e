// A main server that did not start leaves every device without the program: wherever the window says
// so, it says why and what the user can do about it.

import { invoke } from "./bridge";
import { button, h } from "./dom";
import { openScreen } from "./ui";

// Why the main server did not start, or null when it runs. The answer comes once the start-up has
// finished.
export const serverStartFailure = () => invoke<string | null>("get_server_start_error");

export const serverNotStarted = (failure: string) => `The server did not start: ${failure}`;

// What to do about it; `here` is the Settings screen itself, where the port is changed.
export function serverStartAdvice(here = false): HTMLElement {
  return h("span", { class: "server-start-advice" },
    `Devices cannot connect until it does: change the port ${here ? "above" : "under Settings"}, save, and restart Korvel.`,
    here ? null : " ", here ? null : button("Open Settings", () => openScreen("settings"), { "data-action": "open-settings" }));
}
