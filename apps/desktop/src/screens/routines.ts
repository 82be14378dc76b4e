// Routines: create, rename, duplicate, delete, their parameters and actions, and a test run.

import { invoke } from "../bridge";
import { actionList } from "../action_editor";
import { Catalog } from "../catalog";
import { button, h, input, replace, select } from "../dom";
import * as r from "../records";
import { askText, attempt, confirmAction, modal, showInfo } from "../ui";

export async function routinesScreen(root: HTMLElement): Promise<void> {
  const list = h("ul", { class: "routine-list" });
  root.append(h("h2", {}, "Routines"), list, button("New routine", () => void create(), { class: "primary", "data-action": "new-routine" }));

  const load = async () => {
    const routines = await invoke<r.RoutineDto[]>("get_routines");
    replace(list, ...routines.map((x) => h("li", { class: "routine", "data-routine-uuid": x.uuid },
      h("strong", {}, x.name), h("span", { class: "muted" }, x.params.map((p) => p.name).join(", ")),
      button("Edit", () => void edit(x)),
      button("Test", () => void attempt(async () => { await invoke("test_routine", { id: x.id }); showInfo(`${x.name} ran.`); })),
      button("Rename", () => void rename(x)),
      button("Duplicate", () => void attempt(async () => { await invoke("duplicate_routine", { id: x.id }); await load(); })),
      button("Delete", () => void remove(x)))));
  };
  const create = async () => {
    const name = await askText("New routine", "Name");
    if (name === null) return;
    if (await attempt(() => invoke<r.RoutineDto>("create_routine", { name, actions: [] }))) await attempt(load);
  };
  const rename = async (x: r.RoutineDto) => {
    const name = await askText("Rename routine", "Name", x.name);
    if (name === null) return;
    if (await attempt(() => invoke<r.RoutineDto>("rename_routine", { id: x.id, name }))) await attempt(load);
  };
  const remove = async (x: r.RoutineDto) => {
    if (!(await confirmAction("Delete routine", `Delete ${x.name}? Actions that call it stop doing so.`))) return;
    await attempt(() => invoke("delete_routine", { id: x.id }));
    await attempt(load);
  };
  const edit = async (x: r.RoutineDto) => {
    const current = await attempt(() => invoke<r.RoutineActionsDto>("get_routine_actions", { id: x.id }));
    if (!current) return;
    const actions = current.actions.map(r.actionToSet);
    const params = current.params.map((p) => r.routineParam(p));
    const catalog = new Catalog();
    catalog.routineParams = params;
    const record = await modal(`Routine ${x.name}`, (body) => {
      const paramsHolder = h("div", { class: "params" });
      const renderParams = () => replace(paramsHolder, ...params.map((p, i) => {
        const key = input(p.key, { "aria-label": "Key" });
        const name = input(p.name, { "aria-label": "Name" });
        const type = select([["string", "Text"], ["number", "Number"], ["boolean", "Yes / no"]], p.type, { "aria-label": "Type" });
        key.addEventListener("input", () => { p.key = key.value; });
        name.addEventListener("input", () => { p.name = name.value; });
        type.addEventListener("change", () => { p.type = type.value as r.VariableType; });
        return h("div", { class: "inline param" }, key, name, type, button("Remove", () => { params.splice(i, 1); renderParams(); }));
      }), button("Add parameter", () => { params.push(r.routineParam({ key: `param${params.length + 1}`, name: "Parameter", type: "string" })); renderParams(); }));
      renderParams();
      const actionsHolder = h("div");
      actionList(actionsHolder, actions, catalog);
      body.append(h("h3", {}, "Parameters"), paramsHolder, h("h3", {}, "Actions"), actionsHolder);
      return () => {
        if (body.querySelector(".field-error:not(:empty)")) throw new Error("Some settings are not valid; correct them first.");
        const keys = params.map((p) => p.key);
        if (keys.some((k) => k === "") || new Set(keys).size !== keys.length) throw new Error("Every parameter needs a key of its own.");
        return r.setRoutineActions({ id: x.id, settings: current.settings, actions, params });
      };
    });
    const saved = record ? await attempt(() => invoke<r.RoutineActionsDto>("set_routine_actions", { routine: record })) : undefined;
    catalog.endEdit(saved ? record : null);
    if (saved) await attempt(load);
  };

  await load();
}
