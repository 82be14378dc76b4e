#include "persistence/transactions/writer_profile_client_edits.hpp"

#include <algorithm>
#include <utility>

namespace korvel::persistence::transactions {

using domain::Result;

WriterProfileClientEdits::WriterProfileClientEdits(DbWriter writer, std::shared_ptr<BoardHistory> history)
    : writer_(std::move(writer)),
      history_(std::move(history)),
      transactions_(DeckRepositories{profiles_, boards_, clients_, items_, triggers_, events_,
                                     ActionRepositories{actions_, action_lists_, child_lists_}}) {}

Result<domain::Profile> WriterProfileClientEdits::rename_profile(std::int32_t profile_id, std::string name) {
  return writer_.write([&](domain::DbConnection& db) {
    return transactions_.update_profile_tx(db, profile_id, std::move(name));
  });
}

Result<bool> WriterProfileClientEdits::delete_profile(std::int32_t profile_id) {
  return write_with_history(writer_, *history_, [&](domain::DbConnection& db, StagedHistory& staged) -> Result<bool> {
    // Deleting the last profile would leave the program with nothing to show: refused before
    // anything changes, inside the same transaction as the deletion.
    auto listed = profiles_.list_ids(db);
    if (!listed) return std::unexpected(std::move(listed.error()));
    const bool exists = std::find(listed->begin(), listed->end(), profile_id) != listed->end();
    if (exists && listed->size() == 1) return std::unexpected(domain::DomainError::no_fallback_profile());
    return transactions_.delete_profile_tx(db, staged, profile_id);
  });
}

Result<domain::Client> WriterProfileClientEdits::rename_client(std::int32_t client_id,
                                                               std::optional<std::string> name) {
  return writer_.write([&](domain::DbConnection& db) {
    return transactions_.update_client_tx(db, client_id, std::move(name));
  });
}

Result<domain::DeletedClientRow> WriterProfileClientEdits::delete_client(std::int32_t client_id) {
  auto deleted = writer_.write([&](domain::DbConnection& db) { return transactions_.delete_client_tx(db, client_id); });
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return domain::DeletedClientRow{deleted->deleted, std::move(deleted->uuid)};
}

}  // namespace korvel::persistence::transactions
