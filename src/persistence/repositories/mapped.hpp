/*
 * Wraps the statement runners so that a repository gets its own record type, or a plain outcome,
 * instead of raw rows. The fetching templates run the statement, pass a failure on as it is, and
 * otherwise move the row or rows through `convert`. The two execute helpers reduce the number of
 * changed rows to success alone or to a yes or no.
 */
#pragma once
// The runners of run.hpp with each read row passed through a conversion into the repository's record.

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/result.hpp"
#include "persistence/statement/run.hpp"

namespace korvel::persistence {

// What `convert` returns for one row. A conversion that returns a Result would make the list below
// a list of Results, so conversions that can fail are not run through these templates.
template <class Format, class Convert>
using converted_t = std::invoke_result_t<Convert, typename Format::record>;

// The records keep the order of the rows, and no rows give an empty list, not an error.
template <class Format, class Convert>
domain::Result<std::vector<converted_t<Format, Convert>>> fetch_all_as(sqlite::Connection& db,
                                                                       const statement::Sql& sql, Convert convert) {
  auto rows = statement::fetch_all<Format>(db, sql);
  if (!rows) {
    return std::unexpected(std::move(rows.error()));
  }
  std::vector<converted_t<Format, Convert>> records;
  records.reserve(rows->size());
  for (auto& row : *rows) {
    records.push_back(convert(std::move(row)));
  }
  return records;
}

// Two layers to check: the Result fails when the read fails, and the optional inside is empty when
// there was no row. `convert` runs only for a row that exists.
template <class Format, class Convert>
domain::Result<std::optional<converted_t<Format, Convert>>> fetch_optional_as(sqlite::Connection& db,
                                                                              const statement::Sql& sql,
                                                                              Convert convert) {
  auto row = statement::fetch_optional<Format>(db, sql);
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  if (!*row) {
    return std::optional<converted_t<Format, Convert>>();
  }
  return std::optional<converted_t<Format, Convert>>(convert(std::move(**row)));
}

// No row is `when_missing`.
template <class Format, class Convert>
domain::Result<converted_t<Format, Convert>> fetch_one_as(sqlite::Connection& db, const statement::Sql& sql,
                                                          Convert convert, domain::DomainError when_missing) {
  auto row = statement::fetch_one_or<Format>(db, sql, std::move(when_missing));
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  return convert(std::move(*row));
}

// No row is Infrastructure carrying the query layer's "Record not found".
template <class Format, class Convert>
domain::Result<converted_t<Format, Convert>> fetch_one_as(sqlite::Connection& db, const statement::Sql& sql,
                                                          Convert convert) {
  // The fourth argument selects the overload above, which does the reading.
  return fetch_one_as<Format>(db, sql, std::move(convert), infrastructure_error(sqlite::SqlError::not_found()));
}

// Runs the statement for its effect only.
inline domain::Result<void> execute_only(sqlite::Connection& db, const statement::Sql& sql) {
  // The count is dropped, so a statement that changes no row is still a success.
  auto changed = statement::execute(db, sql);
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  return {};
}

// Runs the statement; whether it changed a row.
inline domain::Result<bool> execute_any(sqlite::Connection& db, const statement::Sql& sql) {
  auto changed = statement::execute(db, sql);
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // Three changed rows give true, none gives false.
  return *changed > 0;
}

}  // namespace korvel::persistence
