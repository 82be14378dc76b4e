// Devices: the connected and known client devices, the address they open, and approving new ones.

import { errorText, invoke, listen } from "../bridge";
import { button, h, replace } from "../dom";
import * as r from "../records";
import { store } from "../state";
import { askText, attempt, confirmAction, modal } from "../ui";

export async function devicesScreen(root: HTMLElement): Promise<() => void> {
  const addresses = h("div", { class: "addresses" });
  const list = h("ul", { class: "client-list" });
  root.append(h("h2", {}, "Devices"), addresses, list);

  const loadAddresses = async () => {
    try {
      const [port, hosts] = await Promise.all([invoke<number>("get_server_port"), invoke<string[]>("get_addresses")]);
      replace(addresses, h("p", {}, "Open one of these addresses on a phone, tablet or browser of the same network:"),
        h("ul", {}, ...hosts.map((host) => h("li", { class: "address" }, `http://${host.includes(":") ? `[${host}]` : host}:${port}/client`))));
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
        ? button("Stop following", () => void act(() => invoke("set_current_client_id", { id: null })))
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

// A device waits for the user's approval, whichever screen is shown.
// A request reaches the page again whenever its event socket opens, while it still waits: each is
// asked once.
export function watchConnectionRequests(): void {
  const asked = new Set<string>();
  listen<{ name: string; uuid: string; address?: string }>("client-connection-request", (request) => {
    if (!request || typeof request.uuid !== "string" || asked.has(request.uuid)) return;
    asked.add(request.uuid);
    void (async () => {
      const approved = await modal("A device asks to connect", (body) => {
        // The id is the request's: two requests under one name differ by it, and mostly by the address.
        const address = deviceAddress(request.address);
        body.append(h("p", {}, h("strong", {}, String(request.name)), " ", ...(address ? [address, " "] : []),
          h("span", { class: "short-id" }, shortId(request.uuid)),
          " wants to connect to this computer. Devices can press keys here."));
        body.dataset.clientUuid = request.uuid;
        return () => true;
      }, "Approve");
      await attempt(() => invoke("respond_to_client_connection", { uuid: request.uuid, approved: approved === true }));
    })();
  });
}
