#pragma once
// The event group and queue transactions. Queue names are unique ignoring case under full Unicode
// lower-casing; the test and the write run in the same transaction, so no other writer can slip a
// clashing name in between.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/repositories/event_repository.hpp"
#include "domain/result.hpp"

namespace korvel::persistence::transactions {

using domain::QueueWithCount;

// Full Unicode lower-case forms compared byte by byte, then the names themselves.
bool cmp_names_nocase(std::string_view a, std::string_view b);

struct EventGroupRepositories {
  const domain::EventGroupRepository& groups;
  const domain::QueueRepository& queues;
  const domain::EventRepository& events;
};

class EventGroupTransactions {
 public:
  explicit EventGroupTransactions(EventGroupRepositories repos) : repos_(repos) {}

  domain::Result<std::vector<domain::EventGroup>> get_event_groups_tx(domain::DbConnection& db) const;
  domain::Result<domain::EventGroup> create_event_group_tx(domain::DbConnection& db, std::string name) const;
  domain::Result<domain::EventGroup> rename_event_group_tx(domain::DbConnection& db, std::int32_t id,
                                                           std::string name) const;
  domain::Result<domain::EventGroup> set_event_group_enabled_tx(domain::DbConnection& db, std::int32_t id,
                                                                bool enabled) const;
  // Its global events stay, without a group.
  domain::Result<void> delete_event_group_tx(domain::DbConnection& db, std::int32_t id) const;

  // In the stored (NOCASE) order; `sort_queues` gives the order shown.
  domain::Result<std::vector<QueueWithCount>> get_queues_tx(domain::DbConnection& db) const;
  domain::Result<domain::Queue> create_queue_tx(domain::DbConnection& db, std::string name) const;
  domain::Result<domain::Queue> rename_queue_tx(domain::DbConnection& db, std::int32_t id, std::string name) const;
  // Refused while global events use the queue.
  domain::Result<void> delete_queue_tx(domain::DbConnection& db, std::int32_t id) const;

 private:
  EventGroupRepositories repos_;
};

// Stable sort by `cmp_names_nocase`.
void sort_queues(std::vector<QueueWithCount>& queues);

}  // namespace korvel::persistence::transactions
