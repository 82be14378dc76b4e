// What the editors choose from, read once per editor and shared by its parts.

import { invoke, openFileDialog, type DialogFilter } from "./bridge";
import type { BoardDto, ProfileDto, RoutineDto, SetStateDto, VariableDto } from "./records";
import { store } from "./state";

export interface PluginActionDto { name: string; type: string; editor: string | null; icon: string | null; context: string }
export interface PluginSourceDto { key: string; name: string; type: string }
export interface PluginEventDto { type: string; name: string; fields: Array<{ key: string; name: string; type: string }> }
export interface PluginDto {
  name: string; title: string; version: string; description: string; actions: PluginActionDto[]; sources: PluginSourceDto[];
  events: PluginEventDto[]; icon: string | null; editor: string | null; editorPlacement: string; origin: string; status: string;
  connections: Array<{ id: string; title: string; connected: boolean }>; errorMessage?: string; errorCode?: string;
}

export interface HotkeyKeyboardDto {
  keys: Array<{ code: string; label: string; group: string }>;
  modifiers: Array<{ modifier: string; label: string; name: string }>;
}

function lazy<T>(load: () => Promise<T>, fallback: T): () => Promise<T> {
  let value: Promise<T> | null = null;
  return () => (value ??= load().catch(() => fallback));
}

export class Catalog {
  // The states of the item being edited (what change-state switches to).
  states: SetStateDto[] = [];
  boards = lazy(async () => {
    const lists = await Promise.all(store.profiles.map((p) => invoke<BoardDto[]>("get_boards", { profileId: p.id }).then((b) => b.map((board) => ({ profile: p, board })))));
    return lists.flat();
  }, [] as Array<{ profile: ProfileDto; board: BoardDto }>);
  routines = lazy(() => invoke<RoutineDto[]>("get_routines"), [] as RoutineDto[]);
  variables = lazy(() => invoke<VariableDto[]>("get_variables"), [] as VariableDto[]);
  plugins = lazy(() => invoke<PluginDto[]>("get_plugins"), [] as PluginDto[]);
  audioDevices = lazy(() => invoke<string[]>("get_audio_output_devices"), [] as string[]);
  keyboard = lazy(() => invoke<HotkeyKeyboardDto | null>("get_hotkey_keyboard"), null);
  hotkeyPermission = lazy(() => invoke<boolean | null>("get_hotkey_permission"), null);
}

// Picks a file by dialog and stores it with the program; gives its stored path ("/files/...").
export async function uploadPicked(title: string, filters: DialogFilter[]): Promise<string | null> {
  const path = await openFileDialog(title, filters);
  if (path === null) return null;
  return invoke<string>("upload_file", { path });
}

export const imageFilters: DialogFilter[] = [{ name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp", "svg"] }];
export const soundFilters: DialogFilter[] = [{ name: "Sounds", extensions: ["wav", "mp3", "flac", "ogg", "m4a", "aac"] }];
