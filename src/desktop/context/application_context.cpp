/*
 * Draws the default window icon at compile time and gathers it with the configuration, the package
 * information and the given assets into the shell's context.
 */
#include "desktop/context/application_context.hpp"

#include <array>
#include <string>

namespace korvel::desktop::context {

namespace {

constexpr std::uint32_t icon_size = 32;

// Nine rounded buttons of 8 by 8 pixels, 2 pixels apart and from the edge; the three on the
// diagonal grey, the others blue.
constexpr std::array<std::uint8_t, icon_size * icon_size * 4> make_icon() {
  // Starts as all zeros, which is fully transparent, so the gaps and the skipped corners need no
  // drawing.
  std::array<std::uint8_t, icon_size * icon_size * 4> pixels{};
  // Each origin is the last one plus 8 for the button and 2 for the gap; the third button ends at
  // 30, leaving 2 of the 32 pixels.
  constexpr std::uint32_t origin[] = {2, 12, 22};
  for (std::uint32_t row = 0; row < 3; ++row) {
    for (std::uint32_t col = 0; col < 3; ++col) {
      const bool grey = row == col;
      const std::uint8_t r = grey ? 159 : 100, g = grey ? 159 : 104, b = grey ? 169 : 240;
      for (std::uint32_t dy = 0; dy < 8; ++dy) {
        for (std::uint32_t dx = 0; dx < 8; ++dx) {
          const bool corner = (dx == 0 || dx == 7) && (dy == 0 || dy == 7);
          if (corner) continue;
          // Row 1, column 2, dy 0, dx 1 gives (12 * 32 + 23) * 4 = 1628.
          const std::size_t at = ((origin[row] + dy) * icon_size + origin[col] + dx) * 4;
          pixels[at] = r;
          pixels[at + 1] = g;
          pixels[at + 2] = b;
          pixels[at + 3] = 255;
        }
      }
    }
  }
  return pixels;
}

// Has static storage because WindowIcon only refers to the pixels.
constexpr auto icon_pixels = make_icon();

}  // namespace

WindowIcon default_window_icon() { return WindowIcon{icon_size, icon_size, icon_pixels}; }

ApplicationContext build_shell_context(EmbeddedAssetTable assets) {
  ApplicationContext context{
      .configuration = application_configuration(),
      .package_information = package_information(),
      .application_icon_file = std::nullopt,
      .default_window_icon = default_window_icon(),
      .tray_icon = std::nullopt,
      .assets = assets,
  };
  return context;
}

}  // namespace korvel::desktop::context
