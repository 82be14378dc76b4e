// Packages: the plugins and iconsets in use (status, errors, connections, where they come from),
// the marketplace with installation progress, updates and removal.

import { errorText, invoke, listen } from "../bridge";
import type { PluginDto } from "../catalog";
import { button, h, replace } from "../dom";
import { attempt, confirmAction, showError } from "../ui";

interface PluginErrorDto { name: string; errorCode: string; message: string }
interface IconsetDto { name: string; title: string; version: string | null; color: string; origin: string; icons: Array<{ name: string }> }
type Offer =
  | { kind: "install"; version: string }
  | { kind: "update"; installedVersion: string; version: string }
  | { kind: "upToDate"; installedVersion: string }
  | { kind: "blocked"; installedVersion: string | null; reason: { kind: string; verdict?: { kind: string } } };
interface Listing { name: string; title: string; description: string; author: string | null; recommendedVersion: string | null; downloadCount: number; offer: Offer }
interface PackageUpdateDto { packageId: string; installedVersion: string; recommendedVersion: string | null; offer: Offer; yanked: { reason: string | null } | null }
type Phase = { kind: "downloading" | "verifying" | "extracting" | "activating" | "completed" } | { kind: "failed"; failure: { category: string; message: string } };
type PackageType = "plugin" | "iconset";

const phaseText: Record<string, string> = {
  downloading: "Downloading…", verifying: "Verifying…", extracting: "Unpacking…", activating: "Starting…", completed: "Installed",
};

// How the program answers every marketplace command while no registry is named.
export const noRegistryText = "no package registry is set up";
// Learnt from the first answer of a marketplace command; the program's registry does not change while
// it runs.
let registryMissing = false;
let registryAnswered = false;

const noRegistrySentence = () => h("p", { class: "no-registry" },
  "No package registry is set up for this program, so nothing can be browsed, installed or updated here. " +
  "The README says how to name one.");

export async function packagesScreen(root: HTMLElement): Promise<() => void> {
  const installed = h("div", { class: "installed" });
  const market = h("div", { class: "marketplace" });
  const progress = new Map<string, HTMLElement>();
  const marketControls = h("div", { class: "inline" },
    button("Browse plugins", () => void browse("plugin")), button("Browse iconsets", () => void browse("iconset")),
    button("Check for updates", () => void updates()));
  root.append(h("h2", {}, "Packages"), installed, h("h2", {}, "Marketplace"), marketControls, market);
  // Without a registry every button of the marketplace can only fail: a sentence stands in for them.
  const withoutRegistry = () => {
    registryMissing = true;
    marketControls.remove();
    replace(market, noRegistrySentence());
  };
  if (registryMissing) withoutRegistry();
  else if (!registryAnswered) {
    // Asked once, quietly, so that a program without a registry shows no button that can only fail.
    void invoke("check_iconset_updates").then(() => { registryAnswered = true; }, (e: unknown) => {
      if (errorText(e).includes(noRegistryText)) withoutRegistry();
      registryAnswered = true;
    });
  }
  // Runs a marketplace command; a failure for want of a registry is told as the sentence, others as they stand.
  const ask = async <T>(step: () => Promise<T>): Promise<T | undefined> => {
    try {
      return await step();
    } catch (e) {
      if (errorText(e).includes(noRegistryText)) withoutRegistry();
      else showError(e);
      return undefined;
    }
  };

  const loadInstalled = async () => {
    const [plugins, errors, iconsets] = await Promise.all([
      invoke<PluginDto[]>("get_plugins"), invoke<PluginErrorDto[]>("get_plugin_errors").catch(() => [] as PluginErrorDto[]),
      invoke<IconsetDto[]>("get_iconsets"),
    ]);
    const none = (list: unknown[]) => (list.length === 0 ? h("p", { class: "none-installed" }, "None installed.") : null);
    replace(installed, h("h3", {}, "Plugins"), none(plugins),
      h("ul", { class: "plugin-list" }, ...plugins.map((p) => h("li", { class: "plugin", "data-plugin": p.name },
        h("strong", {}, p.title), h("span", { class: "muted" }, ` ${p.version}`),
        h("span", { class: `badge status-${p.status}` }, p.status),
        p.origin === "linked" ? h("span", { class: "badge" }, "development link") : h("span", { class: "badge" }, p.origin),
        p.errorMessage ? h("div", { class: "message error" }, p.errorCode ? `${p.errorCode}: ${p.errorMessage}` : p.errorMessage) : null,
        p.connections.length > 0 ? h("ul", { class: "connections" }, ...p.connections.map((c) => h("li", {}, `${c.title}: ${c.connected ? "connected" : "not connected"}`))) : null,
        p.editor ? button("Open", () => void attempt(async () => {
          const { openPluginEditor } = await import("../editor_bridge");
          await openPluginEditor({ pluginId: p.name, page: p.editor!, title: p.title, settings: null });
        })) : null,
        removable(p.origin) ? button("Remove", () => void remove("plugin", p.name, p.title)) : null))),
      errors.length > 0 ? h("ul", { class: "plugin-errors" }, ...errors.map((e) => h("li", { class: "message error" }, `${e.name}: ${e.errorCode}: ${e.message}`))) : null,
      h("h3", {}, "Iconsets"), none(iconsets),
      h("ul", { class: "iconset-list" }, ...iconsets.map((s) => h("li", { class: "iconset", "data-iconset": s.name },
        h("strong", {}, s.title), h("span", { class: "muted" }, ` ${s.version ?? ""} · ${s.icons.length} icons`),
        h("span", { class: "badge" }, s.origin === "linked" ? "development link" : s.origin),
        removable(s.origin) ? button("Remove", () => void remove("iconset", s.name, s.title)) : null))));
  };
  const removable = (origin: string) => origin === "installed" || origin === "manual";

  const remove = async (packageType: PackageType, packageId: string, title: string) => {
    if (!(await confirmAction("Remove package", `Remove ${title}?`, "Remove"))) return;
    await attempt(() => invoke("remove_package", { packageType, packageId }));
    await attempt(loadInstalled);
  };
  const install = async (packageType: PackageType, packageId: string) => {
    setPhase(packageId, "Starting the installation…");
    await attempt(() => invoke("install_package", { packageType, packageId }));
  };
  const setPhase = (packageId: string, text: string, failed = false) => {
    const holder = progress.get(packageId);
    if (holder) {
      replace(holder, text);
      holder.classList.toggle("error", failed);
    }
  };
  const offerControl = (packageType: PackageType, listing: { name: string; offer: Offer }) => {
    const status = h("span", { class: "phase", "data-package": listing.name });
    progress.set(listing.name, status);
    const offer = listing.offer;
    switch (offer.kind) {
      case "install":
        return h("span", {}, button(`Install ${offer.version}`, () => void install(packageType, listing.name), { "data-action": "install" }), status);
      case "update":
        return h("span", {}, button(`Update ${offer.installedVersion} → ${offer.version}`, () => void install(packageType, listing.name)), status);
      case "upToDate":
        return h("span", { class: "muted" }, `Installed ${offer.installedVersion}`);
      case "blocked":
        return h("span", { class: "muted" }, `Not available: ${offer.reason.verdict?.kind ?? offer.reason.kind}`);
    }
  };

  const browse = async (packageType: PackageType) => {
    replace(market, h("p", { class: "muted" }, "Loading…"));
    const listings = await ask(() => invoke<Listing[]>(packageType === "plugin" ? "browse_plugins" : "browse_iconsets"));
    if (!listings) { if (!registryMissing) replace(market); return; }
    replace(market, h("ul", { class: "listings" }, ...listings.map((l) => h("li", { class: "listing", "data-package": l.name },
      h("strong", {}, l.title), h("span", { class: "muted" }, ` ${l.author ?? ""} · ${l.downloadCount} downloads`),
      h("p", {}, l.description), offerControl(packageType, l)))));
  };
  const updates = async () => {
    const lists = await ask(() => Promise.all([invoke<PackageUpdateDto[]>("check_plugin_updates"), invoke<PackageUpdateDto[]>("check_iconset_updates")]));
    if (!lists) return;
    const [pluginUpdates, iconsetUpdates] = lists;
    const row = (packageType: PackageType) => (u: PackageUpdateDto) => h("li", {}, h("strong", {}, u.packageId), ` ${u.installedVersion} `,
      u.yanked ? h("span", { class: "message error" }, `This version was withdrawn${u.yanked.reason ? `: ${u.yanked.reason}` : ""}`) : null,
      offerControl(packageType, { name: u.packageId, offer: u.offer }));
    replace(market, h("ul", { class: "updates" }, ...pluginUpdates.map(row("plugin")), ...iconsetUpdates.map(row("iconset"))),
      pluginUpdates.length + iconsetUpdates.length === 0 ? h("p", {}, "Everything is up to date.") : null);
  };

  const stops = [
    listen<{ packageId: string; phase: Phase }>("marketplace:installation-phase", (event) => {
      if (!event || typeof event.packageId !== "string" || !event.phase) return;
      const phase = event.phase;
      if (phase.kind === "failed") setPhase(event.packageId, `Failed (${phase.failure.category}): ${phase.failure.message}`, true);
      else setPhase(event.packageId, phaseText[phase.kind] ?? phase.kind);
      if (phase.kind === "completed") void attempt(loadInstalled);
    }),
    listen("plugin:status-updated", () => void attempt(loadInstalled)),
    listen("plugin:connections-updated", () => void attempt(loadInstalled)),
  ];
  const stop = () => stops.forEach((s) => s());
  try {
    await loadInstalled();
  } catch (e) {
    stop();
    throw e;
  }
  return stop;
}
