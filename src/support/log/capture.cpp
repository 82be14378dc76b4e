/*
 * Stores a copy of each event in a vector behind one mutex, and ties a sink's registration with
 * the logger to a scope: the constructor adds it, the destructor takes it out.
 */
#include "support/log/capture.hpp"

namespace korvel::support::log {

void CaptureSink::write(const Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<Event> CaptureSink::events() const {
  std::lock_guard lock(mutex_);
  // Returned by value, so the caller's list stays fixed while other threads go on writing.
  return events_;
}

std::vector<Event> CaptureSink::find(std::string_view message,
                                     std::optional<std::string_view> target) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.message == message && (!target || e.target == *target)) out.push_back(e);
  }
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) { add_sink(sink_); }
ScopedCapture::~ScopedCapture() { remove_sink(sink_); }

}  // namespace korvel::support::log
