#include "persistence/transactions/writer_item_states.hpp"

#include <unordered_map>
#include <utility>

#include "persistence/errors.hpp"
#include "persistence/repositories/item_state_rows.hpp"
#include "support/try.hpp"

namespace korvel::persistence::transactions {

using domain::Item;
using domain::Result;

namespace {

// Runs one step as a write transaction and gives the item it changed. A step changes the item's
// state column alone, so its write leaves the deck's write count where it was.
template <class Step>
Result<std::optional<Item>> run_step(const DbWriter& writer, Step step) {
  return writer.write_item_states(std::move(step), [] {});
}

// Where the database stands for the writer's connection: the rows it has changed so far (every
// insert, update and delete it ran, committed or not) and the commits of every other connection.
struct Mark {
  const void* connection = nullptr;
  std::int64_t changes = 0;
  std::int64_t version = 0;

  friend bool operator==(const Mark&, const Mark&) = default;
};

}  // namespace

// An advance reads the item's cell and current state, then the state that follows with its display
// parts, and writes that state's document. A device pressing one item again and again makes the same
// reads each time, and they only give something new after a row changed. So what an advance read is
// kept together with where the database stood after it committed; an advance that finds the
// database still there (nothing written by anyone since) writes the known document straight away.
// Anything else in between, even a write that was rolled back, and everything kept is forgotten.
class WriterItemStates::Advances {
 public:
  struct Next {
    domain::StateSnapshot snapshot;
    std::optional<std::string> document;
  };

  // What an advance found and did, to be learnt once it committed.
  struct Learnt {
    Mark before;
    Mark after;
    ItemCell cell;  // with the state it left
    std::optional<std::int32_t> reached;
    std::optional<Next> next;  // when it was read, not known
  };

  static Result<Mark> mark(sqlite::Connection& db) {
    // Read first: inside the transaction this starts the read that the step's statements share.
    auto version = db.data_version();
    if (!version) return std::unexpected(infrastructure_error(version.error()));
    return Mark{db.handle(), db.total_changes(), *version};
  }

  static Mark after(sqlite::Connection& db, const Mark& before) {
    return Mark{before.connection, db.total_changes(), before.version};
  }

  // The item's cell and the advance from its current state, when both are known and still hold.
  std::optional<std::pair<const ItemCell*, const Next*>> find(const Mark& now, std::int32_t item_id) const {
    if (now != mark_) return std::nullopt;
    const auto item = items_.find(item_id);
    if (item == items_.end() || !item->second.cell.state_id) return std::nullopt;
    const auto next = item->second.after.find(*item->second.cell.state_id);
    if (next == item->second.after.end()) return std::nullopt;
    return std::pair{&item->second.cell, &next->second};
  }

  void learn(Learnt learnt) {
    const bool full = items_.size() >= max_items && !items_.contains(learnt.cell.id);
    if (learnt.before != mark_ || full) {
      items_.clear();
    }
    mark_ = learnt.after;
    Known& known = items_[learnt.cell.id];
    const std::optional<std::int32_t> from = learnt.cell.state_id;
    learnt.cell.state_id = learnt.reached;
    known.cell = learnt.cell;
    if (from && learnt.next) known.after.insert_or_assign(*from, std::move(*learnt.next));
  }

 private:
  // Enough for every item of a few boards; past it everything starts over.
  static constexpr std::size_t max_items = 256;

  struct Known {
    ItemCell cell;  // with its current state
    std::unordered_map<std::int32_t, Next> after;
  };

  Mark mark_{};
  std::unordered_map<std::int32_t, Known> items_;
};

WriterItemStates::WriterItemStates(DbWriter writer, PickIndex pick)
    : writer_(std::move(writer)), steps_(std::move(pick)), advances_(std::make_unique<Advances>()) {}

WriterItemStates::~WriterItemStates() = default;

Result<std::optional<Item>> WriterItemStates::advance_state_blocking(std::int32_t item_id) {
  std::optional<Advances::Learnt> learnt;
  auto body = [&](domain::DbConnection& db) -> Result<std::optional<Item>> {
    KORVEL_TRY(before, Advances::mark(db));
    if (const auto known = advances_->find(*before, item_id)) {
      const auto& [cell, next] = *known;
      KORVEL_CHECK(write_item_state(db, item_id, next->document));
      learnt.emplace(Advances::Learnt{*before, Advances::after(db, *before), *cell, next->snapshot.id, std::nullopt});
      return std::optional<Item>(changed_item(*cell, next->snapshot));
    }
    AdvanceRecord record;
    KORVEL_TRY(written, steps_.advance_state_tx(db, item_id, &record));
    if (*written) {
      learnt.emplace(Advances::Learnt{*before, Advances::after(db, *before), std::move(record.cell),
                                      (*written)->state->id,
                                      Advances::Next{*(*written)->state, std::move(record.document)}});
    }
    return std::move(*written);
  };
  auto changed = writer_.write_item_states(std::move(body), [&] {
    if (learnt) advances_->learn(std::move(*learnt));
  });
  return changed;
}

Result<std::optional<Item>> WriterItemStates::random_state_blocking(std::int32_t item_id) {
  return run_step(writer_, [&](domain::DbConnection& db) { return steps_.random_state_tx(db, item_id); });
}

Result<std::optional<Item>> WriterItemStates::set_state_blocking(std::int32_t item_id, std::int32_t state_id) {
  return run_step(writer_, [&](domain::DbConnection& db) { return steps_.set_state_tx(db, item_id, state_id); });
}

}  // namespace korvel::persistence::transactions
