#pragma once
// The usage reporter's lasting state, and the only changes it ever makes to it. The reporter never
// writes the record whole: the store reads what is stored, applies one change and writes it back,
// so every member a change does not name keeps its stored value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvel::domain {

struct UsageCountersRecord {
  std::uint64_t presses = 0;
  std::map<std::string, std::uint64_t> actions_run{};
  std::uint64_t events_fired = 0;
  std::map<std::string, std::uint64_t> clients_connected{};

  friend bool operator==(const UsageCountersRecord&, const UsageCountersRecord&) = default;
};

struct AnalyticsRecord {
  std::optional<std::string> analytics_id{};
  bool notice_shown = false;
  bool disabled_undelivered = false;
  std::optional<std::string> last_version{};
  // The day of the last heartbeat, "YYYY-MM-DD".
  std::optional<std::string> last_heartbeat{};
  UsageCountersRecord counters{};

  // At every start of the reporter, whatever the stored version was.
  void record_version(std::string version);
  // Once the "analytics_disabled" event is known to be delivered (or given up on).
  void clear_disabled_undelivered();
  // After the day's heartbeat was queued: its counts now travel with it.
  void record_heartbeat(std::string day);
  // When analytics is switched from on to off: the counts are dropped, and the notice of the
  // switch is owed until it is delivered.
  void mark_disabled_undelivered();
  // At exit while analytics is on: the counts replace the stored ones (they are not added).
  void store_counters(UsageCountersRecord counters);

  friend bool operator==(const AnalyticsRecord&, const AnalyticsRecord&) = default;
};

}  // namespace korvel::domain
