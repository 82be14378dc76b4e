#pragma once
// BoardWrites and ProfileSettingsWrites over the writer connection: each call runs one deck
// transaction through DbWriter::write; a board deletion hands its history changes over only once it
// has committed.

#include <memory>

#include "domain/ports/board_writes.hpp"
#include "persistence/pool.hpp"
#include "persistence/transactions/deck_transactions.hpp"
#include "persistence/transactions/history.hpp"
#include "persistence/transactions/writer_deck_writes.hpp"

namespace korvel::persistence::transactions {

class WriterBoardWrites final : public domain::BoardWrites, public domain::ProfileSettingsWrites {
 public:
  // `history` is the process's one navigation history (see share_board_history).
  WriterBoardWrites(DbWriter writer, std::shared_ptr<BoardHistory> history);
  WriterBoardWrites(const WriterBoardWrites&) = delete;
  WriterBoardWrites& operator=(const WriterBoardWrites&) = delete;

  domain::Result<domain::Board> create_board(std::int32_t profile_id, std::optional<std::string> name, bool pinned,
                                             bool auto_return) override;
  domain::Result<std::int32_t> update_board(std::int32_t board_id, std::optional<std::string> name,
                                            bool auto_return) override;
  domain::Result<std::int32_t> pin_board(std::int32_t board_id) override;
  domain::Result<std::int32_t> unpin_board(std::int32_t board_id) override;
  domain::Result<domain::PageMove> move_page(std::int32_t board_id, std::uint32_t index) override;
  domain::Result<domain::BoardDeletion> delete_board(std::int32_t board_id) override;

  domain::Result<void> set_layout(domain::Layout layout) override;
  domain::Result<void> set_style(domain::Style style) override;

 private:
  DbWriter writer_;
  std::shared_ptr<BoardHistory> history_;
  // The transaction bodies only borrow the repositories.
  SqliteDeckRepositories repositories_;
  DeckTransactions transactions_;
};

}  // namespace korvel::persistence::transactions
