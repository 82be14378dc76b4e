/*
 * Applies the reporter's changes to the record in memory, each overwriting just the fields it
 * concerns.
 */
#include "domain/usage_record.hpp"

#include <utility>

namespace korvel::domain {

void AnalyticsRecord::record_version(std::string version) { last_version = std::move(version); }

void AnalyticsRecord::clear_disabled_undelivered() { disabled_undelivered = false; }

void AnalyticsRecord::record_heartbeat(std::string day) {
  // Restarts the counts from zero; kept, they would be reported again with the next heartbeat.
  counters = {};
  last_heartbeat = std::move(day);
}

void AnalyticsRecord::mark_disabled_undelivered() {
  counters = {};
  disabled_undelivered = true;
}

void AnalyticsRecord::store_counters(UsageCountersRecord replacement) { counters = std::move(replacement); }

}  // namespace korvel::domain
