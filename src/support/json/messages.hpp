#pragma once
// The texts of typed-read failures, built in one place so that every reader words them the same way:
//   invalid type: integer `12`, expected a string
//   unknown variant `Event`, expected one of `press`, `release`, `hold`
//   missing field `type`

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "support/json/value.hpp"

namespace korvel::support::json {

using Names = std::span<const std::string_view>;

// The value found, as failures name it: "boolean `true`", "integer `12`", "integer `-3`",
// "floating point `1.5`", "string \"abc\"" (the text escaped as in a JSON string), "null",
// "sequence" for an array, "map" for an object.
std::string unexpected(const Value& found);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "nothing" for an empty list.
std::string one_of(Names names);
std::string one_of(std::initializer_list<std::string_view> names);

// "1 element", "3 elements": the count texts of array-form lengths ("struct X with 3 elements",
// "1 element in sequence").
std::string element_count(std::size_t count);

// "invalid type: <found>, expected <expected>"
std::string invalid_type(const Value& found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(const Value& found, std::string_view expected);
// "invalid length <length>, expected <expected>"
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `tag`, expected <one_of(variants)>", or "..., there are no variants"
std::string unknown_variant(std::string_view tag, Names variants);
std::string unknown_variant(std::string_view tag, std::initializer_list<std::string_view> variants);
// "unknown field `key`, expected <one_of(fields)>", or "..., there are no fields"
std::string unknown_field(std::string_view key, Names fields);
std::string unknown_field(std::string_view key, std::initializer_list<std::string_view> fields);
// "missing field `key`"
std::string missing_field(std::string_view key);
// "duplicate field `key`"
std::string duplicate_field(std::string_view key);

}  // namespace korvel::support::json
