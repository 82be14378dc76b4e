// Events with their group, queue, sources (each with its Event Filter), enabling, duplicating and
// testing; event groups and queues beside them.

import { invoke } from "../bridge";
import { actionList } from "../action_editor";
import { Catalog } from "../catalog";
import { button, checkbox, field, h, input, replace, select } from "../dom";
import * as r from "../records";
import { askText, attempt, confirmAction, modal, showInfo } from "../ui";
import { jsonField, subscriptionsForm } from "./item_editor";

export async function eventsScreen(root: HTMLElement): Promise<void> {
  const events = h("div", { class: "events" });
  const groups = h("div", { class: "event-groups" });
  const queues = h("div", { class: "queues" });
  root.append(h("h2", {}, "Events"), events, h("div", { class: "columns" }, groups, queues));
  let groupList: r.EventGroupDto[] = [];
  let queueList: r.QueueDto[] = [];

  const load = async () => {
    const [list, g, q] = await Promise.all([
      invoke<r.EventDto[]>("get_events"), invoke<r.EventGroupDto[]>("get_event_groups"), invoke<r.QueueDto[]>("get_queues"),
    ]);
    groupList = g;
    queueList = q;
    const groupName = (id: number | null) => g.find((x) => x.id === id)?.name ?? "";
    const queueName = (id: number | null) => q.find((x) => x.id === id)?.name ?? "";
    replace(events, h("ul", { class: "event-list" }, ...list.map((e) => {
      const enabled = checkbox(e.enabled, { "aria-label": "Enabled" });
      enabled.addEventListener("change", () => void attempt(async () => { await invoke("set_event_enabled", { id: e.id, enabled: enabled.checked }); }));
      return h("li", { class: "event", "data-event-id": String(e.id) }, enabled, h("strong", {}, e.name),
        h("span", { class: "muted" }, [groupName(e.eventGroupId), queueName(e.queueId)].filter(Boolean).join(" · ")),
        button("Edit", () => void edit(e)),
        button("Test", () => void attempt(async () => { await invoke("test_event", { id: e.id }); showInfo(`${e.name} ran.`); })),
        button("Duplicate", () => void attempt(async () => { await invoke("duplicate_event", { id: e.id }); await load(); })),
        button("Delete", () => void removeEvent(e)));
    })), button("New event", () => void create(), { class: "primary", "data-action": "new-event" }));
    replace(groups, h("h3", {}, "Groups"), h("ul", {}, ...g.map((x) => {
      const enabled = checkbox(x.enabled, { "aria-label": "Enabled" });
      enabled.addEventListener("change", () => void attempt(() => invoke("set_event_group_enabled", { id: x.id, enabled: enabled.checked })));
      return h("li", {}, enabled, x.name,
        button("Rename", () => void renameNamed("rename_event_group", x)),
        button("Delete", () => void deleteNamed("delete_event_group", x)));
    })), button("New group", () => void createNamed("create_event_group", "New event group")));
    replace(queues, h("h3", {}, "Queues"), h("ul", {}, ...q.map((x) => h("li", {}, x.name, h("span", { class: "muted" }, ` ${x.eventCount} events`),
      button("Rename", () => void renameNamed("rename_queue", x)),
      button("Delete", () => void deleteNamed("delete_queue", x))))), button("New queue", () => void createNamed("create_queue", "New queue")));
  };

  const createNamed = async (cmd: string, title: string) => {
    const name = await askText(title, "Name");
    if (name !== null && (await attempt(() => invoke(cmd, { name })) !== undefined)) await attempt(load);
  };
  const renameNamed = async (cmd: string, x: { id: number; name: string }) => {
    const name = await askText("Rename", "Name", x.name);
    if (name !== null && (await attempt(() => invoke(cmd, { id: x.id, name })) !== undefined)) await attempt(load);
  };
  const deleteNamed = async (cmd: string, x: { id: number; name: string }) => {
    if (!(await confirmAction("Delete", `Delete ${x.name}?`))) return;
    await attempt(() => invoke(cmd, { id: x.id }));
    await attempt(load);
  };
  const removeEvent = async (e: r.EventDto) => {
    if (!(await confirmAction("Delete event", `Delete ${e.name}?`))) return;
    await attempt(() => invoke("delete_event", { id: e.id }));
    await attempt(load);
  };
  const choices = () => ({
    groups: [["", "No group"], ...groupList.map((g): [string, string] => [String(g.id), g.name])] as Array<[string, string]>,
    queues: [["", "No queue"], ...queueList.map((q): [string, string] => [String(q.id), q.name])] as Array<[string, string]>,
  });
  const optionalId = (value: string) => (value === "" ? null : Number(value));

  const create = async () => {
    const values = await modal("New event", (body) => {
      const name = input("", { "aria-label": "Name" });
      const group = select(choices().groups, "", { "aria-label": "Group" });
      const queue = select(choices().queues, "", { "aria-label": "Queue" });
      body.append(field("Name", name), field("Group", group), field("Queue", queue));
      return () => ({ name: name.value, eventGroupId: optionalId(group.value), queueId: optionalId(queue.value), actions: [] });
    }, "Create");
    if (values && (await attempt(() => invoke<r.EventDto>("create_event", values)))) await attempt(load);
  };

  const edit = async (e: r.EventDto) => {
    const current = await attempt(() => invoke<r.EventActionsDto>("get_event_actions", { id: e.id }));
    if (!current) return;
    const catalog = new Catalog();
    const actions = current.actions.map(r.actionToSet);
    const subscriptions = current.subscriptions.map(r.subscriptionToSet);
    catalog.subscriptions = subscriptions;
    let settings = current.settings;
    const result = await modal(`Event ${e.name}`, (body) => {
      const name = input(e.name, { "aria-label": "Name" });
      const group = select(choices().groups, e.eventGroupId === null ? "" : String(e.eventGroupId), { "aria-label": "Group" });
      const queue = select(choices().queues, e.queueId === null ? "" : String(e.queueId), { "aria-label": "Queue" });
      const sources = h("div");
      subscriptionsForm(sources, subscriptions, catalog);
      const list = h("div");
      actionList(list, actions, catalog);
      body.append(field("Name", name), field("Group", group), field("Queue", queue),
        jsonField("Settings (JSON)", settings, (v) => { settings = v; }), h("h3", {}, "Sources"), sources, h("h3", {}, "Actions"), list);
      return () => {
        if (body.querySelector(".field-error:not(:empty)")) throw new Error("Some settings are not valid; correct them first.");
        return {
          event: r.setEvent({ id: e.id, name: name.value, eventGroupId: optionalId(group.value), queueId: optionalId(queue.value) }),
          actions: r.setEventActions({ id: e.id, settings, actions, subscriptions }),
        };
      };
    });
    if (!result) {
      catalog.endEdit(null);
      return;
    }
    await attempt(() => invoke<r.EventDto>("set_event", { event: result.event }));
    const saved = await attempt(() => invoke<r.EventActionsDto>("set_event_actions", { event: result.actions }));
    catalog.endEdit(saved ? result.actions : null);
    await attempt(load);
  };

  await load();
}
