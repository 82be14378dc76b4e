/*
 * Reads a routine's uuid from a settings text: the text is parsed whole, one candidate value is
 * picked from an object or a one-element array, and the candidate's type is checked last, for both
 * forms alike.
 */
#include "application/action_service/records/call_routine_target.hpp"

#include <limits>
#include <utility>

#include "support/json/parse.hpp"

namespace korvel::application::action_service::records {

std::expected<CallRoutineTarget, support::json::ParseError> CallRoutineTarget::parse(std::string_view settings) {
  namespace json = support::json;
  // Skipped members may nest deeply; the reader does not recurse and nothing here walks them.
  auto parsed = json::parse(settings, json::ParseOptions{.max_depth = std::numeric_limits<std::size_t>::max()});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const json::Value& value = *parsed;
  const json::Value* uuid = nullptr;
  if (value.is_object()) {
    for (const auto& member : value.object()) {
      if (member.key != "routineUuid") continue;
      // The loop goes on after the first match, so a repeated member is an error instead of one of
      // the two silently winning.
      if (uuid != nullptr) return std::unexpected(member.value.error("duplicate field `routineUuid`"));
      uuid = &member.value;
    }
    if (uuid == nullptr) return std::unexpected(value.error("missing field `routineUuid`"));
  } else if (value.is_array()) {
    if (value.array().size() != 1) {
      return std::unexpected(value.error("invalid length, expected an array of one element"));
    }
    uuid = &value.array().front();
  } else {
    return std::unexpected(value.error("invalid type, expected an object or an array"));
  }
  // A null or a number is refused here, but an empty string passes and is left to the caller.
  if (!uuid->is_string()) return std::unexpected(uuid->error("invalid type, expected a string"));
  return CallRoutineTarget{uuid->string()};
}

}  // namespace korvel::application::action_service::records
