#pragma once
// Named events with a JSON payload for the desktop front-end's listeners. Emitting does not wait for
// the front-end; it can fail (an event name the shell refuses, a window that is gone), and the error
// has a display text that the caller logs.

#include <string_view>

#include "domain/json_value.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class FrontendEvents {
 public:
  virtual ~FrontendEvents() = default;

  virtual Result<void> emit(std::string_view event, const JsonValue& payload) = 0;
};

}  // namespace korvel::domain
