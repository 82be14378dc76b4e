#pragma once
// Announces changes to the connected client devices and the desktop front-end. The application
// reaches it only through the Notifier, which logs and drops its failures.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::domain {

// The stored item and global variable records.
struct Item;
struct Variable;

class EventBroadcaster {
 public:
  virtual ~EventBroadcaster() = default;

  // The item after the change, its current state possibly absent.
  virtual boost::asio::awaitable<Result<void>> item_state_changed(const Item& item) = 0;
  // The position that was emptied; it is announced as an item with id 0 and an empty state.
  virtual boost::asio::awaitable<Result<void>> item_deleted(std::uint32_t board_id, std::uint32_t row,
                                                            std::uint32_t col) = 0;
  virtual boost::asio::awaitable<Result<void>> clients_changed() = 0;
  virtual boost::asio::awaitable<Result<void>> profile_changed(std::uint32_t profile_id) = 0;
  virtual boost::asio::awaitable<Result<void>> current_state_changed(std::string client_uuid) = 0;
  virtual boost::asio::awaitable<Result<void>> client_deleted(std::string client_uuid) = 0;
  virtual boost::asio::awaitable<Result<void>> variable_updated(const Variable& variable) = 0;
  virtual boost::asio::awaitable<Result<void>> variable_deleted(std::string variable_uuid) = 0;
};

}  // namespace korvel::domain
