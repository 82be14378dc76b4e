// Profiles: create, rename, delete, pick; the grid's rows and columns and the item style.

import { invoke } from "../bridge";
import { button, field, h, input, intOf, replace } from "../dom";
import * as r from "../records";
import { profileLabel } from "../names";
import { store } from "../state";
import { askText, attempt, confirmAction, modal } from "../ui";

export async function profilesScreen(root: HTMLElement): Promise<() => void> {
  const list = h("ul", { class: "profile-list" });
  root.append(h("h2", {}, "Profiles"), list,
    button("New profile", () => void create(), { class: "primary", "data-action": "new-profile" }));

  const render = () => {
    replace(list, ...store.profiles.map((p) => h("li", { class: p.id === store.selection.profileId ? "profile current" : "profile", "data-profile-id": String(p.id) },
      h("strong", {}, profileLabel(p, store.profiles)),
      h("span", { class: "muted" }, `${p.layout?.rows ?? 3} × ${p.layout?.cols ?? 5}`),
      p.id === store.selection.profileId ? h("span", { class: "badge" }, "current") : button("Pick", () => void attempt(() => store.pickProfile(p.id))),
      button("Rename", () => void rename(p)),
      button("Layout and style", () => void editLayout(p)),
      button("Delete", () => void remove(p)))));
  };

  const create = async () => {
    const name = await askText("New profile", "Name");
    if (name === null) return;
    const id = await attempt(() => invoke<number>("create_profile", { name }));
    if (id === undefined) return;
    await attempt(() => store.reloadProfiles());
  };
  const rename = async (p: r.ProfileDto) => {
    const name = await askText("Rename profile", "Name", p.name);
    if (name === null) return;
    await attempt(() => invoke("update_profile", { id: p.id, name }));
    await attempt(() => store.reloadProfiles());
  };
  const remove = async (p: r.ProfileDto) => {
    if (!(await confirmAction("Delete profile", `Delete the profile ${profileLabel(p, store.profiles)} with its boards?`))) return;
    await attempt(() => invoke<boolean>("delete_profile", { id: p.id }));
    // The current profile may have been the one deleted.
    await attempt(() => store.refresh());
  };
  const editLayout = async (p: r.ProfileDto) => {
    const result = await modal("Layout and style", (body) => {
      const rows = input(p.layout?.rows ?? 3, { type: "number", min: "1", max: "20", "aria-label": "Rows" });
      const cols = input(p.layout?.cols ?? 5, { type: "number", min: "1", max: "20", "aria-label": "Columns" });
      const s = p.style ?? r.style({ profileId: p.id });
      const spacing = input(s.spacing, { type: "number", min: "0", "aria-label": "Spacing" });
      const radius = input(s.itemBorderRadius, { type: "number", min: "0", "aria-label": "Corner radius" });
      const border = input(s.itemBorder, { type: "number", min: "0", "aria-label": "Border" });
      const borderColor = input(s.itemBorderColor, { "aria-label": "Border colour", placeholder: "#000000" });
      const itemColor = input(s.itemBackgroundColor, { "aria-label": "Item colour", placeholder: "#202020" });
      const background = input(s.backgroundColor, { "aria-label": "Background colour", placeholder: "#101010" });
      body.append(field("Rows", rows), field("Columns", cols), field("Spacing", spacing), field("Corner radius", radius),
        field("Border", border), field("Border colour", borderColor), field("Item colour", itemColor), field("Background colour", background));
      return () => {
        const rowCount = intOf(rows);
        const colCount = intOf(cols);
        if (rowCount === null || colCount === null || rowCount < 1 || colCount < 1) throw new Error("Rows and columns must be whole numbers from 1.");
        return {
          layout: r.layout(p.id, rowCount, colCount),
          style: r.style({
            ...s, profileId: p.id, spacing: intOf(spacing), itemBorderRadius: intOf(radius), itemBorder: intOf(border),
            itemBorderColor: borderColor.value || null, itemBackgroundColor: itemColor.value || null, backgroundColor: background.value || null,
          }),
        };
      };
    });
    if (!result) return;
    await attempt(() => invoke("set_profile_layout", { layout: result.layout }));
    await attempt(() => invoke("set_profile_style", { style: result.style }));
    await attempt(() => store.reloadProfiles());
  };

  render();
  return store.watch(render);
}
