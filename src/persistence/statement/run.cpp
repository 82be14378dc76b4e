/*
 * Runs statements for their effect and turns each SqlError into an infrastructure error;
 * insert_row builds on execute to obtain the new id.
 */
#include "persistence/statement/run.hpp"

namespace korvel::persistence::statement {

domain::Result<std::uint64_t> execute(sqlite::Connection& connection, const Sql& sql) {
  auto statement = sql.prepare(connection);
  if (!statement) {
    return std::unexpected(infrastructure_error(statement.error()));
  }
  auto changed = statement->execute();
  if (!changed) {
    return std::unexpected(infrastructure_error(changed.error()));
  }
  return static_cast<std::uint64_t>(*changed);
}

domain::Result<std::int32_t> insert_row(sqlite::Connection& connection, const Sql& sql) {
  auto changed = execute(connection, sql);
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // Without exactly one inserted row, last_insert_rowid could still report an earlier insert. For
  // the same reason it is read before anything else runs on the connection.
  if (*changed != 1) {
    return std::unexpected(infrastructure_error(sqlite::SqlError::not_found()));
  }
  return static_cast<std::int32_t>(connection.last_insert_rowid());
}

domain::Result<Sql> built(sqlite::SqlResult<Sql> sql) {
  if (!sql) {
    return std::unexpected(infrastructure_error(sql.error()));
  }
  return std::move(*sql);
}

}  // namespace korvel::persistence::statement
