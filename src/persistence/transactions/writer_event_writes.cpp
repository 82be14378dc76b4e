/*
 * Forwards event group, queue and event calls to transaction bodies that run on the writer's
 * connection. Each method captures its arguments in a lambda, hands it to the writer and returns
 * the Result that comes back, so a failure reaches the caller as a value. Reads take the same path
 * as the saves. Creating an event and setting its actions also go through run_checked, which is
 * given the caller's check inside the same body.
 */
#include "persistence/transactions/writer_event_writes.hpp"

#include <utility>

namespace korvel::persistence::transactions {

using domain::DbConnection;
using domain::EditedAction;
using domain::Event;
using domain::EventGroup;
using domain::Queue;
using domain::Result;

// Only the writer comes from outside; the repositories are default-constructed, and transactions_
// is built over them by its initializer in the class.
WriterEventGroupWrites::WriterEventGroupWrites(DbWriter writer) : writer_(std::move(writer)) {}

Result<std::vector<EventGroup>> WriterEventGroupWrites::get_event_groups() {
  return writer_.write([&](DbConnection& db) { return transactions_.get_event_groups_tx(db); });
}

Result<EventGroup> WriterEventGroupWrites::create_event_group(std::string name) {
  // Capturing `name` by reference holds because the body's Result is what write returns, so the
  // body has finished while the parameter is still alive.
  return writer_.write([&](DbConnection& db) { return transactions_.create_event_group_tx(db, name); });
}

Result<EventGroup> WriterEventGroupWrites::rename_event_group(std::int32_t id, std::string name) {
  return writer_.write([&](DbConnection& db) { return transactions_.rename_event_group_tx(db, id, name); });
}

Result<EventGroup> WriterEventGroupWrites::set_event_group_enabled(std::int32_t id, bool enabled) {
  return writer_.write([&](DbConnection& db) { return transactions_.set_event_group_enabled_tx(db, id, enabled); });
}

Result<void> WriterEventGroupWrites::delete_event_group(std::int32_t id) {
  // Result<void> carries no deleted flag, so the caller learns of success or of an error and
  // nothing more.
  return writer_.write([&](DbConnection& db) { return transactions_.delete_event_group_tx(db, id); });
}

Result<std::vector<domain::QueueWithCount>> WriterEventGroupWrites::get_queues() {
  auto queues = writer_.write([&](DbConnection& db) { return transactions_.get_queues_tx(db); });
  // Sorting happens after the write has returned, outside the transaction body. A failed Result
  // holds no list to dereference, so it is passed on untouched.
  if (queues) sort_queues(*queues);
  return queues;
}

Result<Queue> WriterEventGroupWrites::create_queue(std::string name) {
  return writer_.write([&](DbConnection& db) { return transactions_.create_queue_tx(db, name); });
}

Result<Queue> WriterEventGroupWrites::rename_queue(std::int32_t id, std::string name) {
  return writer_.write([&](DbConnection& db) { return transactions_.rename_queue_tx(db, id, name); });
}

Result<void> WriterEventGroupWrites::delete_queue(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.delete_queue_tx(db, id); });
}

// Each body runs once, so it may move from what the call was given.
WriterEventWrites::WriterEventWrites(DbWriter writer) : writer_(std::move(writer)) {}

Result<std::vector<Event>> WriterEventWrites::get_events() {
  // Reading on the writer connection means the list includes what earlier calls on that connection
  // have committed.
  return writer_.write([&](DbConnection& db) { return transactions_.get_events_tx(db); });
}

Result<Event> WriterEventWrites::create_event(std::string name, std::optional<std::int32_t> group_id,
                                              std::optional<std::int32_t> queue_id,
                                              std::vector<EditedAction> actions, const domain::SaveCheck& check) {
  return writer_.write([&](DbConnection& db) {
    // The save and the check go to run_checked together, inside one write body, so both work
    // within the same transaction.
    return domain::run_checked(
        db,
        [&](DbConnection& tx) {
          // Both lambdas capture by reference, so these moves empty the method's own parameters;
          // nothing that runs afterwards may read `name` or `actions`.
          return transactions_.create_event_tx(tx, std::move(name), group_id, queue_id, std::move(actions));
        },
        check);
  });
}

Result<Event> WriterEventWrites::get_event_actions(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.get_event_actions_tx(db, id); });
}

Result<Event> WriterEventWrites::set_event_enabled(std::int32_t id, bool enabled) {
  return writer_.write([&](DbConnection& db) { return transactions_.set_event_enabled_tx(db, id, enabled); });
}

Result<Event> WriterEventWrites::set_event(std::int32_t id, std::string name, std::optional<std::int32_t> group_id,
                                           std::optional<std::int32_t> queue_id) {
  // Takes no SaveCheck, unlike set_event_actions, so the body calls the transaction directly. An
  // absent group or queue id is passed on as absent.
  return writer_.write(
      [&](DbConnection& db) { return transactions_.set_event_tx(db, id, std::move(name), group_id, queue_id); });
}

Result<Event> WriterEventWrites::set_event_actions(std::int32_t id, std::optional<std::string> settings,
                                                   std::vector<domain::EventSourceInput> sources,
                                                   std::vector<EditedAction> actions,
                                                   const domain::SaveCheck& check) {
  return writer_.write([&](DbConnection& db) {
    return domain::run_checked(
        db,
        [&](DbConnection& tx) {
          // Settings, sources and actions go down in one call, so one transaction covers them.
          // `settings` stays optional on the way, which keeps an absent value distinct from an
          // empty string.
          return transactions_.set_event_actions_tx(tx, id, std::move(settings), std::move(sources),
                                                    std::move(actions));
        },
        check);
  });
}

Result<Event> WriterEventWrites::duplicate_event(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.duplicate_event_tx(db, id); });
}

Result<std::int32_t> WriterEventWrites::test_event(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.test_event_tx(db, id); });
}

Result<void> WriterEventWrites::delete_event(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.delete_event_tx(db, id); });
}

}  // namespace korvel::persistence::transactions
