#pragma once
// What the message writers check before they write: every frame is written by the one writer from its
// records' descriptions (support/json/writers.hpp), compact, with its members in a fixed order and
// every member present (an absent optional value as null), and only when each carried value in it
// can be written.

#include <expected>
#include <variant>

#include "server/messages/errors.hpp"
#include "support/json/value.hpp"

namespace korvel::server::messages::detail {

namespace json = support::json;

// Refuses a carried value that holds a number JSON has no text for; a frame is written only when
// every carried value in it is writable.
std::expected<void, WriteError> check_carried(const json::Value& value);

// The carried value of a message alternative ("payload", "args" or "connections"), or null for one
// that carries none.
template <class Alternative>
const json::Value* carried(const Alternative& alternative) {
  if constexpr (requires { alternative.payload; }) {
    return &alternative.payload;
  } else if constexpr (requires { alternative.args; }) {
    return &alternative.args;
  } else if constexpr (requires { alternative.connections; }) {
    return &alternative.connections;
  } else {
    return nullptr;
  }
}

// check_carried for whichever alternative a message variant holds.
template <class Variant>
std::expected<void, WriteError> check_alternative(const Variant& variant) {
  const json::Value* value = std::visit([](const auto& a) { return carried(a); }, variant);
  if (value == nullptr) {
    return {};
  }
  return check_carried(*value);
}

}  // namespace korvel::server::messages::detail
