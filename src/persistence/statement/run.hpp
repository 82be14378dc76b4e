#pragma once
// Running built statements on a connection and reading their rows, with every failure reported as the
// application's Infrastructure error holding the query error unchanged.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/result.hpp"
#include "persistence/errors.hpp"
#include "persistence/sqlite/connection.hpp"
#include "persistence/statement/rows.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

// Every row, read with `Format` (a RowFormat or a join format); the first row that fails to read fails
// the whole statement, so no partial list is returned.
template <class Format>
sqlite::SqlResult<std::vector<typename Format::record>> query_all_rows(sqlite::Connection& connection, const Sql& sql) {
  auto statement = sql.prepare(connection);
  if (!statement) {
    return std::unexpected(std::move(statement.error()));
  }
  std::vector<typename Format::record> records;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) {
      return std::unexpected(std::move(stepped.error()));
    }
    if (*stepped == sqlite::StepResult::done) {
      return records;
    }
    auto record = Format::read(*statement, 0);
    if (!record) {
      return std::unexpected(std::move(record.error()));
    }
    records.push_back(std::move(*record));
  }
}

// The first row only, or nothing; further rows are not stepped to.
template <class Format>
sqlite::SqlResult<std::optional<typename Format::record>> query_first_row(sqlite::Connection& connection,
                                                                          const Sql& sql) {
  auto statement = sql.prepare(connection);
  if (!statement) {
    return std::unexpected(std::move(statement.error()));
  }
  auto stepped = statement->step();
  if (!stepped) {
    return std::unexpected(std::move(stepped.error()));
  }
  if (*stepped == sqlite::StepResult::done) {
    return std::optional<typename Format::record>();
  }
  auto record = Format::read(*statement, 0);
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  return std::optional<typename Format::record>(std::move(*record));
}

template <class Format>
domain::Result<std::vector<typename Format::record>> fetch_all(sqlite::Connection& connection, const Sql& sql) {
  auto rows = query_all_rows<Format>(connection, sql);
  if (!rows) {
    return std::unexpected(infrastructure_error(rows.error()));
  }
  return std::move(*rows);
}

template <class Format>
domain::Result<std::optional<typename Format::record>> fetch_optional(sqlite::Connection& connection, const Sql& sql) {
  auto row = query_first_row<Format>(connection, sql);
  if (!row) {
    return std::unexpected(infrastructure_error(row.error()));
  }
  return std::move(*row);
}

// The first row; no row is the query layer's "Record not found".
template <class Format>
domain::Result<typename Format::record> fetch_one(sqlite::Connection& connection, const Sql& sql) {
  auto first = fetch_optional<Format>(connection, sql);
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  if (!*first) {
    return std::unexpected(infrastructure_error(sqlite::SqlError::not_found()));
  }
  return std::move(**first);
}

// The first row; no row is `when_missing` (an UPDATE ... RETURNING whose repository names a not-found
// variant of its own, such as ItemNotFound).
template <class Format>
domain::Result<typename Format::record> fetch_one_or(sqlite::Connection& connection, const Sql& sql,
                                                     domain::DomainError when_missing) {
  auto first = fetch_optional<Format>(connection, sql);
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  if (!*first) {
    return std::unexpected(std::move(when_missing));
  }
  return std::move(**first);
}

// A statement that may fail to build (a change set with nothing to write) as an Infrastructure error.
domain::Result<Sql> built(sqlite::SqlResult<Sql> sql);

// Runs the statement for its effect; the number of rows it changed.
domain::Result<std::uint64_t> execute(sqlite::Connection& connection, const Sql& sql);

// Runs an INSERT of one row without RETURNING and gives the new row's id. A returned row costs
// SQLite a temporary table per statement, which a caller that already holds every value it wrote
// does not need.
domain::Result<std::int32_t> insert_row(sqlite::Connection& connection, const Sql& sql);

}  // namespace korvel::persistence::statement
