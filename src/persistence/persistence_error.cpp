/*
 * Builds the display and debug texts of the persistence errors. PersistenceError switches on its
 * kind and dereferences the matching payload accessor without a null check, which holds because
 * its factories pair every such kind with its payload type.
 */
#include "persistence/persistence_error.hpp"

#include <fmt/format.h>

#include "persistence/debug_text.hpp"

namespace korvel::persistence {

namespace {

// One word naming the layer, shared by the pool and query texts.
constexpr std::string_view sql_prefix = "sqlite: ";
constexpr std::string_view json_prefix = "json: ";
constexpr std::string_view io_prefix = "io: ";

// The switch has no default, so compilers can warn when a new kind lacks a case.
std::string_view kind_name(PersistenceError::Kind kind) {
  switch (kind) {
    case PersistenceError::Kind::Migration:
      return "Migration";
    case PersistenceError::Kind::Pool:
      return "Pool";
    case PersistenceError::Kind::Query:
      return "Query";
    case PersistenceError::Kind::Json:
      return "Json";
    case PersistenceError::Kind::Io:
      return "Io";
    case PersistenceError::Kind::InvalidPath:
      return "InvalidPath";
  }
  return "Unknown";
}

}  // namespace

std::string PoolError::to_string() const {
  // An empty text means no open failure is known, so the colon is left out too.
  if (last_failure_.empty()) {
    return "timed out waiting for connection";
  }
  return fmt::format("timed out waiting for connection: {}", last_failure_);
}

// Quotes the whole display text, not just the last failure.
std::string PoolError::debug_string() const { return fmt::format("PoolError({})", debug_quoted(to_string())); }

std::string JsonError::debug_string() const { return fmt::format("JsonError({})", debug_quoted(message_)); }

std::string PersistenceError::to_string() const {
  switch (kind_) {
    case Kind::Migration:
      return "failed to run migrations";
    case Kind::Pool:
      // The prefixes combine: a last failure of "disk full" gives "sqlite: timed out waiting for
      // connection: disk full".
      return fmt::format("{}{}", sql_prefix, pool_error()->to_string());
    case Kind::Query:
      return fmt::format("{}{}", sql_prefix, query_error()->message());
    case Kind::Json:
      return fmt::format("{}{}", json_prefix, json_error()->message());
    case Kind::Io:
      return fmt::format("{}{}", io_prefix, io_error()->message());
    case Kind::InvalidPath:
      return "database path is not valid UTF-8";
  }
  return {};
}

std::string PersistenceError::debug_string() const {
  std::string payload;
  switch (kind_) {
    case Kind::Pool:
      payload = pool_error()->debug_string();
      break;
    case Kind::Query:
      payload = query_error()->debug_string();
      break;
    case Kind::Json:
      payload = json_error()->debug_string();
      break;
    case Kind::Io:
      // Doubled braces are fmt's escape for literal ones: code 13 gives "Io(Os { code: 13,
      // message: ... })" once wrapped below.
      payload = fmt::format("Os {{ code: {}, message: {} }}", io_error()->value(), debug_quoted(io_error()->message()));
      break;
    case Kind::Migration:
    case Kind::InvalidPath:
      // Returns early because these kinds have no payload, which would otherwise leave empty
      // parentheses after the name.
      return std::string(kind_name(kind_));
  }
  return fmt::format("{}({})", kind_name(kind_), payload);
}

}  // namespace korvel::persistence
