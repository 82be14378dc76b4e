/*
 * Turns the JSON writer's yes or no about a carried value into a WriteError that message writers
 * can return.
 */
#include "server/messages/writing.hpp"

#include "support/json/write.hpp"

namespace korvel::server::messages::detail {

std::expected<void, WriteError> check_carried(const json::Value& value) {
  if (!json::writable(value)) {
    return std::unexpected(WriteError{"a carried JSON value holds a number that JSON cannot express"});
  }
  return {};
}

}  // namespace korvel::server::messages::detail
