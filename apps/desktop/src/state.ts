// The desktop's current selection as the window knows it, and the profiles it chooses from.

import { invoke } from "./bridge";
import type { ClientStateDto, ProfileDto } from "./records";

export interface Selection {
  profileId: number | null;
  boardId: number | null;
  clientId: number | null;
}

type Watcher = () => void;

class Store {
  selection: Selection = { profileId: null, boardId: null, clientId: null };
  profiles: ProfileDto[] = [];
  private watchers = new Set<Watcher>();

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
    const current = await invoke<ClientStateDto>("get_client_state");
    this.selection = { profileId: current.profileId, boardId: current.boardId, clientId: current.clientId };
    if (!this.profiles.some((p) => p.id === this.selection.profileId)) {
      this.selection.profileId = this.profiles[0]?.id ?? null;
    }
  }

  async reloadProfiles(): Promise<void> {
    this.profiles = await invoke<ProfileDto[]>("get_profiles");
    this.changed();
  }

  async pickProfile(id: number): Promise<void> {
    await invoke("set_current_profile_id", { id });
    const current = await invoke<ClientStateDto>("get_client_state");
    this.selection = { profileId: id, boardId: current.boardId, clientId: current.clientId };
    this.changed();
  }

  async pickBoard(id: number): Promise<void> {
    await invoke("set_current_board_id", { id });
    this.selection.boardId = id;
    this.changed();
  }
}

export const store = new Store();
