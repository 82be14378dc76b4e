/*
 * Runs the callbacks that import or read a profile inside a transaction: imports go through the
 * writer, reads use the connection they are given. The callbacks do the work on the rows, and the
 * code here settles how the transaction is run.
 */
#include "persistence/transactions/profile_import.hpp"

#include "persistence/errors.hpp"
#include "persistence/sqlite/transaction.hpp"

namespace korvel::persistence::transactions {

domain::Result<domain::ImportedProfile> import_profile_tx(const DbWriter& writer, const ImportedProfileWriter& write) {
  return writer.write([&](sqlite::Connection& db) { return write(db); });
}

domain::Result<void> WriterTransferTransactions::read_snapshot(
    domain::DbConnection& db, const std::function<domain::Result<void>(domain::DbConnection&)>& read) const {
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) {
    return std::unexpected(infrastructure_error(transaction.error()));
  }
  auto result = read(db);
  // Only reads ran: ending the transaction either way keeps nothing and loses nothing.
  if (auto ended = transaction->rollback(); !ended && result) {
    // A failed read keeps its own error; a failed rollback is reported only when the read
    // succeeded.
    return std::unexpected(infrastructure_error(ended.error()));
  }
  return result;
}

domain::Result<domain::ImportedProfile> WriterTransferTransactions::import_profile(
    const std::function<domain::Result<domain::ImportedProfile>(domain::DbConnection&)>& write) const {
  return import_profile_tx(writer_, write);
}

}  // namespace korvel::persistence::transactions
