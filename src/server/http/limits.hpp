#pragma once
// What one HTTP server lets its peers hold: how long a request head may take, how long an idle
// keep-alive connection stays open, and how many connections may be open at once, in all and per
// remote address. The main server takes the values below; tests lower them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvel::server::http {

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
class ConnectionCounter : public std::enable_shared_from_this<ConnectionCounter> {
 public:
  enum class Refusal : std::uint8_t { total, per_address };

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

   private:
    friend class ConnectionCounter;
    Slot(std::shared_ptr<ConnectionCounter> counter, std::string address)
        : counter_(std::move(counter)), address_(std::move(address)) {}
    std::shared_ptr<ConnectionCounter> counter_;
    std::string address_;  // empty for a loopback peer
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

 private:
  explicit ConnectionCounter(ConnectionCaps caps) : caps_(caps) {}
  void give_back(const std::string& address) noexcept;

  ConnectionCaps caps_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;
};

std::string_view refusal_text(ConnectionCounter::Refusal refusal);

}  // namespace korvel::server::http
