/*
 * Sends announcements through a shared broadcaster and turns a returned error into one log line,
 * so callers get no result to check. The awaited members call the broadcaster through this object,
 * so the Notifier has to outlive them. The spawn members instead hand a copy of the shared pointer
 * to a free coroutine and start that on the executor. Both routes end in the same logging helper,
 * which takes the level and the message from its caller.
 */
#include "application/notifier.hpp"

#include <string_view>
#include <utility>

#include "support/async/spawn.hpp"
#include "support/log/log.hpp"

namespace korvel::application {

namespace {

namespace log = support::log;
using boost::asio::awaitable;
using domain::EventBroadcaster;
using domain::Result;

constexpr std::string_view notifier_log = "application::notifier";

// Success returns first, so error() is read only when there is one, and the level check comes
// before the text is built, so a suppressed level costs no string. The error text is appended
// directly, which is why each message ends in a colon and a space.
void report(const Result<void>& result, log::Level level, std::string_view message) {
  if (result || !log::enabled(level, notifier_log)) return;
  std::string text(message);
  text += result.error().to_string();
  log::emit(level, notifier_log, text);
}

// A free function, not a member, because a detached member coroutine would depend on the Notifier
// still existing. The parameters are taken by value and so live in the coroutine's own frame.
awaitable<void> clients_changed_task(std::shared_ptr<EventBroadcaster> broadcaster) {
  const Result<void> result = co_await broadcaster->clients_changed();
  report(result, log::Level::error, "Failed to broadcast clients changed: ");
}

awaitable<void> client_deleted_task(std::shared_ptr<EventBroadcaster> broadcaster, std::string uuid) {
  const Result<void> result = co_await broadcaster->client_deleted(std::move(uuid));
  report(result, log::Level::error, "Failed to broadcast client deleted: ");
}

awaitable<void> current_state_changed_task(std::shared_ptr<EventBroadcaster> broadcaster, std::string uuid) {
  const Result<void> result = co_await broadcaster->current_state_changed(std::move(uuid));
  report(result, log::Level::error, "Failed to broadcast current state changed: ");
}

awaitable<void> profile_changed_task(std::shared_ptr<EventBroadcaster> broadcaster, std::uint32_t profile_id) {
  const Result<void> result = co_await broadcaster->profile_changed(profile_id);
  report(result, log::Level::error, "Failed to broadcast profile changed: ");
}

}  // namespace

Notifier::Notifier(std::shared_ptr<EventBroadcaster> broadcaster, boost::asio::any_io_executor executor)
    : broadcaster_(std::move(broadcaster)), executor_(std::move(executor)) {}

// The item is held by reference across the suspension, so the caller must keep it alive until the
// await completes.
awaitable<void> Notifier::item_state_changed(const domain::Item& item) const {
  const Result<void> result = co_await broadcaster_->item_state_changed(item);
  report(result, log::Level::warn, "Failed to broadcast item state change: ");
}

awaitable<void> Notifier::item_deleted(std::uint32_t board_id, std::uint32_t row, std::uint32_t col) const {
  const Result<void> result = co_await broadcaster_->item_deleted(board_id, row, col);
  report(result, log::Level::warn, "Failed to broadcast item deletion: ");
}

awaitable<void> Notifier::clients_changed() const {
  const Result<void> result = co_await broadcaster_->clients_changed();
  report(result, log::Level::warn, "Failed to broadcast clients changed: ");
}

awaitable<void> Notifier::current_state_changed(std::string client_uuid) const {
  const Result<void> result = co_await broadcaster_->current_state_changed(std::move(client_uuid));
  report(result, log::Level::warn, "Failed to broadcast current state changed: ");
}

// Logs at error, while the other awaited forms log at warn.
awaitable<void> Notifier::profile_changed(std::uint32_t profile_id) const {
  const Result<void> result = co_await broadcaster_->profile_changed(profile_id);
  report(result, log::Level::error, "Failed to broadcast profile changed: ");
}

// As with an item, the variable must stay alive until the await completes.
awaitable<void> Notifier::variable_updated(const domain::Variable& variable) const {
  const Result<void> result = co_await broadcaster_->variable_updated(variable);
  report(result, log::Level::warn, "Failed to broadcast variable update: ");
}

awaitable<void> Notifier::variable_deleted(std::string variable_uuid) const {
  const Result<void> result = co_await broadcaster_->variable_deleted(std::move(variable_uuid));
  report(result, log::Level::warn, "Failed to broadcast variable deletion: ");
}

void Notifier::spawn_clients_changed() const {
  support::async::spawn_detached(executor_, clients_changed_task(broadcaster_), "notifier::clients_changed");
}

// The uuid moves into the task's frame, so it does not depend on any string of the caller once
// this returns.
void Notifier::spawn_client_deleted(std::string client_uuid) const {
  support::async::spawn_detached(executor_, client_deleted_task(broadcaster_, std::move(client_uuid)),
                                 "notifier::client_deleted");
}

void Notifier::spawn_current_state_changed(std::string client_uuid) const {
  support::async::spawn_detached(executor_, current_state_changed_task(broadcaster_, std::move(client_uuid)),
                                 "notifier::current_state_changed");
}

void Notifier::spawn_profile_changed(std::uint32_t profile_id) const {
  support::async::spawn_detached(executor_, profile_changed_task(broadcaster_, profile_id),
                                 "notifier::profile_changed");
}

}  // namespace korvel::application
