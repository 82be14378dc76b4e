#pragma once
// The error of the SQL layer. Its text is what the rest of the system shows after "Infrastructure error: "
// or after the "sqlite: " prefix of a persistence error, so it is the database's own message where the
// database produced one, and a short plain sentence of ours otherwise.

#include <expected>
#include <string>
#include <utility>

namespace korvel::persistence::sqlite {

class SqlError {
 public:
  enum class Kind {
    // SQLite refused something: prepare, bind, step, open, a constraint. `code()` is its extended code.
    database,
    // A read that needs one row found none.
    not_found,
    // A row came back but a column could not be read as the requested type (NULL, missing, range).
    decode,
    // The wrapper was used in a way it does not allow (a closed connection, a bad pragma name).
    misuse,
    // SQLite answered, but not what the operation needs (for example a journal mode other than the one asked).
    unexpected,
  };

  // An error of SQLite itself, with its extended result code and message.
  static SqlError database(int code, std::string message) {
    return SqlError(Kind::database, code, std::move(message));
  }
  // "Record not found"
  static SqlError not_found();
  static SqlError decode(std::string message) { return SqlError(Kind::decode, 0, std::move(message)); }
  static SqlError misuse(std::string message) { return SqlError(Kind::misuse, 0, std::move(message)); }
  static SqlError unexpected(std::string message) { return SqlError(Kind::unexpected, 0, std::move(message)); }

  Kind kind() const { return kind_; }
  // The extended SQLite result code for `database` errors, 0 for the others.
  int code() const { return code_; }
  // The primary result code (the low byte of the extended one), e.g. SQLITE_CONSTRAINT for
  // SQLITE_CONSTRAINT_UNIQUE.
  int primary_code() const { return code_ & 0xff; }
  bool is_not_found() const { return kind_ == Kind::not_found; }

  // The display text: the message alone.
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }
  // SqlError { kind: Database, code: 2067, message: "UNIQUE constraint failed: queue.name" }
  std::string debug_string() const;

  friend bool operator==(const SqlError&, const SqlError&) = default;

 private:
  SqlError(Kind kind, int code, std::string message) : kind_(kind), code_(code), message_(std::move(message)) {}

  Kind kind_;
  int code_;
  std::string message_;
};

template <class T>
using SqlResult = std::expected<T, SqlError>;

}  // namespace korvel::persistence::sqlite
