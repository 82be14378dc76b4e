/*
 * Pins what the front-end may ask of this shell, first as a list of keys and then as decisions on
 * single calls. The first test looks at the size, order and prefixes of the granted keys. The
 * second sends a table of calls through check_frontend_call, where key, window, origin and
 * arguments together give the decision. Plugin calls end as refused, run or unsupported, while the
 * shell's own commands get a decision of their own.
 */
#include "desktop/context/permissions.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace korvel::desktop::context {
namespace {

using domain::JsonValue;
using D = AccessDecision;

TEST(FrontendPermissions, TheGrantsAreTheMainWindowsTableInByteOrder) {
  const auto keys = granted_command_keys();
  // The count is pinned so that a grant added or dropped by accident fails here even if order and
  // prefixes still hold. A wanted change of the table has to change this number as well.
  EXPECT_EQ(keys.size(), 106u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // is_sorted accepts equal neighbours, so it is the set that rules out a key listed twice.
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
  for (std::string_view key : keys) {
    // The shell's own commands carry no such prefix: get_boards is not among these keys and still
    // gets own_command in the next test.
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    // Facilities this shell does not have.
    EXPECT_FALSE(key.starts_with("plugin:fs|")) << key;
    EXPECT_FALSE(key.starts_with("plugin:positioner|")) << key;
  }
}

TEST(FrontendPermissions, OnlyGrantedCallsOfTheMainWindowWithinTheirScopesGetThrough) {
  struct Case {
    const char* key;
    JsonValue args;
    D decision;
    // The defaults describe the caller that holds the grants, so a row names a window or an origin
    // only where that is the thing under test.
    const char* window = "main";
    CallerOrigin origin = CallerOrigin::local;
  };
  const std::vector<Case> cases = {
      {"get_boards", nullptr, D::own_command},
      {"reveal_main_window", nullptr, D::own_command, "other", CallerOrigin::remote},
      // Not granted at all.
      {"plugin:store|get", {{"key", "settings"}}, D::refused},
      {"plugin:store|set", nullptr, D::refused},
      {"plugin:process|exit", {{"code", 0}}, D::refused},
      {"plugin:window|close", nullptr, D::refused},
      {"plugin:window|set_size", nullptr, D::refused},
      {"plugin:window", nullptr, D::refused},
      {"plugin:", nullptr, D::refused},
      // Granted, but only to the main window of the embedded front-end.
      {"plugin:window|show", nullptr, D::refused, "settings"},
      {"plugin:window|show", nullptr, D::refused, "main-2"},
      {"plugin:window|show", nullptr, D::refused, "main", CallerOrigin::remote},
      // What this shell carries out.
      {"plugin:app|version", nullptr, D::run},
      {"plugin:dialog|open", nullptr, D::run},
      {"plugin:dialog|save", nullptr, D::run},
      {"plugin:updater|check", nullptr, D::run},
      // Granted and not carried out.
      {"plugin:window|show", nullptr, D::unsupported},
      {"plugin:window|internal_toggle_maximize", nullptr, D::unsupported},
      {"plugin:window|is_maximized", nullptr, D::unsupported},
      {"plugin:event|listen", nullptr, D::unsupported},
      {"plugin:image|from_bytes", nullptr, D::unsupported},
      {"plugin:resources|close", nullptr, D::unsupported},
      {"plugin:path|resolve_directory", nullptr, D::unsupported},
      {"plugin:updater|download", nullptr, D::unsupported},
      {"plugin:updater|install", nullptr, D::unsupported},
      {"plugin:updater|download_and_install", nullptr, D::unsupported},
      {"plugin:process|restart", nullptr, D::unsupported},
      {"plugin:dialog|ask", nullptr, D::unsupported},
      {"plugin:menu|new", nullptr, D::unsupported},
      {"plugin:path|join", nullptr, D::unsupported},
      {"plugin:app|shell_version", nullptr, D::unsupported},
      // The opener's addresses.
      {"plugin:opener|open_url", {{"url", "https://example.org/a?b"}}, D::run},
      {"plugin:opener|open_url", {{"url", "http://192.168.1.2:8723/client"}}, D::run},
      {"plugin:opener|open_url", {{"url", "HTTPS://example.org"}}, D::run},
      {"plugin:opener|open_url", {{"url", "mailto:a@example.org"}}, D::run},
      {"plugin:opener|open_url", {{"url", "tel:+123"}}, D::run},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, D::refused},
      {"plugin:opener|open_url", {{"url", "ftp://example.org"}}, D::refused},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, D::refused},
      {"plugin:opener|open_url", {{"url", "http:/x"}}, D::refused},
      {"plugin:opener|open_url", nullptr, D::refused},
      {"plugin:opener|reveal_item_in_dir", {{"path", "/home/u/.local/share/Korvel/db.sqlite"}}, D::refused},
      // The one sidecar execute may run.
      {"plugin:shell|execute", {{"program", "bin/plugin-manager"}, {"sidecar", true}, {"args", {"-x"}}}, D::unsupported},
      {"plugin:shell|execute", {{"program", "sh"}, {"sidecar", false}, {"args", {"-c", "id"}}}, D::refused},
      {"plugin:shell|execute", {{"program", "bin/plugin-manager"}, {"sidecar", false}}, D::refused},
      {"plugin:shell|execute", {{"program", "bin/other"}, {"sidecar", true}}, D::refused},
      {"plugin:shell|execute", nullptr, D::refused},
      // No file-system or positioner command, wherever it points.
      {"plugin:fs|read_file", {{"path", "/home/u/.local/share/Korvel/store.json"}}, D::refused},
      {"plugin:fs|write_file", {{"path", "/home/u/.config/Korvel/a"}}, D::refused},
      {"plugin:fs|read_dir", nullptr, D::refused},
      {"plugin:positioner|move_window", {{"position", "TrayCenter"}}, D::refused},
      {"plugin:positioner|set_tray_icon_state", nullptr, D::refused},
  };
  for (const Case& c : cases) {
    // A null value in a row means a call without arguments and is passed as a null pointer.
    // Otherwise the call points into the row itself, which cases keeps alive for the whole loop.
    const FrontendCall call{c.key, c.window, c.origin, c.args.is_null() ? nullptr : &c.args};
    EXPECT_EQ(check_frontend_call(call), c.decision) << c.key << " " << c.args.dump() << " " << c.window;
  }
}

}  // namespace
}  // namespace korvel::desktop::context
