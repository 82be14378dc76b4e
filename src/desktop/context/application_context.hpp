#pragma once
// Everything the build fixes that the desktop shell needs before it starts: the configuration, the
// package information, the default window icon and the embedded front-end.

#include <cstdint>
#include <optional>
#include <span>

#include "desktop/context/configuration.hpp"
#include "desktop/context/embedded_assets.hpp"

namespace korvel::desktop::context {

// Pixels four bytes each (red, green, blue, alpha), row by row, referring to static data.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// The program's icon at 32 by 32: a three-by-three grid of buttons on a transparent background.
WindowIcon default_window_icon();

struct ApplicationContext {
  ApplicationConfiguration configuration;
  PackageInformation package_information;
  std::optional<std::span<const std::uint8_t>> application_icon_file;  // none
  std::optional<WindowIcon> default_window_icon;
  std::optional<WindowIcon> tray_icon;  // none: the set-up gives the tray the window icon
  EmbeddedAssetTable assets;
};

// Assembles the context. Reads no file, environment or setting; throws only on a broken build.
ApplicationContext build_shell_context(EmbeddedAssetTable assets);


}  // namespace korvel::desktop::context
