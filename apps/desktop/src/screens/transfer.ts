// Profile transfer: export a profile to a file the user chooses, import one, and name the routines
// that the imported profile calls but this installation lacks.

import { invoke, saveFileDialog, openFileDialog } from "../bridge";
import { button, field, h, select } from "../dom";
import * as r from "../records";
import { profileLabel } from "../names";
import { store } from "../state";
import { attempt, showError, showInfo } from "../ui";

const filters = [{ name: "Korvel profile", extensions: ["korvelprofile", "zip"] }];

export async function transferScreen(root: HTMLElement): Promise<void> {
  const profile = select(store.profiles.map((p) => [String(p.id), profileLabel(p, store.profiles)]), String(store.selection.profileId ?? ""), { "aria-label": "Profile" });
  root.append(h("h2", {}, "Transfer"),
    h("p", { class: "hint" }, "An archive carries a profile with its boards, items and their pictures and sounds. Variables and routines do not travel in it: " +
      "an action that sets or reads a variable, or calls a routine, needs one of its own on the computer that imports it."),
    h("section", {}, h("h3", {}, "Export"), field("Profile", profile),
      button("Export to a file", () => void attempt(async () => {
        const chosen = store.profiles.find((p) => String(p.id) === profile.value);
        if (!chosen) return;
        const path = await saveFileDialog("Export profile", filters, `${chosen.name}.korvelprofile`);
        if (path === null) return;
        await invoke("export_profile", { profileId: chosen.id, path });
        showInfo(`${profileLabel(chosen, store.profiles)} was exported.`);
      }), { "data-action": "export" })),
    h("section", {}, h("h3", {}, "Import"),
      button("Import from a file", () => void attempt(async () => {
        const path = await openFileDialog("Import profile", filters);
        if (path === null) return;
        const imported = await invoke<r.ImportProfileResultDto>("import_profile", { path });
        // The imported profile is now the current one.
        await store.refresh();
        const found = store.profiles.find((p) => p.id === imported.profileId);
        const name = found ? profileLabel(found, store.profiles) : "The profile";
        showInfo(`${name} was imported.`);
        if (imported.missingRoutineUuids.length > 0) {
          showError(`${name} calls routines that do not exist on this computer:`,
            h("ul", {}, ...imported.missingRoutineUuids.map((uuid) => h("li", { class: "missing-routine" }, uuid))));
        }
      }), { "data-action": "import" })));
}
