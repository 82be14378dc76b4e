#pragma once
// The open connections of one server, so that its shutdown can reach every one of them: first to
// ask it to finish (go away), then, when the grace period has passed, to close it by force.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "support/async/notify.hpp"
#include "support/spin.hpp"

namespace korvel::http {

class ConnectionTracker : public std::enable_shared_from_this<ConnectionTracker> {
 public:
  struct Hooks {
    std::function<void()> go_away;  // finish what is in hand, then close
    std::function<void()> force;    // close now
  };

  // Keeps a connection on the list for as long as it lives.
  class Token {
   public:
    Token() = default;
    Token(Token&& other) noexcept { *this = std::move(other); }
    Token& operator=(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { release(); }
    void release() noexcept;

   private:
    friend class ConnectionTracker;
    Token(std::weak_ptr<ConnectionTracker> tracker, std::uint64_t id)
        : tracker_(std::move(tracker)), id_(id) {}
    std::weak_ptr<ConnectionTracker> tracker_;
    std::uint64_t id_ = 0;
  };

  // A connection that arrives once the shutdown has begun is asked to go away at once.
  Token add(Hooks hooks);

  void go_away_all();
  void force_all();
  // True once no connection is left; false when `limit` passed first.
  boost::asio::awaitable<bool> wait_empty(std::chrono::steady_clock::duration limit);
  std::size_t size() const;

 private:
  void remove(std::uint64_t id) noexcept;

  mutable support::ShortMutex mutex_;
  std::map<std::uint64_t, Hooks> open_;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
  support::async::Notify emptied_;
};

}  // namespace korvel::http
