#pragma once
// The form in which a carried JSON value is held: the members of every object in ascending byte
// order of their keys, each key once, a repeated key keeping the value of its last occurrence.
// Readers that hand a value on (settings, payloads, plugin replies) bring it into this form once, so
// that whoever looks at it later sees one value per key, in key order.

#include "support/json/value.hpp"

namespace korvel::support::json {

// Sorts and de-duplicates the members of every object in `value`, at every level. Positions stay
// with their values. Recurses once per nesting level (parsed trees are bounded by the depth limit).
void canonicalize(Value& value);

// Whether every object in `value` already has strictly ascending keys.
bool is_canonical(const Value& value);

}  // namespace korvel::support::json
