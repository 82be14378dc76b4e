#pragma once
// Writing an imported profile archive: the profile transfer writes every row of the archive (the
// profile with its layout, style, boards, pages, items and their action lists) and copies its asset
// files, all on the transaction's connection. The import is all or nothing: any failure rolls every
// row back, so no half-imported profile remains.
//
// Reading a profile for export: all its reads run inside one read transaction on the pooled
// connection, so they see the database as it was at one moment.

#include <functional>

#include "domain/imported_profile.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/ports/transfer_transactions.hpp"
#include "domain/result.hpp"
#include "persistence/pool.hpp"

namespace korvel::persistence::transactions {

// The transfer's writer of one parsed archive, bound to its contents and its asset folder.
using ImportedProfileWriter = std::function<domain::Result<domain::ImportedProfile>(domain::DbConnection&)>;

domain::Result<domain::ImportedProfile> import_profile_tx(const DbWriter& writer, const ImportedProfileWriter& write);

class WriterTransferTransactions final : public domain::TransferTransactions {
 public:
  explicit WriterTransferTransactions(DbWriter writer) : writer_(std::move(writer)) {}

  domain::Result<void> read_snapshot(
      domain::DbConnection& db, const std::function<domain::Result<void>(domain::DbConnection&)>& read) const override;
  domain::Result<domain::ImportedProfile> import_profile(
      const std::function<domain::Result<domain::ImportedProfile>(domain::DbConnection&)>& write) const override;

 private:
  DbWriter writer_;
};

}  // namespace korvel::persistence::transactions
