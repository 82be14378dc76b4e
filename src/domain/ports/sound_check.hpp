#pragma once
// Whether a file holds a sound the program can play, told from its content as a press would find it:
// a sound refused when it is picked never fails later at a press.

#include <string>

#include "domain/result.hpp"

namespace korvel::domain {

class SoundCheck {
 public:
  virtual ~SoundCheck() = default;
  // Opens the file and reads its head with the decoders that play it; the error a press would meet,
  // or nothing. Waits on the file (and on loading the decoders at the first call): for the blocking
  // pool only.
  virtual Result<void> check_sound_blocking(const std::string& path) = 0;
};

}  // namespace korvel::domain
