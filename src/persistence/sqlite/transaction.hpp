#pragma once
// Scoped transactions and savepoints. A guard that is dropped while still open rolls back, so an early
// return on an error never leaves a transaction behind on a connection that goes back to a pool.

#include <string>

#include "persistence/sqlite/connection.hpp"
#include "persistence/sqlite/error.hpp"

namespace korvel::persistence::sqlite {

enum class TransactionBehavior { deferred, immediate, exclusive };

class Transaction {
 public:
  static SqlResult<Transaction> begin(Connection& connection,
                                      TransactionBehavior behavior = TransactionBehavior::deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // On failure the transaction stays open when SQLite kept it open (a busy COMMIT), and the guard
  // rolls it back when dropped.
  SqlResult<void> commit();
  SqlResult<void> rollback();
  bool is_open() const { return connection_ != nullptr; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// A savepoint inside (or, alone, as) a transaction; names are generated and unique in the process.
class Savepoint {
 public:
  static SqlResult<Savepoint> begin(Connection& connection);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the work done since the savepoint (RELEASE).
  SqlResult<void> release();
  // Undoes the work done since the savepoint and ends it (ROLLBACK TO, then RELEASE).
  SqlResult<void> rollback();
  bool is_open() const { return connection_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  Savepoint(Connection& connection, std::string name) : connection_(&connection), name_(std::move(name)) {}
  Connection* connection_;
  std::string name_;
};

}  // namespace korvel::persistence::sqlite
