/*
 * Builds the fixed not-found error and renders any SQL error for debugging, with its kind spelled
 * out by name and its message quoted.
 */
#include "persistence/sqlite/error.hpp"

#include <fmt/format.h>

#include "persistence/debug_text.hpp"

namespace korvel::persistence::sqlite {

namespace {

std::string_view kind_name(SqlError::Kind kind) {
  switch (kind) {
    case SqlError::Kind::database:
      return "Database";
    case SqlError::Kind::not_found:
      return "NotFound";
    case SqlError::Kind::decode:
      return "Decode";
    case SqlError::Kind::misuse:
      return "Misuse";
    case SqlError::Kind::unexpected:
      return "Unexpected";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // about an unnamed new kind.
  return "Unknown";
}

}  // namespace

SqlError SqlError::not_found() { return SqlError(Kind::not_found, 0, "Record not found"); }

std::string SqlError::debug_string() const {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("SqlError {{ kind: {}, code: {}, message: {} }}", kind_name(kind_), code_, debug_quoted(message_));
}

}  // namespace korvel::persistence::sqlite
