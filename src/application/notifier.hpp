#pragma once
// The one way in which the application services announce a change to the outside world. An
// announcement never fails the operation that sent it: a failure of the broadcaster is logged here
// and dropped.
//
// Awaited forms finish their announcement before returning. The `spawn_` forms return at once and
// announce from a detached task on the runtime; that task keeps the broadcaster alive until it ends,
// and two spawned announcements may reach the devices in either order.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/ports/event_broadcaster.hpp"

namespace korvel::application {

class Notifier {
 public:
  // `executor` is the runtime on which the spawned forms run their tasks.
  Notifier(std::shared_ptr<domain::EventBroadcaster> broadcaster, boost::asio::any_io_executor executor);

  boost::asio::awaitable<void> item_state_changed(const domain::Item& item) const;
  boost::asio::awaitable<void> item_deleted(std::uint32_t board_id, std::uint32_t row,
                                            std::uint32_t col) const;
  boost::asio::awaitable<void> clients_changed() const;
  boost::asio::awaitable<void> current_state_changed(std::string client_uuid) const;
  boost::asio::awaitable<void> profile_changed(std::uint32_t profile_id) const;
  boost::asio::awaitable<void> variable_updated(const domain::Variable& variable) const;
  boost::asio::awaitable<void> variable_deleted(std::string variable_uuid) const;

  void spawn_clients_changed() const;
  void spawn_client_deleted(std::string client_uuid) const;
  void spawn_current_state_changed(std::string client_uuid) const;
  void spawn_profile_changed(std::uint32_t profile_id) const;

 private:
  std::shared_ptr<domain::EventBroadcaster> broadcaster_;
  boost::asio::any_io_executor executor_;
};

}  // namespace korvel::application
