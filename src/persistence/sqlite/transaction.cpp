/*
 * Opens SQLite transactions and savepoints by running SQL text on a borrowed connection, and ends
 * them through guards for which a non-null connection_ means "still open". Each begin() runs its
 * opening statement before building the guard, so a failed start leaves nothing to roll back. A
 * successful commit or release, a rollback or a move clears the pointer, and the destructors roll
 * back whatever is still set. The connection must outlive its guards.
 */
#include "persistence/sqlite/transaction.hpp"

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "support/log/log.hpp"

namespace korvel::persistence::sqlite {

namespace {

constexpr const char* transaction_log = "persistence::sqlite";

std::string_view begin_text(TransactionBehavior behavior) {
  switch (behavior) {
    case TransactionBehavior::immediate:
      return "BEGIN IMMEDIATE";
    case TransactionBehavior::exclusive:
      return "BEGIN EXCLUSIVE";
    case TransactionBehavior::deferred:
      // Plain BEGIN is already deferred in SQLite: no lock is taken until the first read or write.
      break;
  }
  return "BEGIN";
}

// Shared by all threads; fetch_add returns the old value, so the names run korvel_sp_1,
// korvel_sp_2 and so on.
std::atomic<unsigned long long> next_savepoint{1};

}  // namespace

SqlResult<Transaction> Transaction::begin(Connection& connection, TransactionBehavior behavior) {
  if (auto started = connection.execute_script(begin_text(behavior)); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ != nullptr) {
    if (auto undone = rollback(); !undone) {
      KLOG(warn, transaction_log, "Rolling back an abandoned transaction failed", {{"error", undone.error().message()}});
    }
  }
}

SqlResult<void> Transaction::commit() {
  if (connection_ == nullptr) {
    return std::unexpected(SqlError::misuse("the transaction has already ended"));
  }
  auto committed = connection_->execute_script("COMMIT");
  // After a failed COMMIT the guard stays usable for a retry only while SQLite still has the
  // transaction open.
  if (committed || !connection_->in_transaction()) {
    connection_ = nullptr;
  }
  return committed;
}

SqlResult<void> Transaction::rollback() {
  if (connection_ == nullptr) {
    return std::unexpected(SqlError::misuse("the transaction has already ended"));
  }
  // Cleared before the statement runs, so even a failed ROLLBACK ends the guard and the destructor
  // does not try again.
  Connection& connection = *std::exchange(connection_, nullptr);
  if (!connection.in_transaction()) {
    // SQLite already rolled back on its own (some errors end the transaction).
    return {};
  }
  return connection.execute_script("ROLLBACK");
}

SqlResult<Savepoint> Savepoint::begin(Connection& connection) {
  std::string name = fmt::format("korvel_sp_{}", next_savepoint.fetch_add(1));
  if (auto started = connection.execute_script(fmt::format("SAVEPOINT {}", name)); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return Savepoint(connection, std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
  if (connection_ != nullptr) {
    if (auto undone = rollback(); !undone) {
      KLOG(warn, transaction_log, "Rolling back an abandoned savepoint failed", {{"error", undone.error().message()}});
    }
  }
}

SqlResult<void> Savepoint::release() {
  if (connection_ == nullptr) {
    return std::unexpected(SqlError::misuse("the savepoint has already ended"));
  }
  auto released = connection_->execute_script(fmt::format("RELEASE {}", name_));
  // Releasing an outermost savepoint commits, so it can fail as COMMIT does; the guard then stays
  // open for a retry or rollback.
  if (released) {
    connection_ = nullptr;
  }
  return released;
}

SqlResult<void> Savepoint::rollback() {
  if (connection_ == nullptr) {
    return std::unexpected(SqlError::misuse("the savepoint has already ended"));
  }
  Connection& connection = *std::exchange(connection_, nullptr);
  // Once the enclosing transaction is gone its savepoints are too, and ROLLBACK TO would fail on
  // the unknown name.
  if (!connection.in_transaction()) {
    return {};
  }
  if (auto undone = connection.execute_script(fmt::format("ROLLBACK TO {}", name_)); !undone) {
    return undone;
  }
  // ROLLBACK TO leaves the savepoint itself on SQLite's stack; RELEASE removes it.
  return connection.execute_script(fmt::format("RELEASE {}", name_));
}

}  // namespace korvel::persistence::sqlite
