#include "desktop/settings.hpp"

#include <array>
#include <span>

#include "support/json/messages.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/value.hpp"

namespace korvel::desktop {

namespace {

namespace sj = support::json;
using sj::Value;

constexpr std::array<std::string_view, 3> policy_names{"allowAll", "askFirst", "blockAll"};

// The members of a record as found: by name in an object (unknown names skipped, a later duplicate
// wins), by position in an array of exactly the record's length. Absent members are null pointers.
ReadResult<std::vector<const Value*>> members(const Value& value, std::string_view record,
                                              std::span<const std::string_view> fields) {
  const std::string expected = "struct " + std::string(record);
  std::vector<const Value*> found(fields.size(), nullptr);
  if (value.is_object()) {
    for (const sj::Member& member : value.object()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (member.key == fields[i]) found[i] = &member.value;
      }
    }
    return found;
  }
  if (value.is_array()) {
    const auto& items = value.array();
    if (items.size() != fields.size()) {
      return std::unexpected(sj::invalid_length(items.size(), expected + " with " + sj::element_count(fields.size())));
    }
    for (std::size_t i = 0; i < items.size(); ++i) found[i] = &items[i];
    return found;
  }
  return std::unexpected(sj::invalid_type(value, expected));
}

template <class T>
ReadResult<T> unwrap(std::expected<T, sj::ParseError> read) {
  if (!read) return std::unexpected(read.error().message);
  return *read;
}

ReadResult<const Value*> required(const Value* value, std::string_view name) {
  if (value == nullptr) return std::unexpected(sj::missing_field(name));
  return value;
}

ReadResult<bool> read_bool(const Value* value, std::string_view name) {
  auto present = required(value, name);
  if (!present) return std::unexpected(present.error());
  return unwrap((*present)->as_bool());
}

ReadResult<std::uint16_t> read_u16(const Value* value, std::string_view name) {
  auto present = required(value, name);
  if (!present) return std::unexpected(present.error());
  const Value& v = **present;
  if (v.kind() == Value::Kind::unsigned_integer && v.unsigned_integer() <= 0xFFFF) {
    return static_cast<std::uint16_t>(v.unsigned_integer());
  }
  if (v.is_integer()) return std::unexpected(sj::invalid_value(v, "u16"));
  return std::unexpected(sj::invalid_type(v, "u16"));
}

ReadResult<std::optional<std::uint32_t>> read_optional_u32(const Value* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::uint32_t>{};
  auto read = unwrap(value->as_u32());
  if (!read) return std::unexpected(read.error());
  return std::optional<std::uint32_t>(*read);
}

ReadResult<std::optional<std::string>> read_optional_string(const Value* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  auto read = unwrap(value->as_string());
  if (!read) return std::unexpected(read.error());
  return std::optional<std::string>(std::string(*read));
}

ReadResult<std::string> read_string(const Value* value, std::string_view name) {
  auto present = required(value, name);
  if (!present) return std::unexpected(present.error());
  auto read = unwrap((*present)->as_string());
  if (!read) return std::unexpected(read.error());
  return std::string(*read);
}

ReadResult<domain::ConnectionPolicyRecord> read_policy(const Value* value, std::string_view name) {
  auto text = read_string(value, name);
  if (!text) return std::unexpected(text.error());
  for (std::size_t i = 0; i < policy_names.size(); ++i) {
    if (*text == policy_names[i]) return static_cast<domain::ConnectionPolicyRecord>(i);
  }
  return std::unexpected(sj::unknown_variant(*text, policy_names));
}

ReadResult<std::uint64_t> read_count(const Value* value) {
  if (value == nullptr) return std::uint64_t{0};
  if (value->kind() == Value::Kind::unsigned_integer) return value->unsigned_integer();
  return std::unexpected(sj::invalid_type(*value, "u64"));
}

ReadResult<std::map<std::string, std::uint64_t>> read_counts(const Value* value) {
  std::map<std::string, std::uint64_t> out;
  if (value == nullptr) return out;
  auto object = unwrap(value->as_object());
  if (!object) return std::unexpected(object.error());
  for (const sj::Member& member : *object) {
    auto count = read_count(&member.value);
    if (!count) return std::unexpected(count.error());
    out[member.key] = *count;
  }
  return out;
}

#define KORVEL_TRY(name, expression)               \
  auto name = (expression);                        \
  if (!name) return std::unexpected(name.error())

ReadResult<ServerSettingsRecord> read_server(const Value* value) {
  KORVEL_TRY(present, required(value, "server"));
  static constexpr std::array<std::string_view, 2> fields{"port", "connectionPolicy"};
  KORVEL_TRY(found, members(**present, "ServerSettingsRecord", fields));
  KORVEL_TRY(port, read_u16((*found)[0], fields[0]));
  KORVEL_TRY(policy, read_policy((*found)[1], fields[1]));
  return ServerSettingsRecord{*port, *policy};
}

ReadResult<bool> read_enabled(const Value* value, std::string_view field, std::string_view record) {
  KORVEL_TRY(present, required(value, field));
  static constexpr std::array<std::string_view, 1> fields{"enabled"};
  KORVEL_TRY(found, members(**present, record, fields));
  return read_bool((*found)[0], fields[0]);
}

template <class Record>
ReadResult<std::vector<Record>> read_list(const Value* value, std::string_view name,
                                          ReadResult<Record> (*read_one)(const Value&)) {
  KORVEL_TRY(present, required(value, name));
  KORVEL_TRY(items, unwrap((*present)->as_array()));
  std::vector<Record> out;
  for (const Value& item : *items) {
    KORVEL_TRY(one, read_one(item));
    out.push_back(std::move(*one));
  }
  return out;
}

ReadResult<domain::PluginDevelopmentLinkRecord> read_plugin_link(const Value& value) {
  static constexpr std::array<std::string_view, 3> fields{"packageId", "sourcePath", "builtPath"};
  KORVEL_TRY(found, members(value, "PluginDevelopmentLinkRecord", fields));
  KORVEL_TRY(id, read_string((*found)[0], fields[0]));
  KORVEL_TRY(source, read_string((*found)[1], fields[1]));
  KORVEL_TRY(built, read_string((*found)[2], fields[2]));
  return domain::PluginDevelopmentLinkRecord{std::move(*id), std::move(*source), std::move(*built)};
}

ReadResult<domain::IconsetDevelopmentLinkRecord> read_iconset_link(const Value& value) {
  static constexpr std::array<std::string_view, 2> fields{"packageId", "sourcePath"};
  KORVEL_TRY(found, members(value, "IconsetDevelopmentLinkRecord", fields));
  KORVEL_TRY(id, read_string((*found)[0], fields[0]));
  KORVEL_TRY(source, read_string((*found)[1], fields[1]));
  // Kept in its written form, so that rewriting the plugin links leaves it exactly as it was.
  domain::JsonValue kept = domain::JsonValue::object();
  kept["packageId"] = *id;
  kept["sourcePath"] = *source;
  return domain::IconsetDevelopmentLinkRecord{std::move(kept)};
}

StoreJson optional_json(const auto& value) { return value ? StoreJson(*value) : StoreJson(nullptr); }

}  // namespace

std::string_view connection_policy_text(domain::ConnectionPolicyRecord policy) {
  return policy_names[static_cast<std::size_t>(policy)];
}

StoreJson to_json(const SettingsRecord& record) {
  StoreJson out = StoreJson::object();
  out["server"] = StoreJson::object();
  out["server"]["port"] = record.server.port;
  out["server"]["connectionPolicy"] = connection_policy_text(record.server.connection_policy);
  out["tray"] = {{"enabled", record.tray.enabled}};
  out["analytics"] = {{"enabled", record.analytics.enabled}};
  return out;
}

StoreJson to_json(const domain::Selection& record) {
  StoreJson out = StoreJson::object();
  out["clientId"] = optional_json(record.client_id);
  out["profileId"] = optional_json(record.profile_id);
  out["boardId"] = optional_json(record.board_id);
  return out;
}

StoreJson to_json(const domain::AnalyticsRecord& record) {
  StoreJson out = StoreJson::object();
  out["analyticsId"] = optional_json(record.analytics_id);
  out["noticeShown"] = record.notice_shown;
  out["disabledUndelivered"] = record.disabled_undelivered;
  out["lastVersion"] = optional_json(record.last_version);
  out["lastHeartbeat"] = optional_json(record.last_heartbeat);
  StoreJson counters = StoreJson::object();
  counters["presses"] = record.counters.presses;
  counters["actionsRun"] = StoreJson::object();
  for (const auto& [name, count] : record.counters.actions_run) counters["actionsRun"][name] = count;
  counters["eventsFired"] = record.counters.events_fired;
  counters["clientsConnected"] = StoreJson::object();
  for (const auto& [name, count] : record.counters.clients_connected) counters["clientsConnected"][name] = count;
  out["counters"] = std::move(counters);
  return out;
}

StoreJson to_json(const domain::DevelopmentLinksRecord& record) {
  StoreJson out = StoreJson::object();
  out["plugins"] = StoreJson::array();
  for (const auto& link : record.plugins) {
    StoreJson one = StoreJson::object();
    one["packageId"] = link.package_id;
    one["sourcePath"] = link.source_path;
    one["builtPath"] = link.built_path;
    out["plugins"].push_back(std::move(one));
  }
  out["iconsets"] = StoreJson::array();
  for (const auto& link : record.iconsets) out["iconsets"].push_back(link.value);
  return out;
}

ReadResult<SettingsRecord> read_settings_record(const StoreJson& json) {
  const Value value = sj::from_nlohmann(json);
  static constexpr std::array<std::string_view, 3> fields{"server", "tray", "analytics"};
  KORVEL_TRY(found, members(value, "SettingsRecord", fields));
  KORVEL_TRY(server, read_server((*found)[0]));
  KORVEL_TRY(tray, read_enabled((*found)[1], fields[1], "TraySettingsRecord"));
  KORVEL_TRY(analytics, read_enabled((*found)[2], fields[2], "AnalyticsSettingsRecord"));
  return SettingsRecord{*server, {*tray}, {*analytics}};
}

ReadResult<domain::Selection> read_selection_record(const StoreJson& json) {
  const Value value = sj::from_nlohmann(json);
  static constexpr std::array<std::string_view, 3> fields{"clientId", "profileId", "boardId"};
  KORVEL_TRY(found, members(value, "SelectionRecord", fields));
  KORVEL_TRY(client, read_optional_u32((*found)[0]));
  KORVEL_TRY(profile, read_optional_u32((*found)[1]));
  KORVEL_TRY(board, read_optional_u32((*found)[2]));
  return domain::Selection{*client, *profile, *board};
}

ReadResult<domain::AnalyticsRecord> read_analytics_record(const StoreJson& json) {
  const Value value = sj::from_nlohmann(json);
  static constexpr std::array<std::string_view, 6> fields{"analyticsId", "noticeShown",   "disabledUndelivered",
                                                          "lastVersion", "lastHeartbeat", "counters"};
  KORVEL_TRY(found, members(value, "AnalyticsRecord", fields));
  domain::AnalyticsRecord record;
  KORVEL_TRY(id, read_optional_string((*found)[0]));
  record.analytics_id = *id;
  if ((*found)[1] != nullptr) {
    KORVEL_TRY(shown, read_bool((*found)[1], fields[1]));
    record.notice_shown = *shown;
  }
  if ((*found)[2] != nullptr) {
    KORVEL_TRY(owed, read_bool((*found)[2], fields[2]));
    record.disabled_undelivered = *owed;
  }
  KORVEL_TRY(version, read_optional_string((*found)[3]));
  record.last_version = *version;
  KORVEL_TRY(heartbeat, read_optional_string((*found)[4]));
  record.last_heartbeat = *heartbeat;
  if (const Value* counters = (*found)[5]; counters != nullptr) {
    static constexpr std::array<std::string_view, 4> names{"presses", "actionsRun", "eventsFired", "clientsConnected"};
    KORVEL_TRY(parts, members(*counters, "UsageCountersRecord", names));
    KORVEL_TRY(presses, read_count((*parts)[0]));
    KORVEL_TRY(actions, read_counts((*parts)[1]));
    KORVEL_TRY(events, read_count((*parts)[2]));
    KORVEL_TRY(clients, read_counts((*parts)[3]));
    record.counters = domain::UsageCountersRecord{*presses, std::move(*actions), *events, std::move(*clients)};
  }
  return record;
}

ReadResult<domain::DevelopmentLinksRecord> read_development_links_record(const StoreJson& json) {
  const Value value = sj::from_nlohmann(json);
  static constexpr std::array<std::string_view, 2> fields{"plugins", "iconsets"};
  KORVEL_TRY(found, members(value, "DevelopmentLinksRecord", fields));
  KORVEL_TRY(plugins, read_list<domain::PluginDevelopmentLinkRecord>((*found)[0], fields[0], read_plugin_link));
  KORVEL_TRY(iconsets, read_list<domain::IconsetDevelopmentLinkRecord>((*found)[1], fields[1], read_iconset_link));
  return domain::DevelopmentLinksRecord{std::move(*plugins), std::move(*iconsets)};
}

ReadResult<std::uint32_t> read_schema_version(const StoreJson& json) {
  return unwrap(sj::from_nlohmann(json).as_u32());
}

#undef KORVEL_TRY

}  // namespace korvel::desktop
