/*
 * Answers the update check from what the compiler knew, with no network access. The preprocessor
 * settles the platform and processor, and update_feed_serves compares them with the feed's path to
 * choose between "no update" and an error.
 */
#include "desktop/frontend/updater.hpp"

#include <string>

namespace korvel::desktop::frontend {

BuildTarget this_build_target() {
#if defined(_WIN32)
  constexpr std::string_view os = "windows";
#elif defined(__APPLE__)
  constexpr std::string_view os = "macos";
#elif defined(__linux__)
  constexpr std::string_view os = "linux";
#else
  constexpr std::string_view os = "other";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  constexpr std::string_view cpu = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr std::string_view cpu = "arm64";
#else
  constexpr std::string_view cpu = "other";
#endif
  // Both views refer to string literals, so they stay valid after the return.
  return BuildTarget{os, cpu};
}

bool update_feed_serves(const BuildTarget& target) {
  // Linux on arm64 gives "/desktop/linux/arm64/latest.json", which differs from update_feed_path,
  // so the words in BuildTarget must match the path's spelling exactly.
  const std::string served = "/desktop/" + std::string(target.os) + "/" + std::string(target.cpu) + "/latest.json";
  return served == update_feed_path;
}

bool is_frontend_update_check(std::string_view cmd) { return cmd == "plugin:updater|check"; }

shell::Json run_update_check(const BuildTarget& target) {
  if (!update_feed_serves(target)) return shell::Json{{"ok", true}, {"value", nullptr}};
  return shell::Json{{"ok", false}, {"error", "the update feed cannot be reached from this build"}};
}

}  // namespace korvel::desktop::frontend
