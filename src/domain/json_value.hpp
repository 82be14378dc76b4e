#pragma once

#include <nlohmann/json.hpp>

namespace korvel::domain {

// A JSON value of any kind that keeps its members in the order they were given.
using JsonValue = nlohmann::ordered_json;

}  // namespace korvel::domain
