#pragma once
// Profile and client renames and deletions as transactions on the writer.

#include <memory>
#include <stop_token>

#include "domain/ports/profile_client_edits.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/transactions/deck_transactions.hpp"
#include "persistence/transactions/history.hpp"

namespace korvel::persistence::transactions {

class WriterProfileClientEdits final : public domain::ProfileEdits, public domain::ClientEdits {
 public:
  WriterProfileClientEdits(DbWriter writer, std::shared_ptr<BoardHistory> history);
  WriterProfileClientEdits(const WriterProfileClientEdits&) = delete;
  WriterProfileClientEdits& operator=(const WriterProfileClientEdits&) = delete;

  domain::Result<domain::Profile> rename_profile(std::int32_t profile_id, std::string name) override;
  domain::Result<bool> begin_profile_deletion(std::int32_t profile_id) override;
  domain::Result<void> finish_begun_deletions(std::stop_token stop) override;
  // The deletion whole, begun and finished in one call, for a caller that waits for its rows to go;
  // a piece that fails leaves the rest to the next start, and the deletion is still done.
  domain::Result<bool> delete_profile(std::int32_t profile_id);
  domain::Result<domain::Client> rename_client(std::int32_t client_id, std::optional<std::string> name) override;
  domain::Result<domain::DeletedClientRow> delete_client(std::int32_t client_id) override;

 private:
  // The rest of a deletion that has begun, in pieces of about `piece_time` each, up to a stop.
  domain::Result<void> finish_deletion(std::int32_t profile_id, const std::stop_token& stop);

  DbWriter writer_;
  std::shared_ptr<BoardHistory> history_;
  SqliteProfileRepository profiles_;
  SqliteBoardRepository boards_;
  SqliteClientRepository clients_;
  SqliteItemRepository items_;
  SqliteTriggerRepository triggers_;
  SqliteEventRepository events_;
  SqliteActionRepository actions_;
  SqliteActionListRepository action_lists_;
  SqliteActionChildListRepository child_lists_;
  DeckTransactions transactions_;
};

}  // namespace korvel::persistence::transactions
