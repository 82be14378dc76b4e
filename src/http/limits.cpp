/*
 * Keeps one list entry per connection that holds a Slot, together with a total count and a count
 * per remote address, all under the counter's mutex. take checks both caps, makes room where it
 * can, and returns a Slot whose iterator points at the new entry; the connection then reports its
 * state through that Slot. Destroying, releasing or overwriting the Slot leads to give_back, which
 * erases the entry. An evicted entry stays in the list until then, although its place is already
 * free.
 */
#include "http/limits.hpp"

#include <algorithm>
#include <utility>

#include "support/address.hpp"

namespace korvel::http {

ConnectionCounter::Slot& ConnectionCounter::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot held so far goes back first, or its place would stay counted. Moving counter_
    // empties the other slot, so its destructor gives nothing back.
    release();
    counter_ = std::move(other.counter_);
    entry_ = other.entry_;
  }
  return *this;
}

void ConnectionCounter::Slot::release() noexcept {
  if (!counter_) return;
  counter_->give_back(entry_);
  counter_.reset();
}

void ConnectionCounter::Slot::on_evict(std::function<void()> close) {
  if (!counter_) return;
  std::lock_guard lock(counter_->mutex_);
  entry_->close = std::move(close);
}

void ConnectionCounter::Slot::waiting(bool waiting) {
  if (!counter_) return;
  std::lock_guard lock(counter_->mutex_);
  entry_->waiting = waiting;
}

void ConnectionCounter::Slot::upgraded() {
  if (!counter_) return;
  std::lock_guard lock(counter_->mutex_);
  entry_->upgraded = true;
}

// take calls shared_from_this, which needs a shared_ptr that already owns the counter.
std::shared_ptr<ConnectionCounter> ConnectionCounter::create(ConnectionCaps caps) {
  return std::shared_ptr<ConnectionCounter>(new ConnectionCounter(caps));
}

ConnectionCounter::Taken ConnectionCounter::take(std::string_view address) {
  const bool loopback = support::is_loopback_address(address);
  std::string key;
  if (!loopback) key.assign(address);
  std::function<void()> close_victim;
  std::optional<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    if (!key.empty()) {
      const auto found = per_address_.find(key);
      if (found != per_address_.end() && found->second >= caps_.per_address) {
        return Taken{std::nullopt, Refusal::per_address};
      }
    }
    if (open_ >= caps_.total) {
      const auto victim = std::find_if(entries_.begin(), entries_.end(), [](const Entry& entry) {
        return entry.waiting && !entry.upgraded && !entry.evicted && entry.close;
      });
      if (victim == entries_.end()) return Taken{std::nullopt, Refusal::total};
      // With a total of 2 and both places taken, open_ goes from 2 to 1 here and back to 2 below.
      // The flag keeps give_back from freeing the same place again.
      victim->evicted = true;
      free_place_locked(*victim);
      close_victim = std::move(victim->close);
      ++evicted_;
    }
    if (!key.empty()) ++per_address_[key];
    ++open_;
    // List iterators stay valid while other entries come and go, so the slot can keep one.
    slot.emplace(Slot(shared_from_this(), entries_.insert(entries_.end(), Entry{.address = std::move(key), .close = {}})));
  }
  // Outside the lock: the close is posted to the victim's strand, and it gives its slot back there.
  if (close_victim) close_victim();
  return Taken{std::move(slot), Refusal::total};
}

void ConnectionCounter::free_place_locked(const Entry& entry) noexcept {
  --open_;
  if (entry.address.empty()) return;
  auto found = per_address_.find(entry.address);
  if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
}

void ConnectionCounter::give_back(std::list<Entry>::iterator entry) noexcept {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (!entry->evicted) free_place_locked(*entry);
    close = std::move(entry->close);
    entries_.erase(entry);
  }
  // The hook may hold what the connection held; it goes outside the lock.
}

std::size_t ConnectionCounter::evicted() const {
  std::lock_guard lock(mutex_);
  return evicted_;
}

std::size_t ConnectionCounter::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string_view refusal_text(ConnectionCounter::Refusal refusal) {
  return refusal == ConnectionCounter::Refusal::total ? "too many open connections"
                                                      : "too many connections from this address";
}

}  // namespace korvel::http
