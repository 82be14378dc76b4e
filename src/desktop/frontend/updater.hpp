#pragma once
// "plugin:updater|check": whether a newer version of the program is published. Updates are
// published in one feed only, and that feed carries installers for Windows on x64 processors; a
// build for anything else has nothing it could install from it, so its check answers "no update"
// ({"ok": true, "value": null}) without asking anyone. This build has no client for the feed, so
// a build the feed is meant for answers that the feed cannot be reached rather than pretending it is
// up to date. Downloading and installing are not carried out.

#include <string_view>

#include "shell/shell.hpp"

namespace korvel::desktop::frontend {

// The feed's own path names the platform and processor it serves.
inline constexpr std::string_view update_feed_path = "/desktop/windows/x64/latest.json";

struct BuildTarget {
  std::string_view os;   // "windows", "macos", "linux", or "other"
  std::string_view cpu;  // "x64", "arm64", or "other"
};

// What this program was compiled for.
BuildTarget this_build_target();

// Whether the update feed serves installers for `target`.
bool update_feed_serves(const BuildTarget& target);

bool is_frontend_update_check(std::string_view cmd);

shell::Json run_update_check(const BuildTarget& target);

}  // namespace korvel::desktop::frontend
