#pragma once
// Building records from loaded rows: action lists nested into trees, event sources handed to their
// events in the events' order, trigger and routine-parameter rows turned into records, and the
// case-insensitive lookup of queues and variables by name.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/entities/events.hpp"
#include "domain/entities/routines.hpp"
#include "domain/result.hpp"
#include "persistence/sqlite/connection.hpp"
#include "persistence/statement/rows.hpp"
#include "support/text/unicode.hpp"

namespace korvel::persistence::statement {

// The actions of each list, in the order loaded (ascending position).
using ActionsByList = std::unordered_map<std::int32_t, std::vector<domain::Action>>;
// A child list of an action: its role and the list's id.
struct ChildListEntry {
  std::string role;
  std::int32_t action_list_id = 0;
};
// The child lists of each action, in the order loaded.
using ChildListsByAction = std::unordered_map<std::int32_t, std::vector<ChildListEntry>>;

// The list's actions with their children filled in to any depth, every level in input order. A list
// without loaded actions is an empty child list; when one action has two child lists of the same role
// the later one wins. A list that lies below itself (which the schema cannot rule out) fails the whole
// tree as Infrastructure ("action list <id> is nested inside itself"): a cut-off tree would run as if
// it were complete.
domain::Result<std::vector<domain::Action>> assemble_action_tree(const std::vector<domain::Action>& actions,
                                                                 const ActionsByList& actions_by_list,
                                                                 const ChildListsByAction& child_lists);

// One group per id, in the ids' order (empty when the map has none); groups are moved out of the map.
template <class T>
std::vector<std::vector<T>> take_groups_in_order(const std::vector<std::int32_t>& ids,
                                                 std::unordered_map<std::int32_t, std::vector<T>>& groups) {
  std::vector<std::vector<T>> out;
  out.reserve(ids.size());
  for (std::int32_t id : ids) {
    auto found = groups.find(id);
    if (found == groups.end()) {
      out.emplace_back();
      continue;
    }
    out.push_back(std::move(found->second));
    groups.erase(found);
  }
  return out;
}

// The i-th source list goes to the i-th event; actions stay empty.
std::vector<domain::Event> attach_sources_to_events(std::vector<domain::Event> events,
                                                    std::vector<std::vector<domain::EventSource>> sources);

// The first record whose name, lower-cased with the full Unicode mapping, equals `lowered_name`.
template <class Record>
std::optional<Record> find_by_lowercase_name(const std::vector<Record>& records, std::string_view lowered_name) {
  for (const Record& record : records) {
    if (support::text::to_lower(record.name) == lowered_name) {
      return record;
    }
  }
  return std::nullopt;
}

// None for a kind text that names no trigger kind, with a warning naming the trigger: reading it as
// some kind would fire its actions on presses it was never meant for.
std::optional<domain::Trigger> trigger_from_row(TriggerRow row);

// The rows that read as triggers, in order.
std::vector<domain::Trigger> triggers_from_rows(std::vector<TriggerRow> rows);

// The type text must name a VariableType exactly ("unknown variable type '...'" otherwise).
domain::Result<domain::RoutineParam> routine_param_from_row(RoutineParamRow row);

// The converted rows in order, or the first row's failure (nothing of the list is kept).
template <class Row, class Convert>
auto collect_converted_rows(std::vector<Row> rows, Convert convert)
    -> domain::Result<std::vector<typename std::invoke_result_t<Convert, Row>::value_type>> {
  using Record = typename std::invoke_result_t<Convert, Row>::value_type;
  std::vector<Record> records;
  records.reserve(rows.size());
  for (Row& row : rows) {
    auto record = convert(std::move(row));
    if (!record) {
      return std::unexpected(std::move(record.error()));
    }
    records.push_back(std::move(*record));
  }
  return records;
}

// The sources of the events, one list per id in the ids' order, from one statement ordered by source id;
// no ids run no statement.
domain::Result<std::vector<std::vector<domain::EventSource>>> attach_event_sources(
    sqlite::Connection& connection, const std::vector<std::int32_t>& event_ids);

// The actions of some lists, ordered by position; the child lists of some actions.
using FetchActions = std::function<domain::Result<std::vector<domain::Action>>(std::span<const std::int32_t>)>;
using FetchChildLists =
    std::function<domain::Result<std::vector<domain::ActionChildList>>(std::span<const std::int32_t>)>;

// The trees of the given root lists, loaded level by level (one fetch for the actions of a level, one
// for their child lists), in the order of `root_list_ids`. A list is fetched once however often it is
// reached, so the descent ends on stored cycles, and a list below itself fails as above.
domain::Result<std::vector<std::vector<domain::Action>>> load_action_trees(
    const std::vector<std::int32_t>& root_list_ids, const FetchActions& fetch_actions,
    const FetchChildLists& fetch_child_lists);

// As above, with the catalogue's statements on the connection.
domain::Result<std::vector<std::vector<domain::Action>>> load_action_trees(
    sqlite::Connection& connection, const std::vector<std::int32_t>& root_list_ids);

}  // namespace korvel::persistence::statement
