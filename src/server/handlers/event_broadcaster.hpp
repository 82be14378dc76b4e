#pragma once
// The application's announcements as client devices receive them, over the connection registry:
//
//   item state changed  one itemsState with the item and its current state, to every device
//   item deleted        one itemsState with an item of id 0 at the emptied place and an empty state
//   profile changed     profileChanged with the profile id, to every device
//   client deleted      clientDeleted, to that client's device
//   current state       currentStateChanged, to that client's device
//
// Each announcement is also passed on to the desktop front-end's broadcaster, which also hears what
// concerns the front-end alone (the clients changed, variables updated or deleted): an item's change
// before the devices get it, the others after. Sending to the devices never fails, and happens
// whatever the front-end reports; what it reports is the result.

#include <memory>

#include "domain/ports/event_broadcaster.hpp"
#include "server/state/broadcaster.hpp"

namespace korvel::server::handlers {

class RegistryEventBroadcaster final : public domain::EventBroadcaster {
 public:
  // Without a front-end broadcaster only the devices hear anything.
  RegistryEventBroadcaster(std::shared_ptr<state::Broadcaster> registry, std::shared_ptr<domain::EventBroadcaster> frontend);

  boost::asio::awaitable<domain::Result<void>> item_state_changed(const domain::Item& item) override;
  boost::asio::awaitable<domain::Result<void>> item_deleted(std::uint32_t board_id, std::uint32_t row,
                                                            std::uint32_t col) override;
  boost::asio::awaitable<domain::Result<void>> clients_changed() override;
  boost::asio::awaitable<domain::Result<void>> profile_changed(std::uint32_t profile_id) override;
  boost::asio::awaitable<domain::Result<void>> current_state_changed(std::string client_uuid) override;
  boost::asio::awaitable<domain::Result<void>> client_deleted(std::string client_uuid) override;
  boost::asio::awaitable<domain::Result<void>> variable_updated(const domain::Variable& variable) override;
  boost::asio::awaitable<domain::Result<void>> variable_deleted(std::string variable_uuid) override;

 private:
  std::shared_ptr<state::Broadcaster> registry_;
  std::shared_ptr<domain::EventBroadcaster> frontend_;
};

}  // namespace korvel::server::handlers
