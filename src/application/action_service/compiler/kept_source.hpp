#pragma once
// The compiler's reads kept between compilations. A device pressing one item again and again makes
// its compile read the same rows each time (the item's triggers, the list's actions, ...), and after
// every press the read connection finds the database changed by the press's own state write, so
// SQLite starts each read from an empty page cache. What a compilation read is therefore kept with
// the deck's write count (DeckWrites) it was read under, and a later compilation that finds the
// count where it was answers from what is kept, without touching its connection. The count moves
// with every write except those that change items' current states alone, which no compiler read
// looks at; any move forgets everything kept.
//
// Only the reads are kept: every compilation still runs in full, so its random draws and its look
// at the installed plugins' declarations are made anew each time. A read that fails is not kept.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/compiler/compiler_source.hpp"

namespace korvel::application::action_service::compiler {

// The deck's write count now: read before a compilation reads anything, so that a write that commits
// during the compilation leaves what it read kept under the count it has moved on from.
using DeckWrites = std::function<std::uint64_t()>;

// What the compilations read, under the write count it was read at. Shared by every source of one
// KeptReads; its own mutex guards it.
class KeptSource;

class KeptRows {
 public:
  // Everything kept comes from reads under this count; anything older is forgotten first.
  void move_to(std::uint64_t count);

  template <class Value, class Key>
  std::optional<Value> find(std::uint64_t count, std::map<Key, Value> KeptRows::*table, const Key& key) const {
    std::lock_guard lock(mutex_);
    if (count != count_) return std::nullopt;
    const auto& rows = this->*table;
    const auto found = rows.find(key);
    if (found == rows.end()) return std::nullopt;
    return found->second;
  }

  template <class Value, class Key>
  void keep(std::uint64_t count, std::map<Key, Value> KeptRows::*table, Key key, const Value& value) {
    std::lock_guard lock(mutex_);
    if (count != count_) return;
    if (++kept_ > max_kept) forget_locked();
    (this->*table).insert_or_assign(std::move(key), value);
  }

  // Reads kept so far under the current count.
  std::size_t size() const;

 private:
  friend class KeptSource;

  std::map<std::int32_t, std::vector<CompilerTrigger>> triggers;
  std::map<std::int32_t, std::vector<domain::Action>> actions;
  std::map<std::pair<std::int32_t, std::string>, std::optional<std::int32_t>> child_lists;
  std::map<std::int32_t, std::optional<CompilerItem>> items;
  std::map<std::int32_t, std::vector<CompilerState>> states;
  std::map<std::int32_t, std::optional<CompilerBoard>> boards;
  std::map<std::pair<std::int32_t, std::string>, std::optional<CompilerBoard>> boards_by_uuid;
  std::map<std::int32_t, std::optional<std::int32_t>> profiles;
  std::map<std::string, std::optional<CompilerRoutine>> routines;
  std::map<std::int32_t, std::vector<std::string>> routine_params;

  // Enough for the lists of every item of a large deck; past it everything starts over.
  static constexpr std::size_t max_kept = 4096;

  void forget_locked();

  mutable std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::size_t kept_ = 0;
};

// Sources over `open`'s that answer from the reads kept in one shared KeptRows while `writes` gives
// the count they were read under.
OpenSource keep_reads(OpenSource open, DeckWrites writes, std::shared_ptr<KeptRows> kept = std::make_shared<KeptRows>());

}  // namespace korvel::application::action_service::compiler
