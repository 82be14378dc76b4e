// Profile transfer: export a profile to a file the user chooses, import one, and name what the
// imported profile uses but this installation lacks: routines it calls, variables it sets or reads.

import { errorText, invoke, saveFileDialog, openFileDialog } from "../bridge";
import { button, field, h, replace, select } from "../dom";
import * as r from "../records";
import { missingVariablesSentence, missingVariableTypesSentence, profileLabel } from "../names";
import { store } from "../state";
import { exportFailed, importFailed } from "../failures";
import { attempt, showError, showFailure, showInfo } from "../ui";
import { variableTypesUsed } from "../variable_uses";

const filters = [{ name: "Korvel profile", extensions: ["korvelprofile", "zip"] }];

export async function transferScreen(root: HTMLElement): Promise<void> {
  const profile = select(store.profiles.map((p) => [String(p.id), profileLabel(p, store.profiles)]), String(store.selection.profileId ?? ""), { "aria-label": "Profile" });
  const report = h("div", { class: "import-report" });
  root.append(h("h2", {}, "Transfer"),
    h("p", { class: "hint" }, "An archive carries a profile with its boards, items and their pictures and sounds. Variables and routines do not travel in it, " +
      "only the ids its actions name them by: on another computer, an action that sets or reads a variable, or calls a routine, finds it only " +
      "where that computer has the very same one, and is otherwise mended by picking one of that computer's in the action."),
    h("section", {}, h("h3", {}, "Export"), field("Profile", profile),
      button("Export to a file", () => void attempt(async () => {
        const chosen = store.profiles.find((p) => String(p.id) === profile.value);
        if (!chosen) return;
        const path = await saveFileDialog("Export profile", filters, `${chosen.name}.korvelprofile`);
        if (path === null) return;
        const label = profileLabel(chosen, store.profiles);
        try {
          await invoke("export_profile", { profileId: chosen.id, path });
        } catch (e) {
          showFailure(exportFailed(label, path, errorText(e)), e);
          return;
        }
        showInfo(`${label} was exported to ${path}.`);
      }), { "data-action": "export" })),
    h("section", {}, h("h3", {}, "Import"),
      button("Import from a file", () => void attempt(async () => {
        const path = await openFileDialog("Import profile", filters);
        if (path === null) return;
        let imported: r.ImportProfileResultDto;
        try {
          imported = await invoke<r.ImportProfileResultDto>("import_profile", { path });
        } catch (e) {
          showFailure(importFailed(path, errorText(e)), e);
          return;
        }
        // The imported profile is now the current one.
        await store.refresh();
        const found = store.profiles.find((p) => p.id === imported.profileId);
        const name = found ? profileLabel(found, store.profiles) : "The profile";
        showInfo(`${name} was imported.${await followedDeviceMoved(imported.profileId, name)}`);
        if (imported.missingRoutineUuids.length > 0) {
          showError(`${name} calls routines that do not exist on this computer:`,
            h("ul", {}, ...imported.missingRoutineUuids.map((uuid) => h("li", { class: "missing-routine" }, uuid))));
        }
        replace(report, missingVariablesReport(name, imported, await missingVariableTypes(imported)));
      }), { "data-action": "import" }), report));
}

// An import makes its profile current, and the device the window follows shows it from then on.
async function followedDeviceMoved(profileId: number, profileName: string): Promise<string> {
  if (store.selection.clientId === null || store.selection.profileId !== profileId) return "";
  const clients = await invoke<r.ClientDto[]>("get_clients").catch(() => [] as r.ClientDto[]);
  const followed = clients.find((c) => c.id === store.selection.clientId);
  return followed && followed.profileId === profileId ? ` ${followed.name} now shows ${profileName}.` : "";
}

// The type the imported items' actions use each missing variable as (null where they fix none, or
// where the items cannot be read), in the order of the import's list.
async function missingVariableTypes(imported: r.ImportProfileResultDto): Promise<Array<r.VariableType | null>> {
  const missing = imported.missingVariableUuids ?? [];
  const wanted = new Set((imported.itemsMissingVariables ?? []).map((item) => item.itemId));
  if (missing.length === 0 || wanted.size === 0) return missing.map(() => null);
  try {
    const lists: r.ActionDto[][] = [];
    for (const board of await invoke<r.BoardDto[]>("get_boards", { profileId: imported.profileId })) {
      const state = await invoke<r.BoardStateDto>("get_board_state", { boardId: board.id });
      for (const shown of state.items.filter((i) => wanted.has(i.id))) {
        const item = await invoke<r.ItemDto | null>("get_item_by_position", { boardId: board.id, row: shown.row, col: shown.col });
        if (item) lists.push(...item.triggers.map((t) => t.actions), ...item.events.map((e) => e.actions));
      }
    }
    const used = variableTypesUsed(lists);
    return missing.map((uuid) => used.get(uuid) ?? null);
  } catch {
    return missing.map(() => null);
  }
}

// How many variables the imported actions use that this computer lacks, the types the actions use
// them as, and which items use them.
export function missingVariablesReport(name: string, imported: r.ImportProfileResultDto,
  types: ReadonlyArray<r.VariableType | null> = []): HTMLElement | null {
  const missing = imported.missingVariableUuids ?? [];
  if (missing.length === 0) return null;
  const items = imported.itemsMissingVariables ?? [];
  const typed = missingVariableTypesSentence(types);
  return h("div", { class: "missing-variables", role: "status" },
    h("p", {}, missingVariablesSentence(name, missing.length, items.length) + (typed === "" ? "" : ` ${typed}`)),
    h("ul", {}, ...items.map((item) => h("li", { class: "missing-variable-item", "data-item-id": String(item.itemId) }, itemPlace(item)))),
    h("details", {}, h("summary", {}, "The missing variables' ids"),
      h("ul", {}, ...missing.map((uuid) => h("li", { class: "missing-variable" }, uuid)))));
}

const itemPlace = (item: r.ImportedItemDto) => {
  const cell = `row ${item.row + 1}, column ${item.col + 1}`;
  const board = item.boardName ? ` of the board “${item.boardName}”` : "";
  return item.title ? `“${item.title}” (${cell}${board})` : `The item at ${cell}${board}`;
};
