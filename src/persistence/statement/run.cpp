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

domain::Result<Sql> built(sqlite::SqlResult<Sql> sql) {
  if (!sql) {
    return std::unexpected(infrastructure_error(sql.error()));
  }
  return std::move(*sql);
}

}  // namespace korvel::persistence::statement
