// Devices: the connected and known client devices, the address they open, and approving new ones.

import { errorText, invoke, listen } from "../bridge";
import { copyText } from "../clipboard";
import { button, field, h, replace } from "../dom";
import { qrCanvas } from "../qr";
import * as r from "../records";
import { serverNotStarted, serverStartAdvice, serverStartFailure } from "../server_start";
import { store } from "../state";
import { askText, attempt, confirmAction, modal, showError } from "../ui";

export async function devicesScreen(root: HTMLElement): Promise<() => void> {
  const addresses = h("div", { class: "addresses" });
  const list = h("ul", { class: "client-list" });
  root.append(h("h2", {}, "Devices"), addresses,
    h("p", { class: "hint follow-meaning" }, "The device that follows this window opens the board or profile you open under Boards. " +
      "A device that connects for the first time follows it as soon as it is let in; pick another device to have that one follow instead. " +
      "Stop following leaves each device where it is."),
    list);

  const loadAddresses = async () => {
    try {
      const [failure, port, hosts] = await Promise.all([serverStartFailure(), invoke<number>("get_server_port"), invoke<string[]>("get_addresses")]);
      // Without the server, the port is another program's, or nobody's: an address shown here would
      // take a phone there.
      if (failure !== null) {
        replace(addresses, h("div", { class: "server-down", role: "alert" },
          h("p", { class: "field-error" }, serverNotStarted(failure)), h("p", {}, serverStartAdvice())));
        return;
      }
      replace(addresses, h("p", {}, "Open one of these addresses on a phone, tablet or browser of the same network, or scan its code with the phone's camera:"),
        h("ul", { class: "address-list" }, ...hosts.map((host) => addressEntry(`http://${host.includes(":") ? `[${host}]` : host}:${port}/client`))),
        hosts.length === 0 ? h("p", { class: "field-error" }, "This computer has no network address a device could open.") : null);
    } catch (e) {
      // Shown in its place, once, however often the screen is visited.
      replace(addresses, h("p", { class: "field-error" }, `The addresses cannot be shown: ${errorText(e)}`));
    }
  };

  const load = async () => {
    const [clients, current] = await Promise.all([invoke<r.ClientDto[]>("get_clients"), invoke<r.ClientStateDto>("get_client_state")]);
    replace(list, ...clients.map((c) => h("li", { class: c.id === current.clientId ? "client current" : "client", "data-client-uuid": c.uuid },
      h("strong", {}, c.name), deviceAddress(c.address), h("span", { class: "short-id", title: c.uuid }, shortId(c.uuid)),
      h("span", { class: c.online ? "badge online" : "badge" }, c.online ? "online" : "offline"),
      c.id === current.clientId
        ? button("Stop following", () => void act(() => store.stopFollowing()))
        : button("Pick", () => void act(() => invoke("set_current_client_id", { id: c.id }))),
      c.id === current.clientId && current.backBoardId !== null ? button("Go back", () => void act(() => invoke("go_back"))) : null,
      button("Rename", () => void rename(c)),
      button("Delete", () => void remove(c)))),
    clients.length === 0 ? h("li", { class: "empty" }, "No device has connected yet.") : null);
  };

  const act = async (step: () => Promise<unknown>) => {
    await attempt(step);
    await attempt(load);
    await attempt(() => store.refresh());
  };
  const rename = async (c: r.ClientDto) => {
    const name = await askText("Rename device", "Name", c.name);
    if (name === null) return;
    await act(() => invoke("update_client", { values: r.updateClient(c.id, name) }));
  };
  const remove = async (c: r.ClientDto) => {
    if (await confirmAction("Delete device", `Forget ${c.name}? It must be approved again to connect.`)) {
      await act(() => invoke<boolean>("delete_client", { id: c.id }));
    }
  };

  const stop = listen("client-updates", () => void attempt(load));
  await Promise.all([loadAddresses(), load()]);
  return stop;
}

// Two devices of one kind start with the same name ("Chrome on Android"): the address they connect
// from and a short id tell them apart.
export const shortId = (uuid: string) => `#${uuid.replaceAll("-", "").slice(0, 6)}`;

// Nothing where the address is not known (a device that is not connected).
const deviceAddress = (address: unknown) =>
  typeof address === "string" && address !== "" ? h("span", { class: "device-address", title: "Connects from" }, address) : null;

// One address a device opens: as text, to copy, and as a code to scan.
function addressEntry(url: string): HTMLElement {
  const copied = h("span", { class: "hint", role: "status" });
  const copy = button("Copy", () => void (async () => {
    replace(copied, (await copyText(url)) ? "Copied." : "Copying is not allowed here: select the address and copy it.");
  })(), { "data-action": "copy-address" });
  const code = qrCanvas(url);
  code.classList.add("address-code");
  code.setAttribute("role", "img");
  code.setAttribute("aria-label", `QR code of ${url}`);
  return h("li", { class: "address", "data-url": url }, code,
    h("div", { class: "address-text" }, h("code", { class: "url" }, url), h("span", { class: "inline" }, copy, copied)));
}

// `uuid` is the request's own id; `clientUuid` the client the device is stored as once approved.
interface ConnectionRequest { name: string; uuid: string; address?: string; clientUuid?: string }

// A device waits for the user's approval, whichever screen is shown. Requests are asked one after
// the other, in the order they came. A request reaches the page again whenever its event socket
// opens, while it still waits: each is asked once.
export function watchConnectionRequests(): void {
  const asked = new Set<string>();
  let queue: Promise<void> = Promise.resolve();
  // The requests not yet shown, as the dialog on screen tells.
  const waiting = { count: 0, shown: new Set<() => void>() };
  const changed = () => waiting.shown.forEach((show) => show());
  listen<ConnectionRequest>("client-connection-request", (request) => {
    if (!request || typeof request.uuid !== "string" || asked.has(request.uuid)) return;
    asked.add(request.uuid);
    waiting.count += 1;
    changed();
    queue = queue.then(async () => {
      waiting.count -= 1;
      changed();
      await askApproval(request, waiting);
    });
  });
}

async function askApproval(request: ConnectionRequest, waiting: { count: number; shown: Set<() => void> }): Promise<void> {
  const name = String(request.name);
  // The devices known before the answer: the one approved is the new one of that name.
  const before = await invoke<r.ClientDto[]>("get_clients").catch(() => null);
  // An approved device takes the following from the one that has it: that one is named.
  const followedId = await invoke<r.ClientStateDto>("get_client_state").then((s) => s.clientId).catch(() => null);
  const followed = before?.find((c) => c.id === followedId) ?? null;
  const more = h("p", { class: "hint" });
  const showMore = () => replace(more, waiting.count === 0 ? "" : waiting.count === 1 ? "One more device waits to be asked."
    : `${waiting.count} more devices wait to be asked.`);
  waiting.shown.add(showMore);
  showMore();
  const answer = await modal("A device asks to connect", (body) => {
    // Two devices of one kind ask under one name ("Chrome on Android"); the address and the short id
    // it will be listed under tell them apart, and a name given here stays with the device once it
    // is approved.
    const address = deviceAddress(request.address);
    const client = typeof request.clientUuid === "string" && request.clientUuid !== ""
      ? h("span", { class: "short-id", title: request.clientUuid }, shortId(request.clientUuid)) : null;
    const rename = h("input", { type: "text", name: "name", "aria-label": "Name", value: name, maxlength: "64" });
    body.append(h("p", {}, h("strong", {}, name), " ", ...(client ? [client, " "] : []),
      ...(address ? ["from ", address, " "] : []), "wants to connect to this computer."),
      h("p", { class: "approval-meaning" }, "Approving lets it show this computer's boards and run their actions with a press: " +
        "type keys and hotkeys here, play sounds, set variables, switch boards and profiles, and use the installed plugins. " +
        "It stays approved until you delete it under Devices."),
      h("p", { class: "hint approval-following" }, "The device waits until you approve or decline it. Once approved, it follows this window" +
        (followed ? ` instead of ${followed.name} ${shortId(followed.uuid)}, which then stays on the board it shows.` : ".")),
      field("Name it", rename), more);
    body.dataset.requestUuid = request.uuid;
    return () => rename.value.trim();
  }, "Approve", "Decline", true);
  waiting.shown.delete(showMore);
  const approved = answer !== null;
  await attempt(() => invoke("respond_to_client_connection", { uuid: request.uuid, approved }));
  if (approved && answer !== "" && answer !== name) await nameApproved(request, answer, before);
}

// The program stores the device under the name it asked with once it is approved; the name given at
// approval is then given to that new device.
async function nameApproved(request: ConnectionRequest, name: string, before: r.ClientDto[] | null): Promise<void> {
  if (before === null) {
    showError(`${request.name} was approved; give it its name under Devices.`);
    return;
  }
  const known = new Set(before.map((c) => c.uuid));
  const approved = (clients: r.ClientDto[]) => clients.filter((c) => !known.has(c.uuid) && c.name === request.name &&
    (!request.address || !c.address || c.address === request.address));
  const found = await new Promise<r.ClientDto[]>((resolve) => {
    let done = false;
    const finish = (list: r.ClientDto[]) => {
      if (done) return;
      done = true;
      stop();
      clearTimeout(timer);
      resolve(list);
    };
    const look = () => void invoke<r.ClientDto[]>("get_clients").then((clients) => {
      const list = approved(clients);
      if (list.length > 0) finish(list);
    }).catch(() => undefined);
    const stop = listen("client-updates", look);
    const timer = setTimeout(() => finish([]), 15000);
    look();
  });
  if (found.length !== 1) {
    showError(`${request.name} was approved, but it cannot be told apart from another new device of that name: rename it under Devices.`);
    return;
  }
  await attempt(() => invoke("update_client", { values: r.updateClient(found[0]!.id, name) }));
}
