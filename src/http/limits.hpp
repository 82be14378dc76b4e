#pragma once
// What one HTTP server lets its peers hold: how long a request head may take, how long an idle
// keep-alive connection stays open, and how many connections may be open at once, in all and per
// remote address. The main server takes the values below; tests lower them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/spin.hpp"

namespace korvel::http {

inline constexpr std::chrono::seconds request_head_timeout{10};
inline constexpr std::chrono::seconds keep_alive_idle_timeout{30};
inline constexpr std::size_t max_open_connections = 1024;
// Loopback peers (the machine's own plugins and windows) are counted in the total only.
inline constexpr std::size_t max_connections_per_address = 64;

struct ConnectionCaps {
  std::size_t total = max_open_connections;
  std::size_t per_address = max_connections_per_address;
};

// Counts the open connections against the caps. Thread-safe: slots are taken by the accept loop and
// given back by the connections when they end, on their own strands.
//
// At the total cap a new connection is not refused while an older one only holds its place: the
// oldest connection that waits for a request (an idle keep-alive or a head still arriving) and has
// not upgraded is closed, and its place goes to the new one at once. So a device is refused only
// when connections that are busy or upgraded fill the cap.
class ConnectionCounter : public std::enable_shared_from_this<ConnectionCounter> {
 public:
  enum class Refusal : std::uint8_t { total, per_address };

 private:
  struct Entry {
    std::string address;  // empty for a loopback peer
    bool waiting = false;    // for a request, idle or with its head still arriving
    bool upgraded = false;
    bool evicted = false;    // closed to make room; its place is already given back
    std::function<void()> close;
  };

 public:
  // Held by one connection for as long as it lives.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }
    void release() noexcept;

    // How to close the connection to make room; it is not closed before this is given. The call
    // comes from the accept loop: it must only post the close to the connection's strand.
    void on_evict(std::function<void()> close);
    // Whether the connection waits for a request now.
    void waiting(bool waiting);
    // The connection became a WebSocket (or is becoming one): never closed to make room.
    void upgraded();

   private:
    friend class ConnectionCounter;
    Slot(std::shared_ptr<ConnectionCounter> counter, std::list<Entry>::iterator entry)
        : counter_(std::move(counter)), entry_(entry) {}
    std::shared_ptr<ConnectionCounter> counter_;
    std::list<Entry>::iterator entry_{};
  };

  static std::shared_ptr<ConnectionCounter> create(ConnectionCaps caps);

  // A slot for a connection from `address` (as written by the socket: "192.168.1.20", "::1"), or
  // why there is none.
  struct Taken {
    std::optional<Slot> slot;
    Refusal refusal = Refusal::total;
  };
  Taken take(std::string_view address);

  std::size_t open() const;
  // Connections closed to make room since the counter was built.
  std::size_t evicted() const;

 private:
  explicit ConnectionCounter(ConnectionCaps caps) : caps_(caps) {}
  void give_back(std::list<Entry>::iterator entry) noexcept;
  // Frees the place of `entry`, under the lock.
  void free_place_locked(const Entry& entry) noexcept;

  ConnectionCaps caps_;
  mutable support::ShortMutex mutex_;
  std::size_t open_ = 0;
  std::size_t evicted_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;
  // Oldest first.
  std::list<Entry> entries_;
};

std::string_view refusal_text(ConnectionCounter::Refusal refusal);

}  // namespace korvel::http
