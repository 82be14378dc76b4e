#pragma once
// Named events with a JSON payload for the desktop front-end's listeners. Emitting does not wait for
// the front-end; it can fail (an event name the shell refuses, a window that is gone), and the error
// has a display text that the caller logs.

#include <string>
#include <string_view>

#include "domain/json_value.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class FrontendEvents {
 public:
  virtual ~FrontendEvents() = default;

  virtual Result<void> emit(std::string_view event, const JsonValue& payload) = 0;
};

// The shell's own text of a failed emit, for the log: what the shell said, without the error kind's
// prefix that the port's error carries.
inline std::string emit_failure_text(const DomainError& error) {
  if (ErrorPtr source = error.source()) return source->message();
  return error.to_string();
}

}  // namespace korvel::domain
