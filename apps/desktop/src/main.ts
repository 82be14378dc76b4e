// The desktop window: a navigation of screens beside the screen shown. Once its frame has rendered
// and its events flow, the program is asked to reveal the window; the first screen fills in after.

import "@fontsource-variable/inter";
import "./style.css";

import { call, eventsReady, invoke, listen, onProgramStopped, onReconnect, ProgramUnreachable, stoppedText } from "./bridge";
import { button, h, replace } from "./dom";
import { store } from "./state";
import { mountMessages, setScreenOpener, showError, showFailure, showInfo, showWarning } from "./ui";
import { stepFailed } from "./failures";
import { serverNotStarted, serverStartAdvice, serverStartFailure } from "./server_start";
import { installSelectLists } from "./select_list";
import { deckScreen } from "./screens/deck";
import { profilesScreen } from "./screens/profiles";
import { devicesScreen, watchConnectionRequests } from "./screens/devices";
import { settingsScreen } from "./screens/settings";
import { variablesScreen } from "./screens/variables";
import { routinesScreen } from "./screens/routines";
import { eventsScreen } from "./screens/events";
import { packagesScreen } from "./screens/packages";
import { transferScreen } from "./screens/transfer";

// A screen renders into its element and gives what to do when it is left.
export type Screen = (root: HTMLElement) => Promise<(() => void) | void>;

const screens: Array<[string, string, Screen]> = [
  ["deck", "Boards", deckScreen],
  ["profiles", "Profiles", profilesScreen],
  ["devices", "Devices", devicesScreen],
  ["variables", "Variables", variablesScreen],
  ["routines", "Routines", routinesScreen],
  ["events", "Events", eventsScreen],
  ["packages", "Packages", packagesScreen],
  ["transfer", "Transfer", transferScreen],
  ["settings", "Settings", settingsScreen],
];

let leave: (() => void) | void = undefined;
let showing = 0;
let shownId = "deck";

// The screen shown is kept in the address's fragment, so that a reload of the page comes back to it.
const screenInAddress = () => decodeURIComponent(location.hash.replace(/^#/, ""));

async function show(id: string, main: HTMLElement, nav: HTMLElement): Promise<void> {
  const entry = screens.find(([key]) => key === id) ?? screens[0]!;
  shownId = entry[0];
  if (screenInAddress() !== shownId) history.replaceState(null, "", `#${shownId}`);
  const turn = ++showing;
  if (leave) leave();
  leave = undefined;
  for (const link of nav.querySelectorAll("button")) link.classList.toggle("current", link.dataset.screen === entry[0]);
  const element = h("section", { class: `screen screen-${entry[0]}`, "data-screen": entry[0] });
  replace(main, element);
  try {
    const left = await entry[2](element);
    if (turn === showing) leave = left;
    else if (left) left();
  } catch (e) {
    showError(e);
  }
}

async function start(): Promise<void> {
  installSelectLists();
  const root = document.getElementById("root")!;
  const messages = h("div", { class: "messages" });
  const nav = h("nav", { class: "nav" });
  const main = h("main", { class: "main" }, h("p", { class: "muted" }, "Loading…"));
  replace(root, h("div", { class: "app" }, nav, h("div", { class: "content" }, messages, main)));
  mountMessages(messages);
  onProgramStopped(() => {
    for (const link of nav.querySelectorAll("button")) link.disabled = true;
    showError(new Error(stoppedText));
  });
  await eventsReady();
  // The window is shown as soon as its frame is on the page and its events flow; the first screen
  // fills in as its answers arrive, instead of the window waiting hidden for all of them.
  requestAnimationFrame(() => void call("reveal_main_window").catch(showError));
  watchConnectionRequests();
  watchFailedSteps();
  store.follow();
  // Read before the start-up has ended, the profiles or the selection may not be there yet ("Current
  // state unavailable"): the start-up makes them at its end, when they are read again
  // (tellAboutServerStart), and what still fails then is shown.
  await store.load().catch(() => undefined);
  // The screens can be picked only from here on: a pick made while the window was still loading
  // would be put back to the first screen as soon as that one was shown.
  for (const [id, label] of screens) {
    nav.appendChild(button(label, () => {
      void call("track_ui_click", { target: `nav.${id}`, page: id }).catch(() => undefined);
      void show(id, main, nav);
    }, { "data-screen": id }));
  }
  setScreenOpener((id) => void show(id, main, nav));
  await show(screenInAddress() || "deck", main, nav);
  // Events sent while the socket was down (a restart, or a page closed for lagging) are lost: the
  // selection and the screen shown are fetched again.
  onReconnect(() => void (async () => {
    try {
      await store.load();
    } catch (e) {
      showError(e);
    }
    await show(shownId, main, nav);
    void tellAboutServerStart();
  })());
  void tellAboutUsage();
  void tellAboutServerStart();
  // The first screen is on the page.
  requestAnimationFrame(() => {
    void invoke("report_screen", { width: screen.width, height: screen.height, scale: devicePixelRatio }).catch(() => undefined);
  });
}

// A step of a run that failed (a sound that cannot be opened, a plugin that does not answer) is shown
// whichever screen is up; the run itself went on with its next step.
function watchFailedSteps(): void {
  listen<{ action?: unknown; error?: unknown; message?: unknown; item?: unknown; board?: unknown }>("action:step-failed", (failure) => {
    if (!failure || typeof failure.error !== "string") return;
    // The program names the item, board and variable when it knows them; where its text is meant
    // for a developer, plain words go before it.
    if (typeof failure.message === "string" && failure.message !== "") {
      const words = typeof failure.action === "string"
        ? stepFailed(failure.action, typeof failure.item === "string" ? failure.item : null,
          typeof failure.board === "string" ? failure.board : null, failure.error)
        : null;
      if (words) showFailure(words, failure.message);
      else showError(failure.message);
      return;
    }
    const action = typeof failure.action === "string" ? failure.action.replace(/^system\./, "") : "an action";
    showError(`A step failed (${action}): ${failure.error}`);
  });
  // A step that succeeded without doing what it was set up for: a value that did not fit its variable.
  listen<{ message?: unknown }>("action:step-warning", (warning) => {
    if (warning && typeof warning.message === "string" && warning.message !== "") showWarning(warning.message);
  });
}

// A server that could not start leaves every device without the program: the user is told on
// whichever screen is up, not only in Settings. The answer comes once the start-up has finished,
// which makes the first profile and sets up the selection at its end: a page that read them before
// that reads them again now.
async function tellAboutServerStart(): Promise<void> {
  try {
    const failure = await serverStartFailure();
    if (failure !== null) showError(serverNotStarted(failure), serverStartAdvice());
    await store.refresh();
  } catch (e) {
    // A program that cannot be asked has already said so.
    if (!(e instanceof ProgramUnreachable)) showError(e);
  }
}

// Once, the user is told that usage is counted and where to turn that off; while counting is off
// there is nothing to tell.
async function tellAboutUsage(): Promise<void> {
  try {
    const [settings, shown] = await Promise.all([
      invoke<{ analytics?: { enabled?: boolean } }>("get_settings"), invoke<boolean>("get_analytics_notice_shown"),
    ]);
    if (shown || settings?.analytics?.enabled !== true) return;
    showInfo("Korvel counts how it is used, without your content, to improve it. You can turn this off in Settings.");
    await invoke("mark_analytics_notice_shown");
  } catch {
    // Without the notice commands there is nothing to tell.
  }
}

void start();
