/*
 * Backs the compiler's reads with plain maps that a test fills and changes directly. Each
 * FakeSource read first builds its own name and looks it up among the failing reads, then searches
 * the map; an absent row is a successful empty result, not an error. Rows are held by shared
 * pointer, so several sources can serve the same data and see edits made after they were created.
 */
#pragma once
// In-memory stand-ins for the compiler's reads: stored rows in maps, a read that can be made to
// fail by name, and a plugin catalog that can be made unreadable.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "application/action_service/compiler/compiler_source.hpp"
#include "application/action_service/fake_declarations.hpp"

namespace korvel::application::action_service::compiler::testing {

// The maps are open and unchecked: nothing verifies that an id used in one of them exists in
// another, so a test can store dangling or cyclic references.
struct StoredRows {
  std::map<std::int32_t, std::vector<CompilerTrigger>> triggers;
  std::map<std::int32_t, std::vector<domain::Action>> lists;
  // Keyed by action id and role, such as "then", "else" or "actions"; the value is a list id.
  std::map<std::pair<std::int32_t, std::string>, std::int32_t> child_lists;
  std::map<std::int32_t, CompilerItem> items;
  std::map<std::int32_t, std::vector<CompilerState>> states;
  std::map<std::int32_t, CompilerBoard> boards;
  // Keyed by profile id and uuid, so a board is found only within its own profile.
  std::map<std::pair<std::int32_t, std::string>, CompilerBoard> boards_by_uuid;
  std::set<std::int32_t> profiles;
  std::map<std::string, CompilerRoutine> routines;
  std::map<std::int32_t, std::vector<std::string>> param_keys;
  // Reads that fail, as "list_actions 7", "find_child_list 3 then", "list_states 1", ...
  std::set<std::string> failing;

  // One counter for lists and actions alike. On fresh rows, storing two actions without ids gives
  // list 1 and actions 2 and 3.
  std::int32_t next_id = 1;

  // Stores the actions as a new list (each gets a fresh id and its position) and gives the list's id.
  std::int32_t add_list(std::vector<domain::Action> actions) {
    const std::int32_t list_id = next_id++;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      // An id set by the caller is kept. It is not compared with the counter, so hand-picked ids
      // must stay clear of the generated ones.
      if (actions[i].id == 0) actions[i].id = next_id++;
      actions[i].action_list_id = list_id;
      actions[i].position = static_cast<std::int32_t>(i);
    }
    lists[list_id] = std::move(actions);
    return list_id;
  }
  // A second call for the same action and role replaces the earlier list.
  void add_child(std::int32_t action_id, std::string role, std::int32_t list_id) {
    child_lists[{action_id, std::move(role)}] = list_id;
  }
};

// Used by FakeSource and by the tests' expectations alike, so both build the same error text.
inline domain::DomainError read_failure(const std::string& what) {
  return domain::DomainError::infrastructure("read failed: " + what);
}

class FakeSource : public CompilerSource {
 public:
  // Shares ownership of the rows; they are not copied.
  explicit FakeSource(std::shared_ptr<StoredRows> rows) : rows_(std::move(rows)) {}

  domain::Result<std::vector<CompilerTrigger>> list_triggers(std::int32_t item_id) override {
    if (auto failure = failed("list_triggers " + std::to_string(item_id))) return std::unexpected(*failure);
    auto found = rows_->triggers.find(item_id);
    // Gives back a copy, so the caller cannot change the stored rows through it.
    return found == rows_->triggers.end() ? std::vector<CompilerTrigger>{} : found->second;
  }
  domain::Result<std::vector<domain::Action>> list_actions(std::int32_t list_id) override {
    if (auto failure = failed("list_actions " + std::to_string(list_id))) return std::unexpected(*failure);
    auto found = rows_->lists.find(list_id);
    return found == rows_->lists.end() ? std::vector<domain::Action>{} : found->second;
  }
  domain::Result<std::optional<std::int32_t>> find_child_list(std::int32_t action_id, std::string_view role) override {
    // The role is part of the name, so one branch of an action can fail while the other still
    // reads.
    if (auto failure = failed("find_child_list " + std::to_string(action_id) + " " + std::string(role))) {
      return std::unexpected(*failure);
    }
    auto found = rows_->child_lists.find({action_id, std::string(role)});
    // A success that holds an empty optional, which tells the caller "no such list" as opposed to
    // "the read failed".
    if (found == rows_->child_lists.end()) return std::optional<std::int32_t>{};
    return std::optional<std::int32_t>{found->second};
  }
  domain::Result<std::optional<CompilerItem>> find_item(std::int32_t item_id) override {
    if (auto failure = failed("find_item " + std::to_string(item_id))) return std::unexpected(*failure);
    return lookup(rows_->items, item_id);
  }
  domain::Result<std::vector<CompilerState>> list_states(std::int32_t item_id) override {
    if (auto failure = failed("list_states " + std::to_string(item_id))) return std::unexpected(*failure);
    auto found = rows_->states.find(item_id);
    return found == rows_->states.end() ? std::vector<CompilerState>{} : found->second;
  }
  domain::Result<std::optional<CompilerBoard>> find_board(std::int32_t board_id) override {
    if (auto failure = failed("find_board " + std::to_string(board_id))) return std::unexpected(*failure);
    return lookup(rows_->boards, board_id);
  }
  domain::Result<std::optional<CompilerBoard>> find_board_by_uuid(std::int32_t profile_id,
                                                                  std::string_view uuid) override {
    // The name leaves out the profile, so a failure set for a uuid applies in every profile.
    if (auto failure = failed("find_board_by_uuid " + std::string(uuid))) return std::unexpected(*failure);
    return lookup(rows_->boards_by_uuid, std::pair{profile_id, std::string(uuid)});
  }
  domain::Result<std::optional<std::int32_t>> find_profile(std::int32_t profile_id) override {
    if (auto failure = failed("find_profile " + std::to_string(profile_id))) return std::unexpected(*failure);
    // Profiles are stored as bare ids, so finding one just returns the id that was asked for.
    if (!rows_->profiles.contains(profile_id)) return std::optional<std::int32_t>{};
    return std::optional<std::int32_t>{profile_id};
  }
  domain::Result<std::optional<CompilerRoutine>> find_routine_by_uuid(std::string_view uuid) override {
    if (auto failure = failed("find_routine_by_uuid " + std::string(uuid))) return std::unexpected(*failure);
    return lookup(rows_->routines, std::string(uuid));
  }
  domain::Result<std::vector<std::string>> list_routine_param_keys(std::int32_t routine_id) override {
    if (auto failure = failed("list_routine_param_keys " + std::to_string(routine_id))) {
      return std::unexpected(*failure);
    }
    auto found = rows_->param_keys.find(routine_id);
    return found == rows_->param_keys.end() ? std::vector<std::string>{} : found->second;
  }

 private:
  // Names must match in full: "list_actions 7" does not make "list_actions 77" fail.
  std::optional<domain::DomainError> failed(const std::string& read) const {
    if (rows_->failing.contains(read)) return read_failure(read);
    return std::nullopt;
  }
  // Finds a row without inserting one, which operator[] would do, and returns a copy of it.
  template <class Map, class Key>
  static std::optional<typename Map::mapped_type> lookup(const Map& map, const Key& key) {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
  }

  std::shared_ptr<StoredRows> rows_;
};

using FakeCatalog = test_support::FakeDeclarations;

}  // namespace korvel::application::action_service::compiler::testing
