#pragma once
// Conversion between our Value and nlohmann's json, for code that needs neither the exact error
// texts nor the number kinds and positions of the strict reader. Both directions recurse once per
// nesting level.

#include <nlohmann/json.hpp>

#include "support/json/value.hpp"

namespace korvel::support::json {

// Members keep their document order; of a key given twice the first place and the last value stay.
nlohmann::ordered_json to_nlohmann(const Value& value);

// Numbers keep their kind (unsigned, signed, float; a signed integer that is not negative becomes
// unsigned). Binary values become arrays of their bytes. The result has no positions.
Value from_nlohmann(const nlohmann::ordered_json& json);
Value from_nlohmann(const nlohmann::json& json);

}  // namespace korvel::support::json
