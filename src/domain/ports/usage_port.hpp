#pragma once
// Counts happenings for the usage report.

#include "domain/usage_event.hpp"

namespace korvel::domain {

class UsagePort {
 public:
  virtual ~UsagePort() = default;

  // Queues the event and returns at once; never fails and never delays the caller. Events recorded
  // after the reporter has stopped are dropped.
  virtual void record(UsageEvent event) = 0;
};

}  // namespace korvel::domain
