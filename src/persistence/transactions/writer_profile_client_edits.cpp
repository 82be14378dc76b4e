#include "persistence/transactions/writer_profile_client_edits.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "support/log/log.hpp"
#include "support/try.hpp"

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

namespace {

// A piece of a deletion ends after the step during which another writer began to wait for the
// lock, so that a press meanwhile waits for one step and the piece's commit; with no one waiting it
// goes on for this long, give or take one step, which keeps the commits few.
constexpr std::chrono::milliseconds piece_time{8};
// The items of one step: about a quarter of a millisecond of statements, and as much again for
// the commit of a piece of a step or two; a press that waits meanwhile stays under a millisecond.
// While no writer comes, each piece's steps take twice as many items as the last one's, up to the
// most, since a step's statements cost less an item the more items they take; a piece that a
// writer ended starts the next one at the fewest again.
constexpr std::int64_t fewest_step_items = 8;
constexpr std::int64_t most_step_items = 64;

}  // namespace

Result<bool> WriterProfileClientEdits::begin_profile_deletion(std::int32_t profile_id) {
  return write_with_history(writer_, *history_, [&](domain::DbConnection& db, StagedHistory& staged) -> Result<bool> {
    // Deleting the last profile would leave the program with nothing to show: refused before
    // anything changes, inside the same transaction as the deletion's beginning.
    auto listed = profiles_.list_ids(db);
    if (!listed) return std::unexpected(std::move(listed.error()));
    const bool exists = std::find(listed->begin(), listed->end(), profile_id) != listed->end();
    if (exists && listed->size() == 1) return std::unexpected(domain::DomainError::no_fallback_profile());
    return transactions_.begin_profile_deletion_tx(db, staged, profile_id);
  });
}

Result<bool> WriterProfileClientEdits::delete_profile(std::int32_t profile_id) {
  auto begun = begin_profile_deletion(profile_id);
  if (!begun || !*begun) return begun;
  // The profile is gone for every read from here on; a piece that fails leaves the rest of its
  // rows to the next start, which ends what this one began.
  if (auto finished = finish_deletion(profile_id, {}); !finished) {
    KLOG(error, "persistence::transactions", "A deleted profile's rows are left for the next start",
         {{"profile", profile_id}, {"error", finished.error().to_string()}});
  }
  return true;
}

Result<void> WriterProfileClientEdits::finish_deletion(std::int32_t profile_id, const std::stop_token& stop) {
  std::int64_t step_items = fewest_step_items;
  while (!stop.stop_requested()) {
    bool writer_came = false;
    auto done =
        write_with_history(writer_, *history_, [&](domain::DbConnection& db, StagedHistory& staged) -> Result<bool> {
          const auto until = std::chrono::steady_clock::now() + piece_time;
          return transactions_.delete_profile_piece_tx(db, staged, profile_id, step_items, [&] {
            writer_came = writer_.writers_waiting();
            return writer_came || std::chrono::steady_clock::now() >= until;
          });
        });
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done) return {};
    step_items = writer_came ? fewest_step_items : std::min(step_items * 2, most_step_items);
    writer_.let_waiting_writers_in();
  }
  return {};
}

Result<void> WriterProfileClientEdits::finish_begun_deletions(std::stop_token stop) {
  auto begun = writer_.write([&](domain::DbConnection& db) { return profiles_.list_deleting(db); });
  if (!begun) return std::unexpected(std::move(begun.error()));
  for (const std::int32_t profile_id : *begun) {
    if (stop.stop_requested()) break;
    KORVEL_CHECK(finish_deletion(profile_id, stop));
  }
  return {};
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
