/*
 * Decides whether a plugin command called by the front-end may run. check_frontend_call narrows
 * the answer in steps: the prefix, the table of grants, the caller's origin and window, then the
 * arguments of the opener and execute commands. A call that passes them all is run if it is listed
 * in carried_out and is otherwise unsupported. The decision depends on the call and the constant
 * tables alone, so no state is kept between calls. Adding a command that should run takes an entry
 * in both tables.
 */
#include "desktop/context/permissions.hpp"

#include <algorithm>
#include <array>

#include "desktop/context/configuration.hpp"
#include "support/text/ascii.hpp"

namespace korvel::desktop::context {

namespace {

using domain::JsonValue;

// Every grant is for the embedded front-end of the main window. Sorted by bytes ("-" before "|").
// This shell has no file-system or window-positioning facility for the page, and the page names
// none of their commands: nothing of them is granted.
constexpr auto granted = std::to_array<std::string_view>({
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|version",
    "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:shell|execute", "plugin:shell|open",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window-state|filename", "plugin:window-state|restore_state", "plugin:window-state|save_window_state",
    "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|show", "plugin:window|theme", "plugin:window|title",
});

// Granted commands that this shell carries out; the rest of the grants answer "unsupported".
constexpr auto carried_out = std::to_array<std::string_view>({
    "plugin:app|version", "plugin:dialog|open", "plugin:dialog|save", "plugin:opener|open_url",
    "plugin:updater|check",
});

// "*" matches any run of characters; with `within_segment`, none of them a "/".
bool glob_match(std::string_view pattern, std::string_view text, bool within_segment) {
  // An exhausted pattern matches only exhausted text, so the whole text has to be covered and not
  // just its beginning.
  if (pattern.empty()) return text.empty();
  if (pattern.front() != '*') {
    return !text.empty() && text.front() == pattern.front() &&
           glob_match(pattern.substr(1), text.substr(1), within_segment);
  }
  // Lets the star take 0, 1, 2 and more characters until the rest of the pattern fits. For "a*c"
  // against "abc" the star first takes nothing and "c" fails against "bc"; then it takes "b" and
  // "c" fits.
  for (std::size_t taken = 0;; ++taken) {
    if (glob_match(pattern.substr(1), text.substr(taken), within_segment)) return true;
    // The end of the text is tested first, so text[taken] is never read past it. A "/" stops the
    // star only after the rest of the pattern has been tried at that slash.
    if (taken == text.size() || (within_segment && text[taken] == '/')) return false;
  }
}

// A call without an argument object, or whose "url" is absent or not a string, is out of scope.
bool url_in_scope(const JsonValue* args) {
  if (!args || !args->is_object()) return false;
  const auto url = args->find("url");
  if (url == args->end() || !url->is_string()) return false;
  const std::string text = url->get<std::string>();
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  // Only the scheme is lowered, because its case carries no meaning while the rest of a URL may
  // depend on it: "TEL:12" becomes "tel:12" and matches "tel:*".
  const std::string lowered = support::text::to_lower_ascii(std::string_view(text).substr(0, colon)) + text.substr(colon);
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    // Slashes are allowed under the star, since the part of a web URL after the scheme commonly
    // contains them.
    if (glob_match(pattern, lowered, false)) return true;
  }
  return false;
}

// The one program that execute may run: the sidecar "bin/plugin-manager", with any arguments.
bool execute_in_scope(const JsonValue* args) {
  if (!args || !args->is_object()) return false;
  const auto program = args->find("program");
  const auto sidecar = args->find("sidecar");
  // The flag must be the boolean true; the string "true" or a missing flag is refused. The type
  // tests come before the value is read.
  return program != args->end() && program->is_string() && *program == "bin/plugin-manager" &&
         sidecar != args->end() && sidecar->is_boolean() && sidecar->get<bool>();
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const std::string_view> granted_command_keys() { return granted; }

AccessDecision check_frontend_call(const FrontendCall& call) {
  // This answer is not a permission: it only says that the decision belongs to the caller.
  if (!call.key.starts_with("plugin:")) return AccessDecision::own_command;
  // The search relies on the byte order of the table; a grant inserted out of order could be
  // missed and its command refused.
  if (!std::binary_search(granted.begin(), granted.end(), call.key)) return AccessDecision::refused;
  // The label serves as the pattern. It contains no star at present, so the window's label must
  // equal "main" exactly.
  if (call.origin != CallerOrigin::local || !glob_match(main_window_label, call.window, true)) {
    return AccessDecision::refused;
  }
  if (call.key.starts_with("plugin:opener|") && !url_in_scope(call.args)) return AccessDecision::refused;
  if (call.key == "plugin:shell|execute" && !execute_in_scope(call.args)) return AccessDecision::refused;

  // A linear search, so carried_out needs no order. An entry there has no effect without a grant,
  // because an ungranted key was refused above.
  if (std::find(carried_out.begin(), carried_out.end(), call.key) != carried_out.end()) return AccessDecision::run;
  return AccessDecision::unsupported;
}

}  // namespace korvel::desktop::context
