#pragma once
// DeckWrites over the writer connection: each call but the relocation runs one deck transaction
// through DbWriter::write, and the navigation history takes the changes of a transaction only once it
// has committed. The relocation runs inside its caller's transaction.

#include <memory>

#include "domain/ports/deck_writes.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/transactions/deck_transactions.hpp"
#include "persistence/transactions/history.hpp"

namespace korvel::persistence::transactions {

// The SQLite repositories the deck transactions borrow, owned by the writer that runs them.
struct SqliteDeckRepositories {
  SqliteProfileRepository profiles;
  SqliteBoardRepository boards;
  SqliteClientRepository clients;
  SqliteItemRepository items;
  SqliteTriggerRepository triggers;
  SqliteEventRepository events;
  SqliteActionRepository actions;
  SqliteActionListRepository action_lists;
  SqliteActionChildListRepository child_lists;

  DeckRepositories refs() const {
    return DeckRepositories{profiles, boards, clients, items, triggers, events,
                            ActionRepositories{actions, action_lists, child_lists}};
  }
};

class WriterDeckWrites final : public domain::DeckWrites {
 public:
  // `history` is the process's one navigation history (see share_board_history).
  WriterDeckWrites(DbWriter writer, std::shared_ptr<BoardHistory> history);
  WriterDeckWrites(const WriterDeckWrites&) = delete;
  WriterDeckWrites& operator=(const WriterDeckWrites&) = delete;

  domain::Result<std::optional<domain::NavigationOutcome>> navigate_client(domain::ClientRef client,
                                                                           domain::Navigation navigation) override;
  domain::Result<std::vector<domain::NavigationOutcome>> relocate_clients(domain::DbConnection& db,
                                                                          domain::RelocationScope scope) override;
  domain::Result<domain::Client> register_client(std::string name, std::uint32_t profile_id,
                                                 std::uint32_t board_id) override;
  // One transaction for the batch, each client under a savepoint of its own.
  std::vector<domain::Result<domain::Client>> register_clients(std::vector<NewClientEntry> entries) override;
  domain::Result<std::int32_t> create_profile(std::string name) override;

 private:
  DbWriter writer_;
  std::shared_ptr<BoardHistory> history_;
  // The transaction bodies only borrow the repositories.
  SqliteDeckRepositories repositories_;
  DeckTransactions transactions_;
};

}  // namespace korvel::persistence::transactions
