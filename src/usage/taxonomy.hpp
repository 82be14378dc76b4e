#pragma once
// The vocabulary of the usage report: what each recorded happening is called and carries, the
// day counters it feeds, the daily heartbeat, and the facts of this machine sent with every event.
// Objects are nlohmann::json, whose members are kept in byte order of their names at every level,
// which is how the collector gets them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "usage/inventory.hpp"
#include "domain/usage_event.hpp"
#include "domain/usage_record.hpp"

namespace korvel::usage {

// An event ready for the queue.
struct UsageEventRecord {
  std::string name{};
  nlohmann::json properties = nlohmann::json::object();

  // Sets (or replaces) one property.
  UsageEventRecord with_property(std::string key, nlohmann::json value) &&;

  friend bool operator==(const UsageEventRecord&, const UsageEventRecord&) = default;
};

// Where the platform facts are read from; detect() fills it from this machine.
struct PlatformSources {
  std::optional<std::string> os_release{};      // the text of os-release
  std::optional<std::string> machine{};         // uname's machine
  std::optional<std::string> kernel_release{};  // uname's release
  std::function<std::optional<std::string>(const char*)> environment{};
};

struct UsagePlatform {
  std::string app_version{};
  std::string os{};
  std::string arch{};
  std::optional<std::string> os_version{};
  std::optional<std::string> locale{};
  // The last text of report_screen; absent until then.
  std::optional<std::string> screen{};

  static UsagePlatform detect(std::string app_version);
  static UsagePlatform from_sources(std::string app_version, const PlatformSources& sources);

  friend bool operator==(const UsagePlatform&, const UsagePlatform&) = default;
};

// The language tag of the first set locale variable of LC_ALL, LC_MESSAGES, LANG ("en_US.UTF-8"
// gives "en-US"); nothing for "C", "POSIX" or when none is set.
std::optional<std::string> locale_tag(const std::function<std::optional<std::string>(const char*)>& environment);

// "app_version", "os", "os_version", "arch", "locale" (the last two null when unknown).
nlohmann::json usage_common_properties(const UsagePlatform& platform);
// The common properties and "screen" once a screen is known.
nlohmann::json usage_screen_property(const UsagePlatform& platform);

struct UsageTaxonomy {
  // The event to queue, or nothing for the kinds that only count (those change `counters`).
  static std::optional<UsageEventRecord> describe(const domain::UsageEvent& event, domain::UsageCountersRecord& counters,
                                                  const UsageInventory& inventory);
  // The kinds that only count: nobody sees them before the next heartbeat or the exit.
  static bool only_counts(domain::UsageEventKind kind);
  // Adds an event of those kinds to `counters`; false (and nothing added) for any other kind.
  static bool count(const domain::UsageEvent& event, domain::UsageCountersRecord& counters);
  // The id when it is the system's or a known plugin's (by its text before the first "."); else "local".
  static std::string shareable_id(std::string_view id, const UsageInventory& inventory);
  static UsageEventRecord heartbeat(const domain::UsageCountersRecord& counters, const DeckInventory& deck,
                                    const UsageInventory& inventory);

  // The reporter's own events.
  static UsageEventRecord app_started(const UsagePlatform& platform);
  static UsageEventRecord app_updated(std::string from, std::string to);
  static UsageEventRecord analytics_enabled();
  static UsageEventRecord analytics_disabled();
  static UsageEventRecord ui_click(std::string target, std::string page);
};

}  // namespace korvel::usage
