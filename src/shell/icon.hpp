#pragma once
// A picture for the window and the tray: pixels four bytes each (red, green, blue, alpha), row by
// row, referring to data that outlives every user (the build's own).

#include <cstdint>
#include <span>

namespace korvel::shell {

struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

}  // namespace korvel::shell
