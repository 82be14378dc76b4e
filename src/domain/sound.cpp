/*
 * Brings raw sound settings into the form playback uses, a volume within limits and an optional
 * device name.
 */
#include "domain/sound.hpp"

#include <cmath>

namespace korvel::domain {

float clamp_volume(float volume) {
  // Must be tested by itself: NaN compares false with both limits and would pass through.
  if (std::isnan(volume)) return 1.0F;
  if (volume < 0.0F) return 0.0F;
  if (volume > 1.0F) return 1.0F;
  return volume;
}

std::optional<std::string> output_device_from_name(std::string_view name) {
  if (name.empty() || name == "Default") return std::nullopt;
  return std::string(name);
}

}  // namespace korvel::domain
