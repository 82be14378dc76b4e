// The commands of a small deck as the front-end's tests script them: one profile of 2 × 3 keys, a board
// "Home" with two items, and a fixture plugin with two actions, one of them with an editor page.

export const pluginId = "com.example.fixture";

export const title = (value) => ({ value, align: null, font: null, color: null, size: null });
export const itemState = (id, row, col, text) => ({ id, boardId: 10, row, col, state: { id: id * 10, title: title(text), icon: null, color: null } });

export function deckCommands(mainPort) {
  return {
    get_profiles: () => [{ id: 1, name: "Main", layout: { profileId: 1, rows: 2, cols: 3 }, style: null }],
    get_client_state: () => ({ clientId: null, profileId: 1, boardId: 10, backBoardId: null }),
    get_boards: () => [{ id: 10, uuid: "b-10", name: "Home", icon: null, page: { boardId: 10, position: 0 }, autoReturn: false }],
    get_board_state: () => ({
      boardId: 10, uuid: "b-10", name: "Home", icon: null, page: { boardId: 10, position: 0 }, autoReturn: false,
      items: [itemState(100, 0, 0, "Mic"), itemState(101, 0, 1, "Cam")],
    }),
    get_item_by_position: () => null,
    set_item: () => null, swap_items: () => null, copy_item: () => null, trigger_actions: () => null,
    set_current_board_id: () => null, set_current_profile_id: () => null,
    reveal_main_window: () => null, report_screen: () => null, track_ui_click: () => null,
    get_plugins: () => [{
      name: pluginId, title: "Fixture", version: "1.0.0", description: "", sources: [], events: [], icon: null, editor: null,
      editorPlacement: "settings", origin: "installed", status: "running", connections: [],
      actions: [
        // Labels unlike the action ids: an action is stored under its id. The program names a page
        // by its plugin's folder and its path there.
        { name: "Switch scene", type: "scene", editor: `${pluginId}/editor.html`, icon: null, produces: [], context: "standalone" },
        { name: "Raw settings", type: "raw", editor: null, icon: null, produces: [], context: "standalone" },
      ],
    }],
    get_server_port: () => mainPort,
    issue_editor_grant: () => ({ sessionId: "session-1", token: "token-1" }),
    revoke_editor_grant: () => null,
    respond_to_client_connection: () => null,
    get_settings: () => ({ server: { port: 8723, connectionPolicy: "AskFirst" }, tray: { enabled: false }, analytics: { enabled: true } }),
    is_port_available: ({ port }) => port !== 9000,
    set_settings: () => null,
    get_server_start_error: () => null,
    "plugin:app|version": () => "0.9.0",
  };
}
