// Boards and pages of the current profile beside the grid of the current board.

import { invoke, listen } from "../bridge";
import { button, checkbox, field, h, input, picture, replace } from "../dom";
import * as r from "../records";
import { store } from "../state";
import { attempt, confirmAction, modal, openScreen, showError } from "../ui";
import { editItem } from "./item_editor";
import { keyFace } from "../../../shared/key_face";
import { boardLabel, deleteBoardQuestion, profileLabel } from "../names";
import { UpdatesDuringReads } from "../overlap";
import { serverNotStarted, serverStartAdvice, serverStartFailure } from "../server_start";

const defaultRows = 3;
const defaultCols = 5;
// A profile's pager holds this many boards at most; one more is refused by the program.
const pagerCapacity = __PAGER_CAPACITY__;
const pagerFullText = `The pager holds up to ${pagerCapacity} boards`;


export async function deckScreen(root: HTMLElement): Promise<() => void> {
  const boardsPanel = h("aside", { class: "boards" });
  const gridPanel = h("div", { class: "grid-panel" });
  const header = h("header", { class: "deck-header" });
  // One line over the deck, always there so that nothing below moves when what it says changes: how
  // a device finds its way here until one has connected, then which device follows the window.
  const connectHint = h("p", { class: "hint connect-hint" });
  root.append(header, connectHint, h("div", { class: "deck" }, boardsPanel, gridPanel));
  const showConnectHint = async () => {
    const clients = await invoke<r.ClientDto[]>("get_clients").catch(() => null);
    if (clients === null) {
      replace(connectHint);
      return;
    }
    if (clients.length === 0) {
      // Without the server there is no address to open: the hint says why, as Devices does.
      const failure = await serverStartFailure().catch(() => null);
      if (failure !== null) {
        replace(connectHint, `${serverNotStarted(failure)}. `, serverStartAdvice());
        return;
      }
      replace(connectHint, "To use a phone or tablet as a deck, open the address that Devices shows on it, or scan its code with the camera. ",
        button("Show Devices", () => openScreen("devices"), { "data-action": "show-devices" }));
      return;
    }
    replace(connectHint, ...followLine(clients.find((c) => c.id === store.selection.clientId) ?? null, async () => {
      await attempt(() => store.stopFollowing());
      await showConnectHint();
    }));
  };

  let boards: r.BoardDto[] = [];
  let cells = new Map<string, r.ItemStateDto>();
  let boardState: r.BoardStateDto | null = null;
  const updates = new UpdatesDuringReads<r.ItemStateDto>();
  const key = (row: number, col: number) => `${row}:${col}`;
  // The one name a board goes by in the list, the grid's heading and the questions about it.
  const boardTitle = (b: { id: number; name: string | null }) => boardLabel(b, boards);

  const renderHeader = () => {
    const profile = store.profile();
    const picker = h("select", { "aria-label": "Profile", on: { change: () => void attempt(() => store.pickProfile(Number(picker.value))) } },
      ...store.profiles.map((p) => h("option", { value: String(p.id) }, profileLabel(p, store.profiles))));
    picker.value = profile ? String(profile.id) : "";
    replace(header, h("label", { class: "field inline" }, h("span", {}, "Profile"), picker));
  };

  const loadBoards = async () => {
    const profileId = store.selection.profileId;
    boards = profileId === null ? [] : await invoke<r.BoardDto[]>("get_boards", { profileId });
    const first = boards[0];
    if (!boards.some((b) => b.id === store.selection.boardId) && first) {
      // The grid shows the profile's first board even when the program cannot be told so.
      store.selection.boardId = first.id;
      void attempt(() => invoke("set_current_board_id", { id: first.id }));
    }
    renderBoards();
    await loadGrid();
  };

  const pagerFull = () => boards.filter((b) => b.page).length >= pagerCapacity;
  const renderBoards = () => {
    const pages = boards.filter((b) => b.page).sort((a, b) => a.page!.position - b.page!.position);
    const others = boards.filter((b) => !b.page);
    // A board is not offered a place in a full pager: the button says why instead.
    const full = pagerFull();
    const row = (b: r.BoardDto) => h("li", { class: b.id === store.selection.boardId ? "board current" : "board", "data-board-id": String(b.id) },
      button(boardTitle(b), () => void attempt(() => store.pickBoard(b.id)), { class: "board-name" }),
      h("span", { class: "board-tools" },
        b.page ? h("span", { class: "badge" }, `page ${b.page.position + 1}`) : null,
        b.page && b.page.position > 0 ? button("↑", () => void movePage(b, b.page!.position - 1), { "aria-label": "Move page up" }) : null,
        b.page && b.page.position < pages.length - 1 ? button("↓", () => void movePage(b, b.page!.position + 1), { "aria-label": "Move page down" }) : null,
        b.page || !full ? button(b.page ? "Unpin" : "Pin", () => void pin(b))
          : button("Pin", () => undefined, { disabled: true, title: `${pagerFullText}: unpin one to pin this one.` }),
        button("Edit", () => void editBoard(b)),
        button("Delete", () => void deleteBoard(b))));
    replace(boardsPanel,
      h("h2", {}, "Boards"),
      h("ul", { class: "board-list" }, ...pages.map(row), ...others.map(row)),
      button("New board", () => void createBoard(), { class: "primary", "data-action": "new-board" }));
  };

  const movePage = async (b: r.BoardDto, index: number) => {
    await attempt(() => invoke("move_page", { boardId: b.id, index }));
    await attempt(loadBoards);
  };
  const pin = async (b: r.BoardDto) => {
    await attempt(() => invoke(b.page ? "unpin_board" : "pin_board", { boardId: b.id }));
    await attempt(loadBoards);
  };
  const boardForm = (b: { name: string | null; autoReturn: boolean; pinned?: boolean }) => (body: HTMLElement) => {
    const name = input(b.name, { name: "name" });
    const autoReturn = checkbox(b.autoReturn, { name: "autoReturn" });
    // A new board finds the pager full before it is made, not by its refusal.
    const full = b.pinned !== undefined && pagerFull();
    const pinned = checkbox(!full && (b.pinned ?? false), { name: "pinned", disabled: full });
    body.append(field("Name", name), field("Return to the first page after a press", autoReturn));
    if (b.pinned !== undefined) body.append(field("Page (pinned to the pager)", pinned));
    if (full) body.append(h("p", { class: "hint pager-full" }, `${pagerFullText}; this one will not be pinned.`));
    return () => ({ name: name.value === "" ? null : name.value, autoReturn: autoReturn.checked, pinned: pinned.checked });
  };
  // A board belongs to a profile. A program that has just started makes its first profile at the
  // end of its start-up, which may come after the page read the profiles: the click waits for the
  // start-up and reads them again, and says so when there is still none.
  const profileForNewBoard = async (): Promise<number | null> => {
    if (store.selection.profileId === null) {
      await attempt(async () => {
        await invoke("get_server_start_error");
        await store.refresh();
      });
    }
    if (store.selection.profileId === null) showError("There is no profile to make a board in.");
    return store.selection.profileId;
  };
  const createBoard = async () => {
    const profileId = await profileForNewBoard();
    if (profileId === null) return;
    const values = await modal("New board", boardForm({ name: "", autoReturn: false, pinned: true }), "Create");
    if (!values) return;
    const id = await attempt(() => invoke<number>("create_board", { board: r.createBoard({ profileId, ...values }) }));
    if (id !== undefined) await attempt(() => store.pickBoard(id));
  };
  const editBoard = async (b: r.BoardDto) => {
    const values = await modal("Edit board", boardForm(b));
    if (!values) return;
    await attempt(() => invoke("update_board", { board: r.updateBoard({ boardId: b.id, name: values.name, autoReturn: values.autoReturn }) }));
    await attempt(loadBoards);
  };
  const deleteBoard = async (b: r.BoardDto) => {
    // A count that cannot be had leaves the question as it was.
    const openers = await invoke<number>("count_board_openers", { boardId: b.id }).catch(() => 0);
    if (!(await confirmAction("Delete board", deleteBoardQuestion(boardTitle(b), openers)))) return;
    await attempt(() => invoke<boolean>("delete_board", { boardId: b.id }));
    await attempt(loadBoards);
  };

  const loadGrid = async () => {
    const boardId = store.selection.boardId;
    if (boardId === null || !boards.some((b) => b.id === boardId)) {
      boardState = null;
      replace(gridPanel, h("p", { class: "empty" }, "This profile has no board yet: make one with New board. A device shows the profile's first page."));
      return;
    }
    const { answer, since, latest } = await updates.read(() => invoke<r.BoardStateDto>("get_board_state", { boardId }));
    if (!latest) return;
    boardState = answer;
    cells = new Map(answer.items.map((i) => [key(i.row, i.col), i]));
    for (const update of since) patch(update);
    renderGrid();
  };

  // Titles are sized as a share of the key's side, which the grid gives as --key.
  const keySize = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const grid = entry.target as HTMLElement;
      const first = grid.querySelector<HTMLElement>(".cell");
      if (first) grid.style.setProperty("--key", `${first.getBoundingClientRect().width}px`);
    }
  });

  const renderGrid = () => {
    if (!boardState) return;
    const layout = store.profile()?.layout;
    const rows = layout?.rows ?? defaultRows;
    const cols = layout?.cols ?? defaultCols;
    const grid = h("div", { class: "grid", role: "grid", "data-board-id": String(boardState.boardId) });
    grid.style.gridTemplateColumns = `repeat(${cols}, minmax(0, 1fr))`;
    const style = store.profile()?.style;
    if (style?.spacing != null) grid.style.gap = `${style.spacing}px`;
    for (let row = 0; row < rows; row++) {
      for (let col = 0; col < cols; col++) grid.appendChild(cell(row, col));
    }
    keySize.disconnect();
    keySize.observe(grid);
    replace(gridPanel, h("h2", {}, boardTitle({ id: boardState.boardId, name: boardState.name })), grid,
      h("p", { class: "hint" }, "Drag an item to move it, onto another to swap them, with Ctrl held to copy it. Double-click a cell to edit it."));
  };

  const cell = (row: number, col: number): HTMLElement => {
    const item = cells.get(key(row, col));
    const filled = item !== undefined && item.id !== 0;
    const element = h("div", {
      class: filled ? "cell filled" : "cell empty", role: "gridcell", tabindex: "0", "data-row": String(row), "data-col": String(col),
      draggable: filled,
      on: {
        dblclick: (ev) => { if (!(ev.target as Element).closest("button")) void edit(row, col); },
        keydown: (ev) => { if (ev.key === "Enter") void edit(row, col); },
        dragstart: (ev) => {
          ev.dataTransfer?.setData("application/x-korvel-cell", JSON.stringify({ row, col, id: item?.id }));
          if (ev.dataTransfer) ev.dataTransfer.effectAllowed = "copyMove";
        },
        dragover: (ev) => { ev.preventDefault(); if (ev.dataTransfer) ev.dataTransfer.dropEffect = ev.ctrlKey ? "copy" : "move"; },
        drop: (ev) => { ev.preventDefault(); void dropped(ev, row, col); },
      },
    });
    const style = store.profile()?.style;
    const look = keyFace(filled ? item.state : { title: null, icon: null, color: null }, style ?? r.style({ profileId: 0 }));
    if (look.radius !== null) element.style.borderRadius = `${look.radius}px`;
    // An empty cell keeps its dashed outline so that it never passes for a key.
    if (look.border && filled) element.style.border = look.border;
    if (look.background && filled) element.style.backgroundColor = look.background;
    if (filled) {
      const picturePart = look.icon ? picture(look.icon.path, look.icon.tint, look.icon.tint ? null : "original") : null;
      if (picturePart && look.icon) {
        picturePart.style.width = `${look.icon.scalePercent}%`;
        picturePart.style.height = `${look.icon.scalePercent}%`;
      }
      const title = look.title
        ? h("span", { class: "title", "data-role": "title" }, look.title.text)
        : null;
      if (title && look.title) {
        title.style.color = look.title.color ?? "";
        title.style.fontSize = look.title.fontSize;
        title.style.fontFamily = look.title.font ?? "";
      }
      const face = h("div", { class: "face" }, picturePart ? h("div", { class: "icon-holder" }, picturePart) : null,
        title ? h("div", { class: "title-holder" }, title) : null);
      if (look.title) face.style.setProperty("--title-justify", look.title.justify);
      element.append(face, h("div", { class: "cell-tools" },
        button("Press", () => void attempt(() => invoke("trigger_actions", { type: "press", itemId: item.id })), { "data-action": "press" }),
        button("Delete", () => void remove(row, col), { "data-action": "delete" })));
    } else {
      element.append(button("+", () => void edit(row, col), { class: "add", "aria-label": "New item" }));
    }
    return element;
  };

  const dropped = async (ev: DragEvent, row: number, col: number) => {
    const raw = ev.dataTransfer?.getData("application/x-korvel-cell");
    if (!raw || !boardState) return;
    const from = JSON.parse(raw) as { row: number; col: number; id?: number };
    if (from.row === row && from.col === col) return;
    if (ev.ctrlKey && from.id) {
      await attempt(() => invoke("copy_item", { id: from.id, row, col }));
    } else {
      await attempt(() => invoke("swap_items", { boardId: boardState!.boardId, row1: from.row, col1: from.col, row2: row, col2: col }));
    }
  };

  const remove = async (row: number, col: number) => {
    if (!boardState || !(await confirmAction("Delete item", "Delete this item?"))) return;
    await attempt(() => invoke<boolean>("delete_item_by_position", { boardId: boardState!.boardId, row, col }));
  };

  // One item is edited at a time (a double click on a cell also clicks its buttons).
  let editing = false;
  const edit = async (row: number, col: number) => {
    if (!boardState || editing) return;
    editing = true;
    try {
      const boardId = boardState.boardId;
      const item = await attempt(() => invoke<r.ItemDto | null>("get_item_by_position", { boardId, row, col }));
      if (item === undefined) return;
      const saved = await editItem(item ? r.itemToSet(item) : r.setItem({ boardId, row, col, states: [r.setState({ title: r.setTitle() })] }));
      if (saved) await attempt(loadGrid);
    } finally {
      editing = false;
    }
  };

  // An item's state changed or its cell was emptied: the cell's record follows; false when the update
  // is of another board.
  const patch = (update: r.ItemStateDto): boolean => {
    if (!boardState || update.boardId !== boardState.boardId) return false;
    const at = key(update.row, update.col);
    const state = update.state;
    const emptied = update.id === 0 && !state?.id && !state?.title && !state?.icon && !state?.color;
    if (emptied) cells.delete(at);
    // A change that names no item keeps the item known in that cell.
    else cells.set(at, { ...update, id: update.id || cells.get(at)?.id || 0 });
    return true;
  };

  // Each update redraws its cell alone.
  const stopStates = listen<r.ItemStateDto[]>("item-state-updates", (changed) => {
    if (!Array.isArray(changed)) return;
    for (const update of changed) {
      updates.saw(update);
      if (!patch(update)) continue;
      const old = gridPanel.querySelector(`.cell[data-row="${update.row}"][data-col="${update.col}"]`);
      old?.replaceWith(cell(update.row, update.col));
    }
  });
  const stopStore = store.watch(() => {
    renderHeader();
    void showConnectHint();
    void attempt(loadBoards);
  });

  const stopClients = listen("client-updates", () => void showConnectHint());
  renderHeader();
  void showConnectHint();
  await loadBoards();
  return () => {
    keySize.disconnect();
    stopStates();
    stopStore();
    stopClients();
  };
}

// Which device follows the window, and that browsing here moves it.
export function followLine(followed: r.ClientDto | null, stopFollowing: () => Promise<void>): Array<string | HTMLElement> {
  if (followed === null) {
    return ["No device follows this window: picking a board here moves no device. ",
      button("Choose one in Devices", () => openScreen("devices"), { "data-action": "show-devices" })];
  }
  return [h("strong", { class: "followed-device" }, followed.name),
    " follows this window: picking or making a board or profile here opens it on that device too. ",
    button("Stop following", () => void stopFollowing(), { "data-action": "stop-following" })];
}
