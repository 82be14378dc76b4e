#pragma once
// The desktop window's selection as the other services reach it: each operation takes the client
// state service's lock, runs the service operation of the same name to its end and lets the lock go.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::application::services {

// The selection as the desktop window shows it, with the board that going back would return to.
struct ClientState {
  std::optional<std::uint32_t> client_id{};
  std::uint32_t profile_id = 0;
  std::uint32_t board_id = 0;
  std::optional<std::uint32_t> back_board_id{};

  friend bool operator==(const ClientState&, const ClientState&) = default;
};

class ClientStatePort {
 public:
  virtual ~ClientStatePort() = default;

  virtual boost::asio::awaitable<domain::Result<void>> restore_selection() = 0;
  virtual boost::asio::awaitable<domain::Result<void>> set_current_client_id(std::optional<std::uint32_t> client) = 0;
  virtual boost::asio::awaitable<domain::Result<void>> set_current_profile_id(std::uint32_t profile) = 0;
  virtual boost::asio::awaitable<domain::Result<void>> set_current_board_id(std::uint32_t board, bool select_board) = 0;
  virtual boost::asio::awaitable<domain::Result<void>> go_back() = 0;
  virtual boost::asio::awaitable<domain::Result<void>> ensure_current_state() = 0;
  virtual boost::asio::awaitable<domain::Result<ClientState>> get_client_state() = 0;
};

}  // namespace korvel::application::services
