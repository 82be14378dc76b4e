/*
 * Turns calls that carry no connection into deck transactions: each method wraps a transaction
 * body in a lambda, and the writer supplies the connection it runs on. Most results go back as
 * they come. Moving a page and deleting a board convert theirs to domain types after the write has
 * returned, so a failure skips the conversion and is passed on with its error.
 */
#include "persistence/transactions/writer_board_writes.hpp"

#include <utility>

namespace korvel::persistence::transactions {

using domain::Result;

// The transactions borrow from repositories_, which must therefore stay declared before
// transactions_ in the class; members are initialized in declaration order, whatever the order
// here.
WriterBoardWrites::WriterBoardWrites(DbWriter writer, std::shared_ptr<BoardHistory> history)
    : writer_(std::move(writer)),
      history_(std::move(history)),
      transactions_(repositories_.refs()) {}

Result<domain::Board> WriterBoardWrites::create_board(std::int32_t profile_id, std::optional<std::string> name,
                                                      bool pinned, bool auto_return) {
  // The body moves the name out of the captured parameter, so it can run only once per call; a
  // second run would see a moved-from name.
  return writer_.write([&](domain::DbConnection& db) {
    return transactions_.create_board_tx(db, profile_id, std::move(name), pinned, auto_return);
  });
}

Result<std::int32_t> WriterBoardWrites::update_board(std::int32_t board_id, std::optional<std::string> name,
                                                     bool auto_return) {
  return writer_.write([&](domain::DbConnection& db) {
    return transactions_.update_board_tx(db, board_id, std::move(name), auto_return);
  });
}

Result<std::int32_t> WriterBoardWrites::pin_board(std::int32_t board_id) {
  return writer_.write([&](domain::DbConnection& db) { return transactions_.pin_board_tx(db, board_id); });
}

Result<std::int32_t> WriterBoardWrites::unpin_board(std::int32_t board_id) {
  return writer_.write([&](domain::DbConnection& db) { return transactions_.unpin_board_tx(db, board_id); });
}

Result<domain::PageMove> WriterBoardWrites::move_page(std::int32_t board_id, std::uint32_t index) {
  auto moved =
      writer_.write([&](domain::DbConnection& db) { return transactions_.move_page_tx(db, board_id, index); });
  if (!moved) return std::unexpected(std::move(moved.error()));
  return domain::PageMove{moved->first, moved->second};
}

Result<domain::BoardDeletion> WriterBoardWrites::delete_board(std::int32_t board_id) {
  // The body records its history changes in staged, not in history_ directly, so a deletion that
  // fails leaves the shared history as it was.
  auto deleted = write_with_history(writer_, *history_, [&](domain::DbConnection& db, StagedHistory& staged) {
    return transactions_.delete_board_tx(db, staged, board_id);
  });
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  domain::BoardDeletion result{deleted->profile_id, deleted->deleted, {}};
  result.relocated.reserve(deleted->relocated.size());
  // Clients are reported only past the error check above, so no caller hears of a move that was
  // rolled back. The casts keep ids from 0 upwards unchanged; a negative one would wrap, -1
  // becoming 4294967295.
  for (const auto& client : deleted->relocated) {
    result.relocated.push_back(domain::NavigationOutcome{client.uuid, static_cast<std::uint32_t>(client.profile_id),
                                                         static_cast<std::uint32_t>(client.board_id)});
  }
  return result;
}

Result<void> WriterBoardWrites::set_layout(domain::Layout layout) {
  return writer_.write([&](domain::DbConnection& db) { return transactions_.set_layout_tx(db, std::move(layout)); });
}

Result<void> WriterBoardWrites::set_style(domain::Style style) {
  return writer_.write([&](domain::DbConnection& db) { return transactions_.set_style_tx(db, std::move(style)); });
}

}  // namespace korvel::persistence::transactions
