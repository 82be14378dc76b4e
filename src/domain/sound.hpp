#pragma once
// What a play-sound or stop-sound step acts on, and the normalisation of its settings.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::domain {

// The name under which a playing sound can be stopped.
struct SoundTag {
  std::string name{};
  friend bool operator==(const SoundTag&, const SoundTag&) = default;
};

// Playback volume, 0 to 1.
struct Volume {
  float value = 1.0F;
  friend bool operator==(const Volume&, const Volume&) = default;
};

// An output device: the system's default when no name is given.
struct AudioDevice {
  std::optional<std::string> name{};
  bool is_default() const { return !name.has_value(); }
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct SoundSpec {
  std::string path{};
  std::optional<SoundTag> tag{};
  Volume volume{};
  AudioDevice device{};
  friend bool operator==(const SoundSpec&, const SoundSpec&) = default;
};

// The sounds a stop applies to: every playing sound when no tag is given, else those of that tag.
struct SoundScope {
  std::optional<SoundTag> tag{};
  bool is_all() const { return !tag.has_value(); }
  friend bool operator==(const SoundScope&, const SoundScope&) = default;
};

// NaN gives 1, below 0 gives 0, above 1 gives 1; anything else is kept.
float clamp_volume(float volume);

// The empty text and exactly "Default" mean the default device (none); any other text names one.
std::optional<std::string> output_device_from_name(std::string_view name);

}  // namespace korvel::domain
