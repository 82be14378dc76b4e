/*
 * Copies the configured window's settings one by one into the shell's options, and turns its page
 * path into an asset key; neither function keeps state.
 */
#include "desktop/main_window.hpp"

#include <cstdint>

namespace korvel::desktop {

shell::NativeWindowOptions window_options(const context::WindowConfig& config) {
  shell::NativeWindowOptions options;
  options.title = config.title;
  options.width = static_cast<std::int32_t>(config.width);
  options.height = static_cast<std::int32_t>(config.height);
  options.min_width = static_cast<std::int32_t>(config.min_width);
  options.min_height = static_cast<std::int32_t>(config.min_height);
  options.visible = config.visible;
  options.drag_drop_enabled = config.drag_drop_enabled;
  return options;
}

std::string start_page(const context::WindowConfig& config) {
  // A path that already starts with a slash is kept unchanged, so the slash is not doubled; an
  // empty path becomes "/".
  return config.url.starts_with('/') ? config.url : "/" + config.url;
}

}  // namespace korvel::desktop
