#pragma once
// The strict JSON reader: one JSON value (RFC 8259) in UTF-8, surrounded by nothing but white space
// (space, tab, line feed, carriage return), read into a Value tree that keeps member order, repeated
// members, number kinds and the position of every value.
//
// Syntax errors carry the position of the offending character, or the position just past the last
// byte when the text ends too early:
//   "expected value", "EOF while parsing a value", "EOF while parsing a list",
//   "EOF while parsing an object", "EOF while parsing a string", "expected `,` or `]`",
//   "expected `,` or `}`", "expected `:`", "key must be a string", "trailing comma",
//   "expected ident" (a misspelt true/false/null), "invalid number", "number out of range",
//   "invalid escape", "lone surrogate in hex escape", "invalid UTF-8",
//   "control character (\u0000-\u001F) found while parsing a string", "trailing characters",
//   "recursion limit exceeded".
// A text longer than the size limit is refused before reading, without a position.

#include <cstddef>
#include <expected>
#include <string_view>

#include "support/json/value.hpp"

namespace korvel::support::json {

struct ParseOptions {
  // Arrays and objects may nest this deep, the outermost counting as level 1; the bracket that would
  // open one level more fails with "recursion limit exceeded". The reader itself does not recurse, so
  // a high limit is safe to read; code that walks the tree recursively relies on this bound.
  std::size_t max_depth = 127;
  // Longest text read, in bytes.
  std::size_t max_size = std::size_t{64} * 1024 * 1024;
};

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

}  // namespace korvel::support::json
