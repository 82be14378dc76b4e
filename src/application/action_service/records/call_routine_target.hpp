#pragma once
// The routine that a call-routine action names, read leniently from its settings text: only
// "routineUuid" is read, so a text whose other members are malformed still yields its routine.
// Callers treat a reading error, and an empty uuid, as naming no routine.

#include <expected>
#include <string>
#include <string_view>

#include "support/json/value.hpp"

namespace korvel::application::action_service::records {

struct CallRoutineTarget {
  std::string routine_uuid{};

  // An object with exactly one string member "routineUuid" (other members skipped whatever their
  // value), or the positional form: an array of that one string.
  static std::expected<CallRoutineTarget, support::json::ParseError> parse(std::string_view settings);
  friend bool operator==(const CallRoutineTarget&, const CallRoutineTarget&) = default;
};

}  // namespace korvel::application::action_service::records
