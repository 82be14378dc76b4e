/*
 * Answers a compilation's reads from rows held in memory and goes to the database connection on a
 * miss. keep_reads wraps a source opener, so that each opened KeptSource carries the write count
 * of its opening, and KeptRows hands out or takes in rows just for a source whose count equals its
 * own. A source whose count has been left behind still gets its answers, by reading its own
 * connection. The tables are shared between sources under one mutex, which is not held while a
 * database read runs.
 */
#include "application/action_service/compiler/kept_source.hpp"

#include <utility>

namespace korvel::application::action_service::compiler {

using domain::Result;

// Counts are compared for equality alone, so an older count that arrives late empties the tables
// too: with rows kept under 6, a move to 5 forgets them.
void KeptRows::move_to(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  if (count == count_) return;
  forget_locked();
  count_ = count;
}

std::size_t KeptRows::size() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

// The caller holds mutex_, which is not recursive, so this must not lock it again. A table added
// to KeptRows has to be cleared here as well, or its rows would outlive a move of the count.
void KeptRows::forget_locked() {
  triggers.clear();
  actions.clear();
  child_lists.clear();
  items.clear();
  states.clear();
  boards.clear();
  boards_by_uuid.clear();
  profiles.clear();
  routines.clear();
  routine_params.clear();
  kept_ = 0;
}

// One compilation's source: each read is answered from the kept rows when they hold it under the
// count read as the source opened, else read on the connection and kept.
class KeptSource final : public CompilerSource {
 public:
  KeptSource(std::unique_ptr<CompilerSource> inner, std::shared_ptr<KeptRows> kept, std::uint64_t count)
      : inner_(std::move(inner)), kept_(std::move(kept)), count_(count) {}

  Result<std::vector<CompilerTrigger>> list_triggers(std::int32_t item_id) override {
    return through(&KeptRows::triggers, item_id, [&] { return inner_->list_triggers(item_id); });
  }
  Result<std::vector<domain::Action>> list_actions(std::int32_t action_list_id) override {
    return through(&KeptRows::actions, action_list_id, [&] { return inner_->list_actions(action_list_id); });
  }
  Result<std::optional<std::int32_t>> find_child_list(std::int32_t action_id, std::string_view role) override {
    // The key owns a copy of the role, because the row outlives the text that the view points to.
    return through(&KeptRows::child_lists, std::pair{action_id, std::string(role)},
                   [&] { return inner_->find_child_list(action_id, role); });
  }
  Result<std::optional<CompilerItem>> find_item(std::int32_t item_id) override {
    return through(&KeptRows::items, item_id, [&] { return inner_->find_item(item_id); });
  }
  Result<std::vector<CompilerState>> list_states(std::int32_t item_id) override {
    return through(&KeptRows::states, item_id, [&] { return inner_->list_states(item_id); });
  }
  Result<std::optional<CompilerBoard>> find_board(std::int32_t board_id) override {
    return through(&KeptRows::boards, board_id, [&] { return inner_->find_board(board_id); });
  }
  Result<std::optional<CompilerBoard>> find_board_by_uuid(std::int32_t profile_id, std::string_view uuid) override {
    return through(&KeptRows::boards_by_uuid, std::pair{profile_id, std::string(uuid)},
                   [&] { return inner_->find_board_by_uuid(profile_id, uuid); });
  }
  Result<std::optional<std::int32_t>> find_profile(std::int32_t profile_id) override {
    return through(&KeptRows::profiles, profile_id, [&] { return inner_->find_profile(profile_id); });
  }
  Result<std::optional<CompilerRoutine>> find_routine_by_uuid(std::string_view uuid) override {
    return through(&KeptRows::routines, std::string(uuid), [&] { return inner_->find_routine_by_uuid(uuid); });
  }
  Result<std::vector<std::string>> list_routine_param_keys(std::int32_t routine_id) override {
    return through(&KeptRows::routine_params, routine_id, [&] { return inner_->list_routine_param_keys(routine_id); });
  }

 private:
  // For the find reads Value is itself an optional: the outer one says whether an answer is kept,
  // the inner one whether the row exists. A row known to be absent is thus not looked up again.
  template <class Key, class Value, class Read>
  Result<Value> through(std::map<Key, Value> KeptRows::*table, Key key, Read read) {
    if (std::optional<Value> found = kept_->find(count_, table, key)) return std::move(*found);
    Result<Value> value = read();
    // If another source moved the count during the read, keep drops the value, and the caller
    // still receives it.
    if (value) kept_->keep(count_, table, std::move(key), *value);
    return value;
  }

  std::unique_ptr<CompilerSource> inner_;
  std::shared_ptr<KeptRows> kept_;
  std::uint64_t count_;
};

OpenSource keep_reads(OpenSource open, DeckWrites writes, std::shared_ptr<KeptRows> kept) {
  return [open = std::move(open), writes = std::move(writes),
          kept = std::move(kept)](domain::DbConnection& db) -> std::unique_ptr<CompilerSource> {
    // Runs at each opening. With a count of 7 here and a write to 8 during the compilation, its
    // rows stay under 7 and the next opening forgets them.
    const std::uint64_t count = writes();
    kept->move_to(count);
    return std::make_unique<KeptSource>(open(db), kept, count);
  };
}

}  // namespace korvel::application::action_service::compiler
