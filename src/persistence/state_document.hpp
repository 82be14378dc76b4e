#pragma once
// The item state document: the copy of an item's current state kept as compact JSON in the item's
// `state` column, so that drawing a board needs the item rows alone.
//
// Written members, always all of them, in this order (absent values as null):
//   {"id":..,"uuid":..,"title":{"value","align","font","color","size"},
//    "icon":{"id","path","version","color","scale","mode"},"color":{"value"}}
// The alignment is spelled "Top", "Middle", "Bottom" here (unlike the lower-case form elsewhere); the
// colouring mode "stroke", "fill", "original".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/result.hpp"
#include "domain/state.hpp"
#include "support/json/value.hpp"

namespace korvel::persistence {

// The column text of a snapshot; none (a NULL column) for no snapshot. A snapshot whose members are
// all absent is still a document: {"id":null,"uuid":null,"title":null,"icon":null,"color":null}.
domain::Result<std::optional<std::string>> encode_item_state(const std::optional<domain::StateSnapshot>& snapshot);

// Reads a document strictly. Every record may be an object (members in any order, unknown members
// skipped, a known member twice refused, missing optional members absent) or an array of exactly all
// its members in order. Optional members may be null; an icon's `path` and `version` are required and
// never null. Integers must be JSON integers within 32 bits. An alignment or mode is its name as a
// string or as an object whose only member is that name with a null value.
std::expected<domain::StateSnapshot, support::json::ParseError> read_item_state(std::string_view text);

// The snapshot of an item row's `state` column: none for NULL; for any text that read_item_state
// refuses, a snapshot with all members absent. A damaged copy never stops an item from being read,
// and nothing is reported.
std::optional<domain::StateSnapshot> decode_item_state(std::optional<std::string_view> column);

// The id of the state that decode_item_state would give for the column, without building the
// snapshot: a document in exactly the form encode_item_state writes is checked in place, byte by
// byte; any other text goes through the full reader, so both always agree.
std::optional<std::int32_t> stored_state_id(std::optional<std::string_view> column);

// Whether decoding the snapshot's own document gives the snapshot back, so that a writer can skip the
// read: true unless one of its texts is ill-formed UTF-8, which the reader refuses.
bool reads_back_unchanged(const domain::StateSnapshot& snapshot);

}  // namespace korvel::persistence
