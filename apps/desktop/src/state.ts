// The desktop's current selection as the window knows it, and the profiles it chooses from.

import { invoke, listen } from "./bridge";
import type { ClientStateDto, ProfileDto } from "./records";

export interface Selection {
  profileId: number | null;
  boardId: number | null;
  clientId: number | null;
}

type Watcher = () => void;

export class Store {
  selection: Selection = { profileId: null, boardId: null, clientId: null };
  profiles: ProfileDto[] = [];
  private watchers = new Set<Watcher>();
  // Counts the starts and ends of the window's own picks: a read of the selection during which one
  // ran may answer what the program held before that pick, and is dropped.
  private picks = 0;

  private async picking(pick: () => Promise<void>): Promise<void> {
    this.picks += 1;
    try {
      await pick();
    } finally {
      this.picks += 1;
    }
  }

  watch(watcher: Watcher): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  changed(): void {
    for (const watcher of [...this.watchers]) watcher();
  }

  profile(): ProfileDto | undefined {
    return this.profiles.find((p) => p.id === this.selection.profileId);
  }

  async load(): Promise<void> {
    this.profiles = await invoke<ProfileDto[]>("get_profiles");
    await this.readSelection();
  }

  private async readSelection(): Promise<void> {
    const picks = this.picks;
    const current = await invoke<ClientStateDto>("get_client_state");
    if (picks === this.picks) this.selection = { profileId: current.profileId, boardId: current.boardId, clientId: current.clientId };
    if (!this.profiles.some((p) => p.id === this.selection.profileId)) {
      this.selection.profileId = this.profiles[0]?.id ?? null;
    }
  }

  // The selection moves without the window: the followed device opens another board or profile, an
  // import makes its profile current. The program announces such changes as "client-updates".
  follow(): void {
    listen("client-updates", () => void this.refresh().catch(() => undefined));
  }

  // Reads the profiles and the selection again; the screens are told when the selection moved or
  // the profiles changed.
  async refresh(): Promise<void> {
    const before = JSON.stringify([this.selection, this.profiles]);
    await this.load();
    if (JSON.stringify([this.selection, this.profiles]) !== before) this.changed();
  }

  async reloadProfiles(): Promise<void> {
    this.profiles = await invoke<ProfileDto[]>("get_profiles");
    this.changed();
  }

  pickProfile(id: number): Promise<void> {
    return this.picking(async () => {
      await invoke("set_current_profile_id", { id });
      const current = await invoke<ClientStateDto>("get_client_state");
      this.selection = { profileId: id, boardId: current.boardId, clientId: current.clientId };
      this.changed();
    });
  }

  // No device follows the window any more. The program forgets the window's board and profile along
  // with the device, so the window picks again the board it shows, which now moves no device.
  stopFollowing(): Promise<void> {
    return this.picking(async () => {
      const { profileId, boardId } = this.selection;
      await invoke("set_current_client_id", { id: null });
      if (boardId !== null) await invoke("set_current_board_id", { id: boardId });
      else if (profileId !== null) await invoke("set_current_profile_id", { id: profileId });
      await this.refresh();
    });
  }

  pickBoard(id: number): Promise<void> {
    return this.picking(async () => {
      await invoke("set_current_board_id", { id });
      this.selection.boardId = id;
      this.changed();
    });
  }
}

export const store = new Store();
