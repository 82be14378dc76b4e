#pragma once
// The transactions of events not bound to an item: list, create, load with actions, enable, update,
// save sources and actions, duplicate, look up for a test run, delete.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/ports/repositories/event_repository.hpp"
#include "domain/result.hpp"
#include "persistence/transactions/action_tree.hpp"

namespace korvel::persistence::transactions {

using domain::EventSourceInput;

struct EventRepositories {
  const domain::EventRepository& events;
  const domain::EventSourceRepository& sources;
  const domain::EventGroupRepository& groups;
  const domain::QueueRepository& queues;
  ActionRepositories actions;
};

class EventTransactions {
 public:
  explicit EventTransactions(EventRepositories repos) : repos_(repos) {}

  domain::Result<std::vector<domain::Event>> get_events_tx(domain::DbConnection& db) const;
  domain::Result<domain::Event> create_event_tx(domain::DbConnection& db, std::string name,
                                                std::optional<std::int32_t> group_id,
                                                std::optional<std::int32_t> queue_id,
                                                std::vector<EditedAction> actions) const;
  // With its sources and action tree.
  domain::Result<domain::Event> get_event_actions_tx(domain::DbConnection& db, std::int32_t id) const;
  // Item-bound events too.
  domain::Result<domain::Event> set_event_enabled_tx(domain::DbConnection& db, std::int32_t id, bool enabled) const;
  domain::Result<domain::Event> set_event_tx(domain::DbConnection& db, std::int32_t id, std::string name,
                                             std::optional<std::int32_t> group_id,
                                             std::optional<std::int32_t> queue_id) const;
  // Replaces settings, sources and actions; sources named by id must be this event's own, once each.
  domain::Result<domain::Event> set_event_actions_tx(domain::DbConnection& db, std::int32_t id,
                                                     std::optional<std::string> settings,
                                                     std::vector<EventSourceInput> sources,
                                                     std::vector<EditedAction> actions) const;
  // A copy with the same name, new source rows and fresh action uuids at every depth.
  domain::Result<domain::Event> duplicate_event_tx(domain::DbConnection& db, std::int32_t id) const;
  // The event's action list id.
  domain::Result<std::int32_t> test_event_tx(domain::DbConnection& db, std::int32_t id) const;
  // Its sources and whole action tree go with it.
  domain::Result<void> delete_event_tx(domain::DbConnection& db, std::int32_t id) const;

  domain::Result<std::vector<domain::EventSource>> sync_event_subscriptions(
      domain::DbConnection& db, std::int32_t event_id, std::vector<EventSourceInput> sources) const;

 private:
  domain::Result<domain::Event> load_global(domain::DbConnection& db, std::int32_t id) const;
  domain::Result<void> check_refs(domain::DbConnection& db, std::optional<std::int32_t> group_id,
                                  std::optional<std::int32_t> queue_id) const;

  EventRepositories repos_;
};

}  // namespace korvel::persistence::transactions
