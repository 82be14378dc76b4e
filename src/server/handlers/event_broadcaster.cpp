/*
 * Turns domain announcements into outbound device events and relays them to the front-end's
 * broadcaster. Item changes await the front-end and then go to all clients; profile, current-state
 * and client-deletion announcements go to the devices first. Client-list and variable changes are
 * only forwarded and never touch the registry. The result is the front-end's answer, or success
 * when there is no front-end.
 */
#include "server/handlers/event_broadcaster.hpp"

#include <utility>

#include "domain/entities/deck.hpp"
#include "server/handlers/registration.hpp"

namespace korvel::server::handlers {

namespace {

namespace msg = messages;
using boost::asio::awaitable;
using domain::Result;

msg::ClientOutboundEvent items_state(msg::ItemPayload item) {
  return msg::ClientOutboundEvent{msg::ClientOutboundEvent::ItemsState{{std::move(item)}}};
}

}  // namespace

// The registry is used without a null check and must be set; the front-end may be null.
RegistryEventBroadcaster::RegistryEventBroadcaster(std::shared_ptr<state::Broadcaster> registry,
                                                   std::shared_ptr<domain::EventBroadcaster> frontend)
    : registry_(std::move(registry)), frontend_(std::move(frontend)) {}

// An item's change reaches the window first, then the devices, whatever the window made of it.
awaitable<Result<void>> RegistryEventBroadcaster::item_state_changed(const domain::Item& item) {
  // Starts as success and stays so without a front-end. A failure is kept and not returned at
  // once, because returning here would leave the devices without the change.
  Result<void> heard;
  if (frontend_) heard = co_await frontend_->item_state_changed(item);
  // The item is read again after the suspension above, so the caller must keep it alive until this
  // call completes.
  msg::ClientOutboundEvent event = items_state(handlers::item_payload(item));
  registry_->broadcast_to_clients(std::move(event));
  co_return heard;
}

awaitable<Result<void>> RegistryEventBroadcaster::item_deleted(std::uint32_t board_id, std::uint32_t row,
                                                               std::uint32_t col) {
  // Clearing board 3, row 1, column 2 sends id 0 with place 3, 1, 2: the place, not the id, tells
  // a device which button to empty.
  msg::ItemPayload emptied{0, static_cast<std::int32_t>(board_id), static_cast<std::int32_t>(row),
                           static_cast<std::int32_t>(col), msg::StatePayload{}};
  Result<void> heard;
  if (frontend_) heard = co_await frontend_->item_deleted(board_id, row, col);
  msg::ClientOutboundEvent event = items_state(std::move(emptied));
  registry_->broadcast_to_clients(std::move(event));
  co_return heard;
}

awaitable<Result<void>> RegistryEventBroadcaster::clients_changed() {
  if (!frontend_) co_return Result<void>{};
  co_return co_await frontend_->clients_changed();
}

// The devices' event is handed over before the front-end is awaited, so a slow front-end does not
// delay them.
awaitable<Result<void>> RegistryEventBroadcaster::profile_changed(std::uint32_t profile_id) {
  msg::ClientOutboundEvent event{msg::ClientOutboundEvent::ProfileChanged{static_cast<std::int32_t>(profile_id)}};
  registry_->broadcast_to_clients(std::move(event));
  if (!frontend_) co_return Result<void>{};
  co_return co_await frontend_->profile_changed(profile_id);
}

awaitable<Result<void>> RegistryEventBroadcaster::current_state_changed(std::string client_uuid) {
  msg::ClientOutboundEvent event{msg::ClientOutboundEvent::CurrentStateChanged{}};
  // The registry must get the uuid before it is moved into the front-end call; in the other order
  // it would look up a moved-from string.
  registry_->send_to_client(client_uuid, std::move(event));
  if (!frontend_) co_return Result<void>{};
  co_return co_await frontend_->current_state_changed(std::move(client_uuid));
}

awaitable<Result<void>> RegistryEventBroadcaster::client_deleted(std::string client_uuid) {
  msg::ClientOutboundEvent event{msg::ClientOutboundEvent::ClientDeleted{}};
  // Here too the send must come before the uuid is moved away below.
  registry_->send_to_client(client_uuid, std::move(event));
  if (!frontend_) co_return Result<void>{};
  co_return co_await frontend_->client_deleted(std::move(client_uuid));
}

// The variable is passed on by reference, so it must outlive the front-end's awaited work.
awaitable<Result<void>> RegistryEventBroadcaster::variable_updated(const domain::Variable& variable) {
  if (!frontend_) co_return Result<void>{};
  co_return co_await frontend_->variable_updated(variable);
}

awaitable<Result<void>> RegistryEventBroadcaster::variable_deleted(std::string variable_uuid) {
  if (!frontend_) co_return Result<void>{};
  co_return co_await frontend_->variable_deleted(std::move(variable_uuid));
}

}  // namespace korvel::server::handlers
