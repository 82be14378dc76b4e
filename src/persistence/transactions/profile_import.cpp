#include "persistence/transactions/profile_import.hpp"

namespace korvel::persistence::transactions {

domain::Result<domain::ImportedProfile> import_profile_tx(const DbWriter& writer, const ImportedProfileWriter& write) {
  return writer.write([&](sqlite::Connection& db) { return write(db); });
}

}  // namespace korvel::persistence::transactions
