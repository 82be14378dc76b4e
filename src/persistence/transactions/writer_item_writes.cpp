/*
 * Runs item saves, copies, swaps and deletions as bodies on the writer connection. The file store
 * is settled once, at construction: a null one is replaced by a store whose imports return an
 * error, so later code can use a plain reference without testing it. Only set_item takes a
 * caller's check, which run_checked receives inside the same write body.
 */
#include "persistence/transactions/writer_item_writes.hpp"

#include <utility>

namespace korvel::persistence::transactions {

using domain::Result;

namespace {

// Stands in for a file store that was never set up: every save that reaches the files fails.
class MissingFileStore final : public domain::FileStore {
 public:
  Result<std::string> import_icon(std::string_view, std::string_view) override { return missing(); }
  Result<std::string> import_file(std::string_view) override { return missing(); }
  Result<std::string> import_named_file(std::string_view, const CopyProgress&) override { return missing(); }

 private:
  static Result<std::string> missing() {
    // An error instead of an empty name, so a caller cannot take the result for an imported file.
    return std::unexpected(domain::DomainError::infrastructure("no file store was set up"));
  }
};

// The result is never null, which the constructor relies on when it dereferences files_.
std::shared_ptr<domain::FileStore> or_missing(std::shared_ptr<domain::FileStore> files) {
  if (files) return files;
  return std::make_shared<MissingFileStore>();
}

}  // namespace

// Initializers run in the order the members are declared, so files_ is settled before
// transactions_ takes *files_. The `files` parameter has been moved from by then and must not be
// used in its place.
WriterItemWrites::WriterItemWrites(DbWriter writer, std::shared_ptr<domain::FileStore> files)
    : writer_(std::move(writer)),
      files_(or_missing(std::move(files))),
      transactions_(ItemRepositories{items_, states_, triggers_, events_, sources_,
                                     ActionRepositories{actions_, action_lists_, child_lists_}, titles_, icons_,
                                     colors_},
                    *files_) {}

Result<std::optional<domain::Item>> WriterItemWrites::set_item(domain::ItemInput item,
                                                               const domain::SaveCheck& check) {
  return writer_.write([&](domain::DbConnection& db) {
    return domain::run_checked(
        db, [&](domain::DbConnection& tx) { return transactions_.set_item_tx(tx, std::move(item)); }, check);
  });
}

Result<std::optional<domain::Item>> WriterItemWrites::copy_item(domain::ItemInput copy) {
  return writer_.write([&](domain::DbConnection& db) { return transactions_.copy_item_tx(db, std::move(copy)); });
}

Result<domain::SwappedItems> WriterItemWrites::swap_items(std::int32_t board_id, domain::Cell first,
                                                          domain::Cell second) {
  auto swapped = writer_.write([&](domain::DbConnection& db) {
    // Each cell is unpacked with the row first: row 1, column 2 becomes {1, 2}.
    return transactions_.swap_items_tx(db, board_id, {first.row, first.col}, {second.row, second.col});
  });
  // The body's Result has a different value type from this method's, so the error is wrapped again
  // by hand; the dereferences below need a success.
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  return domain::SwappedItems{std::move(swapped->first), std::move(swapped->second)};
}

Result<bool> WriterItemWrites::delete_item_by_position(std::int32_t board_id, std::int32_t row, std::int32_t col) {
  return writer_.write(
      [&](domain::DbConnection& db) { return transactions_.delete_item_by_position_tx(db, board_id, row, col); });
}

}  // namespace korvel::persistence::transactions
