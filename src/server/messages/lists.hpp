#pragma once
// The lists plugins send inside their messages: the options of an option source (the "options" of a
// resolveOptions reply) and the external connections they manage (the "connections" of
// setConnections). The messages carry them as uninterpreted JSON values; they are read here only when
// used, so a malformed list never makes its message unreadable.
//
// A record is read from an object (members by exact name, in key order, others ignored) or from an
// array of its members in declaration order. Errors carry no position:
//   "invalid type: map, expected a sequence", "missing field `label`",
//   "invalid length 1, expected struct OperandOption with 2 elements",
//   "invalid length 3, expected fewer elements in array"

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/external_connection_store.hpp"
#include "domain/operand_option.hpp"
#include "server/messages/errors.hpp"
#include "support/json/value.hpp"

namespace korvel::server::messages {

// The records are the domain's: an OperandOption holds its value as the domain's JSON value, with
// object members in ascending key order; a ConnectionEntry is what the connection store keeps.
using domain::ConnectionEntry;
using domain::OperandOption;

// A plugin's connections as the program keeps them: ids and titles non-empty, each id once.
using ConnectionSnapshot = std::vector<ConnectionEntry>;

// The first element that fails fails the whole list; no partial list is returned.
std::expected<std::vector<OperandOption>, ReadError> read_option_list(support::json::Value value);
std::expected<std::vector<ConnectionEntry>, ReadError> read_connection_list(support::json::Value value);

// Reads a copy of `value` as a connection list and applies the snapshot rules: an entry with an empty
// id or title refuses the whole snapshot; an id given several times keeps its last entry, placed where
// that last one stands (entries a, b, a give b, a). The reader's error is not kept: none means refused.
std::optional<ConnectionSnapshot> parse_connection_snapshot(const support::json::Value& value);

}  // namespace korvel::server::messages
