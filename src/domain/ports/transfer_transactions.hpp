#pragma once
// The two transactions of profile transfer: an export reads the whole profile inside one read
// transaction on its pooled connection, so it sees one state of the database and never half an edit;
// an import writes the whole profile as one write transaction on the writer connection.

#include <functional>

#include "domain/imported_profile.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class TransferTransactions {
 public:
  virtual ~TransferTransactions() = default;

  // Runs `read` on `db` between BEGIN and its end; its result is returned unchanged.
  virtual Result<void> read_snapshot(DbConnection& db, const std::function<Result<void>(DbConnection&)>& read) const = 0;
  // Runs `write` as one write transaction: committed when it succeeds (a failed commit is returned as
  // the error), rolled back when it fails.
  virtual Result<ImportedProfile> import_profile(
      const std::function<Result<ImportedProfile>(DbConnection&)>& write) const = 0;
};

}  // namespace korvel::domain
