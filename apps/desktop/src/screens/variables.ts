// Variables: create, change the value, delete; kept current by the program's events.

import { invoke, listen } from "../bridge";
import { button, checkbox, field, h, input, replace, select } from "../dom";
import * as r from "../records";
import { attempt, confirmAction, modal } from "../ui";
import { variableTypeLabel, variableTypes } from "../names";
import { UpdatesDuringReads } from "../overlap";

export async function variablesScreen(root: HTMLElement): Promise<() => void> {
  let variables = new Map<string, r.VariableDto>();
  const list = h("table", { class: "variables" });
  root.append(h("h2", {}, "Variables"), list, button("New variable", () => void create(), { class: "primary", "data-action": "new-variable" }));

  const render = () => {
    replace(list, h("tr", {}, h("th", {}, "Name"), h("th", {}, "Type"), h("th", {}, "Value"), h("th", {}, "Kept")),
      ...[...variables.values()].map((v) => h("tr", { "data-variable-uuid": v.uuid },
        h("td", {}, v.name), h("td", {}, variableTypeLabel(v.type)), h("td", { class: "value" }, v.value === null ? "" : typeof v.value === "boolean" ? (v.value ? "yes" : "no") : String(v.value)),
        h("td", {}, v.persistent ? "yes" : "no"),
        h("td", { class: "row-actions" }, button("Edit", () => void edit(v)), button("Delete", () => void remove(v))))),
      variables.size === 0 ? h("tr", { class: "empty" }, h("td", { colspan: "5" },
        "No variable yet. Make one with New variable; Set variable actions and comparisons then use it.")) : null);
  };

  const create = async () => {
    const values = await modal("New variable", (body) => {
      const name = input("", { "aria-label": "Name" });
      const type = select(variableTypes, "string", { "aria-label": "Type" });
      const persistent = checkbox(false, { "aria-label": "Kept across restarts" });
      body.append(field("Name", name), field("Type", type), field("Kept across restarts", persistent));
      return () => r.createVariable(name.value, type.value as r.VariableType, persistent.checked);
    }, "Create");
    if (!values) return;
    const created = await attempt(() => invoke<r.VariableDto>("create_variable", { variable: values }));
    if (created) { variables.set(created.uuid, created); render(); }
  };
  const edit = async (v: r.VariableDto) => {
    const values = await modal("Edit variable", (body) => {
      const name = input(v.name, { "aria-label": "Name" });
      const persistent = checkbox(v.persistent, { "aria-label": "Kept across restarts" });
      const value = v.type === "boolean"
        ? select([["true", "yes"], ["false", "no"]], String(v.value === true), { "aria-label": "Value" })
        : input(v.value === null ? "" : String(v.value), { type: v.type === "number" ? "number" : "text", "aria-label": "Value" });
      body.append(field("Name", name), field("Value", value), field("Kept across restarts", persistent));
      return () => {
        const parsed = r.variableValue(v.type, value.value);
        if (parsed === null) throw new Error(`The value is not of the type ${variableTypeLabel(v.type)}.`);
        return r.updateVariable({ uuid: v.uuid, name: name.value, persistent: persistent.checked, value: parsed });
      };
    });
    if (!values) return;
    const updated = await attempt(() => invoke<r.VariableDto>("update_variable", { variable: values }));
    if (updated) { variables.set(updated.uuid, updated); render(); }
  };
  const remove = async (v: r.VariableDto) => {
    if (!(await confirmAction("Delete variable", `Delete ${v.name}?`))) return;
    const done = await attempt(() => invoke("delete_variable", { uuid: v.uuid }).then(() => true));
    if (done) { variables.delete(v.uuid); render(); }
  };

  // A variable's new value, or the uuid of one deleted.
  type Change = r.VariableDto | string;
  const apply = (change: Change): boolean => {
    if (typeof change === "string") return variables.delete(change);
    variables.set(change.uuid, change);
    return true;
  };
  const updates = new UpdatesDuringReads<Change>();
  const seen = (change: Change) => {
    updates.saw(change);
    if (apply(change)) render();
  };
  const stopUpdated = listen<r.VariableDto>("variable:updated", (v) => {
    if (v && typeof v.uuid === "string") seen(v);
  });
  const stopDeleted = listen<string>("variable:deleted", (uuid) => {
    if (typeof uuid === "string") seen(uuid);
  });
  const stop = () => { stopUpdated(); stopDeleted(); };
  try {
    const { answer, since } = await updates.read(() => invoke<r.VariableDto[]>("get_variables"));
    variables = new Map(answer.map((v) => [v.uuid, v]));
    for (const change of since) apply(change);
  } catch (e) {
    stop();
    throw e;
  }
  render();
  return stop;
}
