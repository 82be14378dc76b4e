/*
 * Turns the settings, selection, analytics and development-link records into JSON and back. Each
 * to_json builds an object member by member and passes it through in_name_order last. Each record
 * reader calls read_stored, which hands the JSON to the reader driven by the RecordTraits tables;
 * all but the settings then map a Stored form to the domain's type. The tables sit between the
 * Stored types they describe and the functions that use them, which is why the namespaces close
 * and reopen.
 */
#include "desktop/settings.hpp"

#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "support/json/nlohmann.hpp"
#include "support/json/readers.hpp"

namespace korvel::desktop {

namespace {

namespace sj = support::json;

// connection_policy_text indexes this by the enumerator's number, so the order has to follow the
// enum's values.
constexpr std::array<std::string_view, 3> policy_names{"allowAll", "askFirst", "blockAll"};

// The selection as stored: signed ids, each none when absent or null.
struct StoredSelection {
  std::optional<std::int32_t> client_id;
  std::optional<std::int32_t> profile_id;
  std::optional<std::int32_t> board_id;
};

// An iconset link as read; it is kept in its written form.
struct StoredIconsetLink {
  std::string package_id;
  std::string source_path;
};

// Counters as read: the maps in the form the readers take.
struct StoredCounters {
  // read_analytics_record copies both maps, entry by entry, into the domain's own containers.
  std::uint64_t presses = 0;
  std::map<std::string, std::uint64_t, std::less<>> actions_run;
  std::uint64_t events_fired = 0;
  std::map<std::string, std::uint64_t, std::less<>> clients_connected;
};

// The three optionals keep "never set" apart from an empty string: the first is written as null,
// the second as "".
struct StoredAnalytics {
  std::optional<std::string> analytics_id;
  bool notice_shown = false;
  bool disabled_undelivered = false;
  std::optional<std::string> last_version;
  std::optional<std::string> last_heartbeat;
  StoredCounters counters;
};

// Plugin links are read straight into the domain's type, which has its own table below; iconset
// links pass through StoredIconsetLink so that both members are checked before they become
// free-form JSON again.
struct StoredLinks {
  std::vector<domain::PluginDevelopmentLinkRecord> plugins;
  std::vector<StoredIconsetLink> iconsets;
};

}  // namespace
}  // namespace korvel::desktop

// The stored records: every member but those of a link has a default, in the object form and in an
// array that ends early alike.
namespace korvel::support::json {

namespace kd = korvel::desktop;

// These specialisations have to come before the first use of read_stored with their type: C++ does
// not allow one to follow an implicit instantiation.
template <>
struct EnumTraits<korvel::domain::ConnectionPolicyRecord> {
  // Sharing the array with connection_policy_text keeps the names read the same as the names
  // written.
  static constexpr auto names = kd::policy_names;
};
template <>
struct RecordTraits<kd::ServerSettingsRecord> {
  using R = kd::ServerSettingsRecord;
  static constexpr std::string_view name = "ServerSettingsRecord";
  static constexpr auto fields() {
    // The order of the fields is the order of the array form: [9000] gives port 9000 and leaves
    // the policy at askFirst. Moving a field changes what a stored array means.
    return std::make_tuple(defaulted("port", &R::port), defaulted("connectionPolicy", &R::connection_policy));
  }
};
template <>
struct RecordTraits<kd::TraySettingsRecord> {
  using R = kd::TraySettingsRecord;
  static constexpr std::string_view name = "TraySettingsRecord";
  static constexpr auto fields() { return std::make_tuple(defaulted("enabled", &R::enabled)); }
};
template <>
struct RecordTraits<kd::AnalyticsSettingsRecord> {
  using R = kd::AnalyticsSettingsRecord;
  static constexpr std::string_view name = "AnalyticsSettingsRecord";
  static constexpr auto fields() { return std::make_tuple(defaulted("enabled", &R::enabled)); }
};
template <>
struct RecordTraits<kd::SettingsRecord> {
  using R = kd::SettingsRecord;
  static constexpr std::string_view name = "SettingsRecord";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("server", &R::server), defaulted("tray", &R::tray),
                           defaulted("analytics", &R::analytics));
  }
};
template <>
struct RecordTraits<kd::StoredSelection> {
  using R = kd::StoredSelection;
  static constexpr std::string_view name = "SelectionRecord";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("clientId", &R::client_id), defaulted("profileId", &R::profile_id),
                           defaulted("boardId", &R::board_id));
  }
};
template <>
struct RecordTraits<kd::StoredCounters> {
  using R = kd::StoredCounters;
  static constexpr std::string_view name = "UsageCountersRecord";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("presses", &R::presses), defaulted("actionsRun", &R::actions_run),
                           defaulted("eventsFired", &R::events_fired),
                           defaulted("clientsConnected", &R::clients_connected));
  }
};
template <>
struct RecordTraits<kd::StoredAnalytics> {
  using R = kd::StoredAnalytics;
  static constexpr std::string_view name = "AnalyticsRecord";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("analyticsId", &R::analytics_id), defaulted("noticeShown", &R::notice_shown),
                           defaulted("disabledUndelivered", &R::disabled_undelivered),
                           defaulted("lastVersion", &R::last_version),
                           defaulted("lastHeartbeat", &R::last_heartbeat), defaulted("counters", &R::counters));
  }
};
template <>
struct RecordTraits<korvel::domain::PluginDevelopmentLinkRecord> {
  using R = korvel::domain::PluginDevelopmentLinkRecord;
  static constexpr std::string_view name = "PluginDevelopmentLinkRecord";
  static constexpr auto fields() {
    return std::make_tuple(field("packageId", &R::package_id), field("sourcePath", &R::source_path),
                           field("builtPath", &R::built_path));
  }
};
template <>
struct RecordTraits<kd::StoredIconsetLink> {
  using R = kd::StoredIconsetLink;
  static constexpr std::string_view name = "IconsetDevelopmentLinkRecord";
  static constexpr auto fields() {
    return std::make_tuple(field("packageId", &R::package_id), field("sourcePath", &R::source_path));
  }
};
template <>
struct RecordTraits<kd::StoredLinks> {
  using R = kd::StoredLinks;
  static constexpr std::string_view name = "DevelopmentLinksRecord";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("plugins", &R::plugins), defaulted("iconsets", &R::iconsets));
  }
};

}  // namespace korvel::support::json

namespace korvel::desktop {

namespace {

// Converts the store's JSON to the form the readers take and reads it as Record. A failure is cut
// down to its message text, the error type of ReadResult.
template <class Record>
ReadResult<Record> read_stored(const StoreJson& json) {
  auto read = sj::read_canonical<Record>(sj::from_nlohmann(json));
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

// The selection port keeps the ids unsigned; they travel as the signed ids stored.
std::optional<std::uint32_t> kept_id(std::optional<std::int32_t> id) {
  if (!id) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

// Undoes kept_id bit for bit: a stored -1 is kept as 4294967295 and comes out here as -1 again. An
// id that is not set is written as null, so the member is still there.
StoreJson stored_id(std::optional<std::uint32_t> id) {
  return id ? StoreJson(static_cast<std::int32_t>(*id)) : StoreJson(nullptr);
}

StoreJson optional_json(const auto& value) { return value ? StoreJson(*value) : StoreJson(nullptr); }

// The store lists every object's members in ascending byte order of their names, at every depth,
// whatever order a record was built in. Readers take them in any order.
StoreJson in_name_order(StoreJson json) {
  // Elements keep their places, since position carries meaning in an array; only the objects
  // inside them are reordered.
  if (json.is_array()) {
    for (StoreJson& element : json) element = in_name_order(std::move(element));
    return json;
  }
  // Numbers, strings, booleans and null have no members, so the recursion ends here.
  if (!json.is_object()) return json;
  // A std::map of strings compares them as unsigned bytes, which gives the byte order wanted: "Z"
  // comes before "a".
  std::map<std::string, StoreJson> sorted;
  for (auto& [name, value] : json.items()) sorted.emplace(name, in_name_order(std::move(value)));
  StoreJson out = StoreJson::object();
  // StoreJson keeps members in the order of insertion, so inserting from the sorted map is what
  // fixes the order. With a plain copy, server would stay before analytics.
  for (auto& [name, value] : sorted) out[name] = std::move(value);
  return out;
}

}  // namespace

// The policy has to be one of the named enumerators, because the index is not checked. The view
// returned points at a string literal and stays valid for the whole run.
std::string_view connection_policy_text(domain::ConnectionPolicyRecord policy) {
  return policy_names[static_cast<std::size_t>(policy)];
}

// A default record comes out as analytics, server, tray, and within server connectionPolicy
// "askFirst" comes before port 8723, although port is set first here.
StoreJson to_json(const SettingsRecord& record) {
  StoreJson out = StoreJson::object();
  out["server"] = StoreJson::object();
  out["server"]["port"] = record.server.port;
  out["server"]["connectionPolicy"] = connection_policy_text(record.server.connection_policy);
  // A braced list of one name and value pair becomes an object with one member, not an array.
  out["tray"] = {{"enabled", record.tray.enabled}};
  out["analytics"] = {{"enabled", record.analytics.enabled}};
  return in_name_order(std::move(out));
}

StoreJson to_json(const domain::Selection& record) {
  StoreJson out = StoreJson::object();
  out["clientId"] = stored_id(record.client_id);
  out["profileId"] = stored_id(record.profile_id);
  out["boardId"] = stored_id(record.board_id);
  return in_name_order(std::move(out));
}

// Unset texts are written as null instead of being left out.
StoreJson to_json(const domain::AnalyticsRecord& record) {
  StoreJson out = StoreJson::object();
  out["analyticsId"] = optional_json(record.analytics_id);
  out["noticeShown"] = record.notice_shown;
  out["disabledUndelivered"] = record.disabled_undelivered;
  out["lastVersion"] = optional_json(record.last_version);
  out["lastHeartbeat"] = optional_json(record.last_heartbeat);
  StoreJson counters = StoreJson::object();
  counters["presses"] = record.counters.presses;
  // Made before the loop so that a map without entries is still written, as an empty object; the
  // loop alone would leave the member out.
  counters["actionsRun"] = StoreJson::object();
  for (const auto& [name, count] : record.counters.actions_run) counters["actionsRun"][name] = count;
  counters["eventsFired"] = record.counters.events_fired;
  counters["clientsConnected"] = StoreJson::object();
  for (const auto& [name, count] : record.counters.clients_connected) counters["clientsConnected"][name] = count;
  out["counters"] = std::move(counters);
  return in_name_order(std::move(out));
}

StoreJson to_json(const domain::DevelopmentLinksRecord& record) {
  StoreJson out = StoreJson::object();
  // Set up front for the same reason: no links gives an empty array, not a missing member.
  out["plugins"] = StoreJson::array();
  for (const auto& link : record.plugins) {
    StoreJson one = StoreJson::object();
    one["packageId"] = link.package_id;
    one["sourcePath"] = link.source_path;
    one["builtPath"] = link.built_path;
    out["plugins"].push_back(std::move(one));
  }
  out["iconsets"] = StoreJson::array();
  // The link's JSON goes out whole, without picking members; in_name_order still sorts what is
  // inside it.
  for (const auto& link : record.iconsets) out["iconsets"].push_back(link.value);
  return in_name_order(std::move(out));
}

// Needs no mapping step, since SettingsRecord has a table of its own and is the type callers use.
ReadResult<SettingsRecord> read_settings_record(const StoreJson& json) {
  return read_stored<SettingsRecord>(json);
}

// The ids are read signed and only then turned unsigned, so a negative stored id is accepted and
// survives the next write.
ReadResult<domain::Selection> read_selection_record(const StoreJson& json) {
  auto stored = read_stored<StoredSelection>(json);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return domain::Selection{kept_id(stored->client_id), kept_id(stored->profile_id), kept_id(stored->board_id)};
}

ReadResult<domain::AnalyticsRecord> read_analytics_record(const StoreJson& json) {
  auto stored = read_stored<StoredAnalytics>(json);
  if (!stored) return std::unexpected(std::move(stored.error()));
  StoredCounters& counters = stored->counters;
  // The values are given by position. The two flags stand side by side with the same type, as do
  // the two texts after them, so swapping a pair would still compile and silently exchange their
  // meaning.
  return domain::AnalyticsRecord{
      std::move(stored->analytics_id),
      stored->notice_shown,
      stored->disabled_undelivered,
      std::move(stored->last_version),
      std::move(stored->last_heartbeat),
      domain::UsageCountersRecord{counters.presses,
                                  {counters.actions_run.begin(), counters.actions_run.end()},
                                  counters.events_fired,
                                  {counters.clients_connected.begin(), counters.clients_connected.end()}}};
}

// A failed read returns before any link is taken over, so the caller gets the whole record or only
// the error text.
ReadResult<domain::DevelopmentLinksRecord> read_development_links_record(const StoreJson& json) {
  auto stored = read_stored<StoredLinks>(json);
  if (!stored) return std::unexpected(std::move(stored.error()));
  domain::DevelopmentLinksRecord record{std::move(stored->plugins), {}};
  for (StoredIconsetLink& link : stored->iconsets) {
    // Kept in its written form, so that rewriting the plugin links leaves it exactly as it was.
    domain::JsonValue kept = domain::JsonValue::object();
    // The strings are moved out of the stored link, which is not used again after this pass of the
    // loop.
    kept["packageId"] = std::move(link.package_id);
    kept["sourcePath"] = std::move(link.source_path);
    record.iconsets.push_back(domain::IconsetDevelopmentLinkRecord{std::move(kept)});
  }
  return record;
}

// The version is a bare number and not a record, so it skips read_stored and its tables.
ReadResult<std::uint32_t> read_schema_version(const StoreJson& json) {
  auto version = sj::from_nlohmann(json).as_u32();
  if (!version) return std::unexpected(std::move(version.error().message));
  return *version;
}

}  // namespace korvel::desktop
