#pragma once
// The error of opening the database. Reads that later fail to get a connection carry the `Pool` form of
// it inside the application's Infrastructure error.

#include <string>
#include <system_error>
#include <variant>

#include "persistence/sqlite/error.hpp"

namespace korvel::persistence {

// The pool's own failure: "timed out waiting for connection", with ": " and the text of the last failure
// to open a connection when there was one.
class PoolError {
 public:
  PoolError() = default;
  explicit PoolError(std::string last_failure) : last_failure_(std::move(last_failure)) {}

  const std::string& last_failure() const { return last_failure_; }
  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const PoolError&, const PoolError&) = default;

 private:
  std::string last_failure_;
};

// A failure of a JSON reader or writer, kept by its text.
class JsonError {
 public:
  explicit JsonError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }
  std::string debug_string() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;

 private:
  std::string message_;
};

class PersistenceError {
 public:
  // In declaration order.
  enum class Kind { Migration, Pool, Query, Json, Io, InvalidPath };

  static PersistenceError migration() { return PersistenceError(Kind::Migration, std::monostate{}); }
  static PersistenceError pool(PoolError error) { return PersistenceError(Kind::Pool, std::move(error)); }
  static PersistenceError query(sqlite::SqlError error) { return PersistenceError(Kind::Query, std::move(error)); }
  static PersistenceError json(JsonError error) { return PersistenceError(Kind::Json, std::move(error)); }
  static PersistenceError io(std::error_code error) { return PersistenceError(Kind::Io, error); }
  static PersistenceError invalid_path() { return PersistenceError(Kind::InvalidPath, std::monostate{}); }

  Kind kind() const { return kind_; }

  // The display text: "failed to run migrations", "sqlite: " + pool or query error, "json: " + JSON
  // error, "io: " + I/O error, "database path is not valid UTF-8".
  std::string to_string() const;
  // The variant's name, then the payload's debug form in parentheses where there is one.
  std::string debug_string() const;

  // The payload, which is the error's source, for Pool, Query, Json and Io; null for the others.
  const PoolError* pool_error() const { return std::get_if<PoolError>(&payload_); }
  const sqlite::SqlError* query_error() const { return std::get_if<sqlite::SqlError>(&payload_); }
  const JsonError* json_error() const { return std::get_if<JsonError>(&payload_); }
  const std::error_code* io_error() const { return std::get_if<std::error_code>(&payload_); }
  bool has_source() const { return !std::holds_alternative<std::monostate>(payload_); }

  friend bool operator==(const PersistenceError&, const PersistenceError&) = default;

 private:
  using Payload = std::variant<std::monostate, PoolError, sqlite::SqlError, JsonError, std::error_code>;
  PersistenceError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

}  // namespace korvel::persistence
