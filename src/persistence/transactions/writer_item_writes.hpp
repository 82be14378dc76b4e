/*
 * Implements the item write port with one class that keeps the writer, the file store, the
 * repositories and the transactions object working over them. A call passes from the port method
 * through the writer to that object, which reaches the rows and files through the members held
 * here.
 */
#pragma once
// ItemWrites over the writer connection: each call runs one item transaction through
// DbWriter::write; icons are imported through the file store inside the transaction.

#include <memory>

#include "domain/ports/file_store.hpp"
#include "domain/ports/item_writes.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/item_transactions.hpp"

namespace korvel::persistence::transactions {

class WriterItemWrites final : public domain::ItemWrites {
 public:
  // `files` may be null, and construction still succeeds.
  WriterItemWrites(DbWriter writer, std::shared_ptr<domain::FileStore> files);
  // A copied transactions_ would still refer to the first adapter's repositories and dangle once
  // that adapter was gone.
  WriterItemWrites(const WriterItemWrites&) = delete;
  WriterItemWrites& operator=(const WriterItemWrites&) = delete;

  domain::Result<std::optional<domain::Item>> set_item(domain::ItemInput item,
                                                       const domain::SaveCheck& check) override;
  domain::Result<std::optional<domain::Item>> copy_item(domain::ItemInput copy) override;
  domain::Result<domain::SwappedItems> swap_items(std::int32_t board_id, domain::Cell first,
                                                  domain::Cell second) override;
  domain::Result<bool> delete_item_by_position(std::int32_t board_id, std::int32_t row, std::int32_t col) override;

 private:
  DbWriter writer_;
  // Shared ownership keeps the store alive for as long as transactions_, which is given *files_
  // and not the pointer.
  std::shared_ptr<domain::FileStore> files_;
  // The transaction bodies only borrow the repositories.
  SqliteItemRepository items_;
  SqliteStateRepository states_;
  SqliteTriggerRepository triggers_;
  SqliteEventRepository events_;
  SqliteEventSourceRepository sources_;
  SqliteActionRepository actions_;
  SqliteActionListRepository action_lists_;
  SqliteActionChildListRepository child_lists_;
  SqliteTitleRepository titles_;
  SqliteIconRepository icons_;
  SqliteColorRepository colors_;
  // Stays last: it is built from the members above and destroyed before them.
  ItemTransactions transactions_;
};

}  // namespace korvel::persistence::transactions
