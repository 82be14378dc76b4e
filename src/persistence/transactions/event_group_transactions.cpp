/*
 * Turns group and queue requests into repository calls on the connection the caller passes in. The
 * writes that take an id first look the row up and answer with a not-found error when it is
 * missing; the queue writes also test for a name clash or for events still in the queue. Nothing
 * here opens or commits a transaction, so each check holds for the following write only while both
 * run in the caller's one transaction.
 */
#include "persistence/transactions/event_group_transactions.hpp"

#include <algorithm>
#include <map>

#include "support/text/unicode.hpp"
#include "support/try.hpp"

namespace korvel::persistence::transactions {

using domain::DbConnection;
using domain::DomainError;
using domain::Result;

// Comparing the raw names after equal lower-case forms makes the order total over distinct names.
// "alpha" sorts before "Beta" because "alpha" < "beta", while "Beta" sorts before "beta" because
// the forms tie and 'B' is the smaller byte.
bool cmp_names_nocase(std::string_view a, std::string_view b) {
  const std::string la = support::text::to_lower(a);
  const std::string lb = support::text::to_lower(b);
  if (la != lb) {
    return la < lb;
  }
  return a < b;
}

void sort_queues(std::vector<QueueWithCount>& queues) {
  std::stable_sort(queues.begin(), queues.end(),
                   [](const auto& x, const auto& y) { return cmp_names_nocase(x.queue.name, y.queue.name); });
}

Result<std::vector<domain::EventGroup>> EventGroupTransactions::get_event_groups_tx(DbConnection& db) const {
  return repos_.groups.list(db);
}

Result<domain::EventGroup> EventGroupTransactions::create_event_group_tx(DbConnection& db, std::string name) const {
  return repos_.groups.insert(db, name);
}

Result<domain::EventGroup> EventGroupTransactions::rename_event_group_tx(DbConnection& db, std::int32_t id,
                                                                         std::string name) const {
  KORVEL_TRY(group, repos_.groups.find(db, id));
  if (!*group) {
    return std::unexpected(DomainError::event_group_not_found(id));
  }
  return repos_.groups.rename(db, id, name);
}

Result<domain::EventGroup> EventGroupTransactions::set_event_group_enabled_tx(DbConnection& db, std::int32_t id,
                                                                              bool enabled) const {
  KORVEL_TRY(group, repos_.groups.find(db, id));
  if (!*group) {
    return std::unexpected(DomainError::event_group_not_found(id));
  }
  return repos_.groups.set_enabled(db, id, enabled);
}

Result<void> EventGroupTransactions::delete_event_group_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(group, repos_.groups.find(db, id));
  if (!*group) {
    return std::unexpected(DomainError::event_group_not_found(id));
  }
  KORVEL_TRY(events, repos_.events.list_by_group(db, id));
  // Ungrouped one by one before the group row is deleted, so no listed event still names the group
  // at that point.
  for (const auto& event : *events) {
    KORVEL_CHECK(repos_.events.set_group(db, event.id, std::nullopt));
  }
  return repos_.groups.delete_group(db, id);
}

Result<std::vector<QueueWithCount>> EventGroupTransactions::get_queues_tx(DbConnection& db) const {
  KORVEL_TRY(queues, repos_.queues.list(db));
  KORVEL_TRY(counts, repos_.events.count_by_queue(db));
  std::map<std::int32_t, std::int64_t> by_queue;
  for (const auto& entry : *counts) {
    by_queue[entry.queue_id] = entry.count;
  }
  std::vector<QueueWithCount> out;
  out.reserve(queues->size());
  for (auto& queue : *queues) {
    const auto found = by_queue.find(queue.id);
    // A queue without an entry in the counts is still listed, with 0.
    const std::int64_t count = found == by_queue.end() ? 0 : found->second;
    out.push_back(QueueWithCount{std::move(queue), count});
  }
  return out;
}

Result<domain::Queue> EventGroupTransactions::create_queue_tx(DbConnection& db, std::string name) const {
  KORVEL_TRY(clash, repos_.queues.find_by_name(db, name));
  if (*clash) {
    return std::unexpected(DomainError::queue_name_conflict(std::move(name)));
  }
  return repos_.queues.insert(db, name);
}

Result<domain::Queue> EventGroupTransactions::rename_queue_tx(DbConnection& db, std::int32_t id,
                                                              std::string name) const {
  KORVEL_TRY(queue, repos_.queues.find(db, id));
  if (!*queue) {
    return std::unexpected(DomainError::queue_not_found(id));
  }
  KORVEL_TRY(clash, repos_.queues.find_by_name(db, name));
  // Finding the queue's own row is no clash, so queue 4 may be renamed to the name it already
  // holds; the same name found on queue 7 is refused.
  if (*clash && (*clash)->id != id) {
    return std::unexpected(DomainError::queue_name_conflict(std::move(name)));
  }
  return repos_.queues.rename(db, domain::Queue{id, std::move(name)});
}

Result<void> EventGroupTransactions::delete_queue_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(queue, repos_.queues.find(db, id));
  if (!*queue) {
    return std::unexpected(DomainError::queue_not_found(id));
  }
  KORVEL_TRY(counts, repos_.events.count_by_queue(db));
  for (const auto& entry : *counts) {
    // An entry with a count of 0 does not block the deletion, and since the count is above zero in
    // here, the cast to unsigned keeps its value.
    if (entry.queue_id == id && entry.count > 0) {
      return std::unexpected(DomainError::queue_in_use(id, static_cast<std::uint64_t>(entry.count)));
    }
  }
  return repos_.queues.delete_queue(db, id);
}

}  // namespace korvel::persistence::transactions
