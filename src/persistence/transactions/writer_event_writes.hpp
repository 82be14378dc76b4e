/*
 * Implements three domain ports with two adapter classes, each made of a writer, its own
 * repositories and a transactions object built over them. A call enters through a port method,
 * runs on the writer and reaches the repositories through the transactions object. Since that
 * object refers to its neighbours, an adapter has to stay where it was constructed for as long as
 * it is used.
 */
#pragma once
// The event group, queue and event write ports over the writer connection: each call runs one
// transaction body through DbWriter::write on repositories the adapter owns (they hold no state).

#include "domain/ports/event_writes.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/transactions/event_group_transactions.hpp"
#include "persistence/transactions/event_transactions.hpp"

namespace korvel::persistence::transactions {

// Event groups and queues share one set of transactions.
class WriterEventGroupWrites final : public domain::EventGroupWrites, public domain::QueueWrites {
 public:
  // Explicit, so that a DbWriter never turns into an adapter by silent conversion.
  explicit WriterEventGroupWrites(DbWriter writer);
  // The transactions refer to the repositories held here.
  WriterEventGroupWrites(const WriterEventGroupWrites&) = delete;
  // Declaring the copy operations as deleted also leaves the class without implicit moves, so an
  // adapter that must change hands has to be held through a pointer.
  WriterEventGroupWrites& operator=(const WriterEventGroupWrites&) = delete;

  domain::Result<std::vector<domain::EventGroup>> get_event_groups() override;
  domain::Result<domain::EventGroup> create_event_group(std::string name) override;
  domain::Result<domain::EventGroup> rename_event_group(std::int32_t id, std::string name) override;
  domain::Result<domain::EventGroup> set_event_group_enabled(std::int32_t id, bool enabled) override;
  domain::Result<void> delete_event_group(std::int32_t id) override;

  domain::Result<std::vector<domain::QueueWithCount>> get_queues() override;
  domain::Result<domain::Queue> create_queue(std::string name) override;
  domain::Result<domain::Queue> rename_queue(std::int32_t id, std::string name) override;
  domain::Result<void> delete_queue(std::int32_t id) override;

 private:
  DbWriter writer_;
  SqliteEventGroupRepository groups_;
  SqliteQueueRepository queues_;
  SqliteEventRepository events_;
  // The inner braces fill one argument by position: groups, queues, events. Members are built in
  // the order of their declaration, so this one has to stay below the repositories it names.
  EventGroupTransactions transactions_{{groups_, queues_, events_}};
};

// Keeps event, group and queue repositories of its own instead of borrowing those of
// WriterEventGroupWrites, so either adapter can be created and destroyed without the other.
class WriterEventWrites final : public domain::EventWrites {
 public:
  explicit WriterEventWrites(DbWriter writer);
  // The transactions refer to the repositories held here.
  WriterEventWrites(const WriterEventWrites&) = delete;
  WriterEventWrites& operator=(const WriterEventWrites&) = delete;

  domain::Result<std::vector<domain::Event>> get_events() override;
  // `check` is borrowed for the length of the call and not kept by the adapter, so a temporary is
  // enough.
  domain::Result<domain::Event> create_event(std::string name, std::optional<std::int32_t> group_id,
                                             std::optional<std::int32_t> queue_id,
                                             std::vector<domain::EditedAction> actions,
                                             const domain::SaveCheck& check) override;
  domain::Result<domain::Event> get_event_actions(std::int32_t id) override;
  domain::Result<domain::Event> set_event_enabled(std::int32_t id, bool enabled) override;
  domain::Result<domain::Event> set_event(std::int32_t id, std::string name, std::optional<std::int32_t> group_id,
                                          std::optional<std::int32_t> queue_id) override;
  domain::Result<domain::Event> set_event_actions(std::int32_t id, std::optional<std::string> settings,
                                                  std::vector<domain::EventSourceInput> sources,
                                                  std::vector<domain::EditedAction> actions,
                                                  const domain::SaveCheck& check) override;
  domain::Result<domain::Event> duplicate_event(std::int32_t id) override;
  domain::Result<std::int32_t> test_event(std::int32_t id) override;
  domain::Result<void> delete_event(std::int32_t id) override;

 private:
  DbWriter writer_;
  SqliteEventRepository events_;
  SqliteEventSourceRepository sources_;
  SqliteEventGroupRepository groups_;
  SqliteQueueRepository queues_;
  SqliteActionRepository actions_;
  SqliteActionListRepository lists_;
  SqliteActionChildListRepository child_lists_;
  // The order in the braces is that of the arguments, and the innermost pair bundles the three
  // action repositories into a single value. Destruction runs in reverse, so the transactions go
  // before the repositories they refer to.
  EventTransactions transactions_{{events_, sources_, groups_, queues_, {actions_, lists_, child_lists_}}};
};

}  // namespace korvel::persistence::transactions
