#pragma once
// The desktop window's selection as the other services reach it: each operation takes the client
// state service's lock, runs the service operation of the same name to its end and lets the lock go.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "application/services/selection_saves.hpp"
#include "domain/entities/deck.hpp"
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

  // The selection without the back board, whose lookup costs a database read: all a new client
  // needs to be placed. CurrentStateUnavailable like `get_client_state`.
  virtual boost::asio::awaitable<domain::Result<ClientState>> get_selection() {
    co_return co_await get_client_state();
  }
  // Selects a client record that was just stored, on its own profile and board, which the record
  // already carries. What it hands back waits for the save of the selection: a caller that holds
  // locks can let them go first, so that the saves of several callers merge.
  virtual boost::asio::awaitable<PendingSelectionSave> select_stored_client(domain::Client client) {
    co_return PendingSelectionSave(co_await set_current_client_id(static_cast<std::uint32_t>(client.id)));
  }
};

}  // namespace korvel::application::services
