#pragma once
// The body of one request to the collector, in two forms: a JSON tree (what the tests and any
// reader of a batch compare with) and the compact text the flush sends, written straight from the
// queue without building the tree. Both give the same document.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "usage/state.hpp"

namespace korvel::usage {

// The body of one request: the first `count` queued events with the common properties of now.
nlohmann::json build_usage_batch(const UsageReporterState& state, std::size_t count);
nlohmann::json encode_usage_events(const std::deque<QueuedUsageEvent>& events, std::size_t count,
                                   const nlohmann::json& common, const std::string& analytics_id);
// The same batch written as compact JSON, straight from the queue (what the flush sends), of the
// `count` queued events from the `first`. Text that is not valid UTF-8 (a device's texts) is
// replaced rather than refused.
std::string encode_usage_batch(const UsageReporterState& state, std::size_t count, std::size_t first = 0);

// Writes batches of the queue. The common members are written once for all the events of all the
// batches; each event's own members are merged into them in byte order of the names, an own member
// taking the place of a common one of the same name. It reads the state's queue when it writes:
// the queue must not change meanwhile.
class BatchWriter {
 public:
  explicit BatchWriter(const UsageReporterState& state);

  // The `count` queued events from the `first`, as one compact batch.
  std::string write(std::size_t count, std::size_t first) const;

 private:
  void write_event(std::string& out, const QueuedUsageEvent& event) const;
  // The common members from the `begin`th up to the `end`th, in one piece.
  void append_common(std::string& out, bool& first, std::size_t begin, std::size_t end) const;

  const UsageReporterState& state_;
  // The common members written out, separated by commas; their names, and where each begins.
  std::string common_;
  std::vector<std::string> names_;
  std::vector<std::size_t> starts_;
  // An event up to its name.
  std::string head_;
};

}  // namespace korvel::usage
