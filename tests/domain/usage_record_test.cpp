/*
 * Checks the changes to a usage record by running each on a full record and comparing the whole
 * result with an expected one. Both start from the same stored values, so a change that touches
 * another member fails the comparison.
 */
#include "domain/usage_record.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using korvel::domain::AnalyticsRecord;
using korvel::domain::UsageCountersRecord;

// Its counters are filled in, so a reset to empty is visible.
AnalyticsRecord stored() {
  return {"id-1", true, false, "0.8.0", "2026-12-14",
          UsageCountersRecord{5, {{"core:next", 3}}, 2, {{"phone", 1}}}};
}

// Each change against a full record: what it must leave as the expected record shows.
TEST(AnalyticsRecordChanges, EachChangeTouchesOnlyItsMembers) {
  struct Case {
    std::string name;
    std::function<void(AnalyticsRecord&)> change;
    std::function<void(AnalyticsRecord&)> expect;
  };
  // Differs from the stored counters throughout, so adding would not pass for replacing: the first
  // count must become 1, not 6.
  const UsageCountersRecord fresh{1, {{"core:delay", 9}}, 0, {}};
  const Case cases[] = {
      {"version", [](AnalyticsRecord& r) { r.record_version("0.9.0"); },
       [](AnalyticsRecord& r) { r.last_version = "0.9.0"; }},
      {"same version", [](AnalyticsRecord& r) { r.record_version("0.8.0"); }, [](AnalyticsRecord&) {}},
      {"heartbeat", [](AnalyticsRecord& r) { r.record_heartbeat("2026-12-15"); },
       [](AnalyticsRecord& r) {
         r.last_heartbeat = "2026-12-15";
         r.counters = {};
       }},
      {"disabled", [](AnalyticsRecord& r) { r.mark_disabled_undelivered(); },
       [](AnalyticsRecord& r) {
         r.disabled_undelivered = true;
         r.counters = {};
       }},
      {"delivered",
       [](AnalyticsRecord& r) {
         // Marking already empties the counters; clearing the mark afterwards doesn't bring them
         // back.
         r.mark_disabled_undelivered();
         r.clear_disabled_undelivered();
       },
       [](AnalyticsRecord& r) { r.counters = {}; }},
      {"counters replaced, not added", [&](AnalyticsRecord& r) { r.store_counters(fresh); },
       [&](AnalyticsRecord& r) { r.counters = fresh; }},
  };
  for (const auto& c : cases) {
    AnalyticsRecord changed = stored();
    c.change(changed);
    // A second fresh record, so the expectation never builds on the changed one.
    AnalyticsRecord expected = stored();
    c.expect(expected);
    EXPECT_EQ(changed, expected) << c.name;
  }
}

}  // namespace
