#pragma once
// The sound check over the audio facility's own opening of a sound file: the same decoders, the same
// texts as a press.

#include <functional>
#include <memory>

#include "domain/ports/sound_check.hpp"
#include "platform/audio/facility.hpp"

namespace korvel::platform::audio {

class FacilitySoundCheck final : public domain::SoundCheck {
 public:
  using FacilityMaker = std::function<std::shared_ptr<AudioFacility>()>;
  explicit FacilitySoundCheck(FacilityMaker facility) : facility_(std::move(facility)) {}

  domain::Result<void> check_sound_blocking(const std::string& path) override;

 private:
  FacilityMaker facility_;
};

// The check over the program's sound facility (its module, loaded at the first check).
std::shared_ptr<domain::SoundCheck> make_system_sound_check();

}  // namespace korvel::platform::audio
