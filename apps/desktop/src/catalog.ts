// What the editors choose from, read once per editor and shared by its parts.

import { errorText, invoke, listen, openFileDialog, type DialogFilter } from "./bridge";
import { fileName, formatSize, pictureRefused, soundRefused } from "./failures";
import type { BoardDto, ProfileDto, RoutineDto, SetStateDto, VariableDto, VariableType } from "./records";
import type { SourceContext } from "./sources";
import { store } from "./state";
import { h, replace } from "./dom";
import { progressBar, showFailure, technicalDetail } from "./ui";

export interface PluginProduceDto { key: string; name: string; type: string }
export interface PluginActionDto {
  name: string; type: string; editor: string | null; icon: string | null; produces: PluginProduceDto[]; context: string;
}
export interface PluginSourceParamDto { key: string; name: string; editor: string; options: string | null }
export interface PluginSourceDto { key: string; name: string; type: string; params: PluginSourceParamDto[]; operand: unknown }
export interface PluginEventFieldDto { key: string; name: string; type: string; operand: unknown }
export interface PluginEventDto { type: string; name: string; fields: PluginEventFieldDto[] }
export interface OperandOption { value: unknown; label: string }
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
  // Whether the lists being edited run for an item.
  item = false;
  // The parameters of the routine being edited, read each time they are offered (they change with it).
  routineParams: ReadonlyArray<{ key: string; name: string; type: string }> | null = null;
  // The sources that start the event being edited, whose fields its actions can read.
  subscriptions: ReadonlyArray<{ group: string; type: string }> | null = null;
  // The type each variable is used as by the literals of the actions being edited (see variableTypesUsed).
  variableTypes: ReadonlyMap<string, VariableType | null> = new Map();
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

  // The copies of the sounds picked for this edit. One dropped again (another pick took its place, or
  // the edit ended without it) is handed back to the program, which removes it unless something
  // stored names it: a sound file can be large.
  private picks = new Set<string>();
  // The sounds that the edited actions played when the edit began, until a pick took their place:
  // once the save has committed, the program removes their copies too unless something stored
  // still names them.
  private replaced = new Set<string>();
  // Whether the edit has ended. A copy takes a while, and the editor may be saved or cancelled
  // before it is made: the save kept the sound the action had before, so nothing would ever name
  // the late copy.
  private ended = false;


  // A sound's copy `stored` was picked in place of `replaced` (a path, or null). Gives whether the
  // pick is taken: once the edit has ended it is not, and its copy is handed back at once.
  picked(stored: string, replaced: string | null | undefined): boolean {
    if (this.ended) {
      discardPick(stored);
      return false;
    }
    if (typeof replaced === "string" && replaced !== "") {
      if (this.picks.delete(replaced)) discardPick(replaced);
      else this.replaced.add(replaced);
    }
    this.picks.add(stored);
    return true;
  }

  // The edit has ended: `kept` is what was saved, null when nothing was.
  endEdit(kept: unknown): void {
    const saved = kept === null ? "" : JSON.stringify(kept);
    // An action's settings are a JSON text inside the saved record: a path may be escaped twice.
    const named = (path: string) => {
      const once = JSON.stringify(path).slice(1, -1);
      return saved.includes(once) || saved.includes(JSON.stringify(once).slice(1, -1));
    };
    for (const path of this.picks) if (!named(path)) discardPick(path);
    if (kept !== null) for (const path of this.replaced) if (!named(path)) discardReplaced(path);
    this.picks.clear();
    this.replaced.clear();
    this.ended = true;
  }

  // The same catalog for a list that sees other things (say an item event's own sources).
  forList(changes: Partial<Pick<Catalog, "item" | "routineParams" | "subscriptions">>): Catalog {
    return Object.assign(Object.create(this) as Catalog, changes);
  }

  async sourceContext(): Promise<SourceContext> {
    const [variables, plugins] = await Promise.all([this.variables(), this.plugins()]);
    return { routineParams: this.routineParams, variables, plugins, item: this.item, subscriptions: this.subscriptions };
  }

  // The options a plugin gives for one of its options sources; asked again when the arguments change.
  private options = new Map<string, Promise<OperandOption[]>>();
  sourceOptions(group: string, key: string, args: Record<string, unknown>): Promise<OperandOption[]> {
    const id = JSON.stringify([group, key, args]);
    let answer = this.options.get(id);
    if (!answer) {
      answer = invoke<OperandOption[]>("get_source_options", { group, key, args })
        .then((list) => (Array.isArray(list) ? list : []))
        .catch(() => []);
      this.options.set(id, answer);
    }
    return answer;
  }
}

// Picks a file by dialog and stores it with the program; gives its stored path: "/files/..." for a
// picture the pages show, the copy's full path for a sound (the sound engine opens a path as it stands).
// A file refused is said so in `report` (the messages without one), by its name, and gives null. The
// program tells how far the copy of a large sound has come: its size is shown before the copy, and
// how much is done while it runs.
export async function uploadPicked(title: string, filters: DialogFilter[], use: "picture" | "sound" = "picture",
  report: HTMLElement | null = null): Promise<string | null> {
  const path = await openFileDialog(title, filters);
  if (path === null) return null;
  const name = `“${fileName(path)}”`;
  let size: number | null = null;
  let bar: ReturnType<typeof progressBar> | null = null;
  const stop = use === "sound" && report ? listen<CopyProgress>("file:copy-progress", (event) => {
    // Another page's upload waits for this one, and names another file.
    if (!event || event.file !== fileName(path) || typeof event.total !== "number" || typeof event.copied !== "number") return;
    if (!bar) {
      size = event.total;
      bar = progressBar();
      replace(report, h("p", { class: "hint copy-progress" }, `Copying ${name} (${formatSize(event.total)}) into Korvel's data folder`, bar.element));
    }
    bar.update(event.copied, event.total);
  }) : () => undefined;
  if (report) replace(report);
  try {
    const stored = await invoke<string>(use === "sound" ? "upload_sound" : "upload_file", { path });
    if (report) replace(report, size === null ? null : h("p", { class: "hint" }, `${name} (${formatSize(size)}) was copied into Korvel's data folder.`));
    return stored;
  } catch (e) {
    const words = use === "sound" ? soundRefused(path, errorText(e)) : pictureRefused(path, errorText(e));
    if (report) replace(report, h("p", { class: "field-error", role: "alert" }, words), technicalDetail(errorText(e)));
    else showFailure(words, e);
    return null;
  } finally {
    stop();
  }
}

interface CopyProgress { file: string; copied: number; total: number }

// A copy kept after all only takes room; the program logs why it could not go.
function discardPick(path: string): void {
  void invoke("discard_picked_sound", { path }).catch(() => undefined);
}

function discardReplaced(path: string): void {
  void invoke("discard_replaced_sound", { path }).catch(() => undefined);
}

export const imageFilters: DialogFilter[] = [{ name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp", "svg"] }];
export const soundFilters: DialogFilter[] = [{ name: "Sounds", extensions: ["wav", "mp3", "flac", "ogg", "m4a", "aac"] }];
