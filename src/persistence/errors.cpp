/*
 * Wraps the lower persistence errors so that a DomainError can hold them behind the ErrorValue
 * interface. Each wrapper keeps its own copy of the error and builds the display and debug texts
 * when they are asked for. The borrow function puts a pool's failure through the same conversion,
 * so callers meet one kind of error.
 */
#include "persistence/errors.hpp"

#include <memory>

namespace korvel::persistence {

namespace {

class SqlErrorValue final : public domain::ErrorValue {
 public:
  explicit SqlErrorValue(sqlite::SqlError error) : error_(std::move(error)) {}
  std::string message() const override { return error_.to_string(); }
  std::string debug() const override { return error_.debug_string(); }

 private:
  sqlite::SqlError error_;
};

class PersistenceErrorValue final : public domain::ErrorValue {
 public:
  explicit PersistenceErrorValue(PersistenceError error) : error_(std::move(error)) {}
  std::string message() const override { return error_.to_string(); }
  std::string debug() const override { return error_.debug_string(); }

 private:
  PersistenceError error_;
};

}  // namespace

domain::DomainError infrastructure_error(const sqlite::SqlError& error) {
  return domain::DomainError::infrastructure(std::make_shared<const SqlErrorValue>(error));
}

domain::DomainError infrastructure_error(const PersistenceError& error) {
  return domain::DomainError::infrastructure(std::make_shared<const PersistenceErrorValue>(error));
}

domain::Result<PooledConnection> borrow(const DbPool& pool) {
  auto connection = pool.get();
  if (!connection) {
    return std::unexpected(infrastructure_error(connection.error()));
  }
  // Moved out of the pool's result, so the caller becomes the holder of the borrowed connection.
  return std::move(*connection);
}

}  // namespace korvel::persistence
