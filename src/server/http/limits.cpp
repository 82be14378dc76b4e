/*
 * Admits connections against a total cap and a per-address cap. A successful take() hands out a
 * Slot that remembers the key it was counted under, and releasing, overwriting or destroying that
 * Slot leads to give_back() with the same key. Both counts change under one mutex, so they stay in
 * step.
 */
#include "server/http/limits.hpp"

#include <utility>

#include "server/security.hpp"

namespace korvel::server::http {

ConnectionCounter::Slot& ConnectionCounter::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot held so far is given back first; otherwise its connection would stay counted for
    // good.
    release();
    counter_ = std::move(other.counter_);
    address_ = std::move(other.address_);
  }
  return *this;
}

void ConnectionCounter::Slot::release() noexcept {
  if (!counter_) return;
  counter_->give_back(address_);
  // An empty pointer turns any later release, the destructor's included, into a no-op.
  counter_.reset();
}

std::shared_ptr<ConnectionCounter> ConnectionCounter::create(ConnectionCaps caps) {
  return std::shared_ptr<ConnectionCounter>(new ConnectionCounter(caps));
}

ConnectionCounter::Taken ConnectionCounter::take(std::string_view address) {
  const bool loopback = security::is_loopback_address(address);
  std::lock_guard lock(mutex_);
  if (open_ >= caps_.total) return Taken{std::nullopt, Refusal::total};
  // Stays empty for loopback, which tells give_back() to lower the total alone.
  std::string key;
  if (!loopback) {
    key.assign(address);
    std::size_t& count = per_address_[key];
    if (count >= caps_.per_address) return Taken{std::nullopt, Refusal::per_address};
    ++count;
  }
  ++open_;
  // The refusal value here is only a filler; it has meaning when the slot is absent.
  return Taken{Slot(shared_from_this(), std::move(key)), Refusal::total};
}

void ConnectionCounter::give_back(const std::string& address) noexcept {
  std::lock_guard lock(mutex_);
  --open_;
  if (address.empty()) return;
  auto found = per_address_.find(address);
  if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
}

std::size_t ConnectionCounter::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string_view refusal_text(ConnectionCounter::Refusal refusal) {
  return refusal == ConnectionCounter::Refusal::total ? "too many open connections"
                                                      : "too many connections from this address";
}

}  // namespace korvel::server::http
