#pragma once
// A sink that keeps every event it is sent, for tests. While a ScopedCapture lives, all events from
// trace upward are recorded (the console level does not filter them).

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "support/log/log.hpp"

namespace korvel::support::log {

class CaptureSink : public Sink {
 public:
  bool wants(Level, std::string_view) const override { return true; }
  void write(const Event& event) override;

  std::vector<Event> events() const;
  // Events with this message (and, when given, this target).
  std::vector<Event> find(std::string_view message, std::optional<std::string_view> target = {}) const;
  bool contains(std::string_view message) const { return !find(message).empty(); }
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  CaptureSink& sink() { return *sink_; }
  std::vector<Event> events() const { return sink_->events(); }
  std::vector<Event> find(std::string_view message, std::optional<std::string_view> target = {}) const {
    return sink_->find(message, target);
  }
  bool contains(std::string_view message) const { return sink_->contains(message); }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace korvel::support::log
