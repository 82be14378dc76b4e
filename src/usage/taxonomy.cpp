/*
 * Turns usage events into named records with JSON properties, while presses, action runs, fired
 * events and client connections only raise counters. describe makes that choice: it returns a
 * record for the queue, or hands the event to count and returns nothing. heartbeat later folds the
 * counters and the deck's inventory into one record. Platform facts take a separate path: detect
 * reads the machine, from_sources shapes what it read, and usage_common_properties renders it as
 * JSON. No state is kept here; the counters belong to the caller, and heartbeat reads them without
 * resetting them.
 */
#include "usage/taxonomy.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <utility>

#include "support/files.hpp"

namespace korvel::usage {

namespace {

using nlohmann::json;
using domain::UsageEventKind;

// An absent text becomes an explicit JSON null, so the key still appears in the record.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

UsageEventRecord named(std::string name) { return UsageEventRecord{std::move(name), json::object()}; }

// The reason for a failed read is dropped: the caller sees only an absent text, which is what lets
// detect try its second path.
std::optional<std::string> read_file(const char* path) {
  auto text = support::files::read_whole_file(path, support::files::mebibyte);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The value of KEY=value in os-release, unquoted.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // The size test comes first because it keeps line[key.size()] in range. Requiring '=' right
    // after the key stops VERSION from matching a VERSION_ID line.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    // The quotes must be a matching pair, so VERSION_ID="12" gives 12. The size test keeps front()
    // and back() off an empty value and stops a lone quote mark from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The first line with the key settles the answer; when its value is empty, later lines are not
    // searched.
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// A key not seen before starts at zero, so callers need not insert it first.
void bump(std::map<std::string, std::uint64_t>& counts, const std::string& key, std::uint64_t by = 1) {
  counts[key] += by;
}

}  // namespace

// Callable only on an rvalue, so calls chain on the temporary that named returns, and the record
// is moved along the chain instead of copied.
UsageEventRecord UsageEventRecord::with_property(std::string key, json value) && {
  properties[std::move(key)] = std::move(value);
  return std::move(*this);
}

std::optional<std::string> locale_tag(const std::function<std::optional<std::string>(const char*)>& environment) {
  std::optional<std::string> value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // Calling an empty std::function would throw, so a missing environment reads as if no variable
    // were set.
    value = environment ? environment(name) : std::nullopt;
    // An empty variable counts as unset and the search goes on: LC_ALL="" with LANG="de_DE@euro"
    // and no LC_MESSAGES gives "de-DE".
    if (value && !value->empty()) break;
    value.reset();
  }
  if (!value) return std::nullopt;
  std::string tag = value->substr(0, value->find_first_of(".@"));
  // The first non-empty variable decides alone, so LC_ALL=C gives nothing even when LANG names a
  // language. "C.UTF-8" ends here too, because its suffix is already cut off.
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

// Works only from the sources it is given and leaves screen absent. Without a VERSION_ID the
// os_version stays absent, even when the kernel release is known.
UsagePlatform UsagePlatform::from_sources(std::string app_version, const PlatformSources& sources) {
  UsagePlatform platform;
  platform.app_version = std::move(app_version);
  platform.os = "Linux";
  platform.arch = sources.machine.value_or("");
  // The distribution's version and, in parentheses, the kernel's: "12 (6.1.0-18-amd64)".
  if (auto version = sources.os_release ? os_release_value(*sources.os_release, "VERSION_ID") : std::nullopt) {
    platform.os_version = *version + " (" + sources.kernel_release.value_or("") + ")";
  }
  platform.locale = locale_tag(sources.environment);
  return platform;
}

UsagePlatform UsagePlatform::detect(std::string app_version) {
  PlatformSources sources;
  sources.os_release = read_file("/etc/os-release");
  // The second path is tried only when the first cannot be read, not when the first lacks a
  // VERSION_ID.
  if (!sources.os_release) sources.os_release = read_file("/usr/lib/os-release");
  struct utsname names {};
  // If uname fails, both facts stay absent and from_sources falls back to empty text for them.
  if (uname(&names) == 0) {
    sources.machine = names.machine;
    sources.kernel_release = names.release;
  }
  sources.environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // Building a std::string from a null pointer is undefined, so an unset variable has to leave
    // here.
    if (!value) return std::nullopt;
    return std::string(value);
  };
  return from_sources(std::move(app_version), sources);
}

json usage_common_properties(const UsagePlatform& platform) {
  json properties = json::object();
  properties["app_version"] = platform.app_version;
  properties["os"] = platform.os;
  properties["os_version"] = optional_text(platform.os_version);
  properties["arch"] = platform.arch;
  properties["locale"] = optional_text(platform.locale);
  return properties;
}

json usage_screen_property(const UsagePlatform& platform) {
  json properties = usage_common_properties(platform);
  // An unknown screen leaves the key out altogether, unlike os_version and locale, which are sent
  // as null.
  if (platform.screen) properties["screen"] = *platform.screen;
  return properties;
}

std::string UsageTaxonomy::shareable_id(std::string_view id, const UsageInventory& inventory) {
  // With no "." in the id, find gives npos and the whole id is the prefix. With a known plugin
  // "mixer", "mixer.mute" is returned whole; with an unknown one it becomes "local".
  std::string_view prefix = id.substr(0, id.find('.'));
  if (prefix == "system" || inventory.is_known_plugin(prefix)) return std::string(id);
  return "local";
}

std::optional<UsageEventRecord> UsageTaxonomy::describe(const domain::UsageEvent& event,
                                                        domain::UsageCountersRecord& counters,
                                                        const UsageInventory& inventory) {
  // The switch has no default, so a compiler that checks enum switches can point out a new kind
  // that is not handled here.
  switch (event.kind) {
    case UsageEventKind::BoardCreated: return named("board_created");
    case UsageEventKind::ItemCreated: return named("item_created");
    case UsageEventKind::ActionAdded:
      return named("action_added").with_property("action_type", shareable_id(event.subject, inventory));
    case UsageEventKind::EventCreated: return named("event_created");
    case UsageEventKind::EventSourceAdded:
      return named("event_source_added").with_property("event_source", shareable_id(event.subject, inventory));
    case UsageEventKind::RoutineCreated: return named("routine_created");
    case UsageEventKind::ProfileImported: return named("profile_imported");
    case UsageEventKind::ProfileExported: return named("profile_exported");
    case UsageEventKind::PluginInstalled: return named("plugin_installed").with_property("plugin_id", event.subject);
    case UsageEventKind::PluginRemoved: return named("plugin_removed").with_property("plugin_id", event.subject);
    case UsageEventKind::IconsetInstalled:
      return named("iconset_installed").with_property("iconset_id", event.subject);
    case UsageEventKind::ClientAdded:
      return named("client_added")
          .with_property("device_type", event.subject)
          .with_property("device_os", optional_text(event.device_os))
          .with_property("browser", optional_text(event.browser));
    case UsageEventKind::Press:
    case UsageEventKind::ActionRun:
    case UsageEventKind::EventFired:
    case UsageEventKind::ClientConnected: count(event, counters); return std::nullopt;
  }
  return std::nullopt;
}

bool UsageTaxonomy::count(const domain::UsageEvent& event, domain::UsageCountersRecord& counters) {
  switch (event.kind) {
    case UsageEventKind::Press: ++counters.presses; return true;
    case UsageEventKind::ActionRun: bump(counters.actions_run, event.subject); return true;
    case UsageEventKind::EventFired: ++counters.events_fired; return true;
    case UsageEventKind::ClientConnected: bump(counters.clients_connected, event.subject); return true;
    default: return false;
  }
}

// Has to list the same kinds that count accepts and describe passes on to it; a new counting kind
// must be added in all three.
bool UsageTaxonomy::only_counts(UsageEventKind kind) {
  switch (kind) {
    case UsageEventKind::Press:
    case UsageEventKind::ActionRun:
    case UsageEventKind::EventFired:
    case UsageEventKind::ClientConnected:
      return true;
    default:
      return false;
  }
}

UsageEventRecord UsageTaxonomy::heartbeat(const domain::UsageCountersRecord& counters, const DeckInventory& deck,
                                          const UsageInventory& inventory) {
  std::map<std::string, std::uint64_t> actions_run;
  // Different ids can end up under the same key, so their counts are summed: two unknown ids with
  // 3 and 4 runs become "local": 7.
  for (const auto& [action_id, count] : counters.actions_run) bump(actions_run, shareable_id(action_id, inventory), count);
  UsageEventRecord record = named("app_heartbeat");
  // Replaces the whole properties object, so it must come before the counters are set or they
  // would be lost.
  record.properties = inventory_properties(deck);
  record.properties["presses"] = counters.presses;
  record.properties["actions_run"] = json(actions_run);
  record.properties["events_fired"] = counters.events_fired;
  record.properties["clients_connected"] = json(counters.clients_connected);
  return record;
}

UsageEventRecord UsageTaxonomy::app_started(const UsagePlatform& platform) {
  return named("app_started")
      .with_property("$set", usage_common_properties(platform))
      .with_property("$set_once", json{{"first_app_version", platform.app_version}});
}

UsageEventRecord UsageTaxonomy::app_updated(std::string from, std::string to) {
  return named("app_updated").with_property("from", std::move(from)).with_property("to", std::move(to));
}

UsageEventRecord UsageTaxonomy::analytics_enabled() { return named("analytics_enabled"); }

UsageEventRecord UsageTaxonomy::analytics_disabled() { return named("analytics_disabled"); }

UsageEventRecord UsageTaxonomy::ui_click(std::string target, std::string page) {
  return named("ui_click").with_property("target", std::move(target)).with_property("page", std::move(page));
}

}  // namespace korvel::usage
