#pragma once
// The records kept in the settings file "store.json", their JSON forms, and how each is read back.
// A record is written as an object whose members, at every depth, stand in ascending byte order of
// their names; it is read from an object whose members stand in any order (members it does not know
// are skipped) or from an array holding the member values in declaration order; a member not given
// takes its default (only the members of a development link have
// none). Anything else is refused with the reader's error text, which the store logs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/ports/connection_policy.hpp"
#include "domain/ports/selection_port.hpp"
#include "domain/ports/settings_store.hpp"
#include "domain/usage_record.hpp"

namespace korvel::desktop {

using StoreJson = nlohmann::ordered_json;
template <class T>
using ReadResult = std::expected<T, std::string>;

inline constexpr std::uint16_t default_server_port = 8723;

struct ServerSettingsRecord {
  std::uint16_t port = default_server_port;
  // A device never seen before has to be let in by the user unless the user chose otherwise.
  domain::ConnectionPolicyRecord connection_policy = domain::ConnectionPolicyRecord::AskFirst;
  friend bool operator==(const ServerSettingsRecord&, const ServerSettingsRecord&) = default;
};

struct TraySettingsRecord {
  bool enabled = false;
  friend bool operator==(const TraySettingsRecord&, const TraySettingsRecord&) = default;
};

struct AnalyticsSettingsRecord {
  bool enabled = true;
  friend bool operator==(const AnalyticsSettingsRecord&, const AnalyticsSettingsRecord&) = default;
};

struct SettingsRecord {
  ServerSettingsRecord server{};
  TraySettingsRecord tray{};
  AnalyticsSettingsRecord analytics{};
  friend bool operator==(const SettingsRecord&, const SettingsRecord&) = default;
};

// "allowAll", "askFirst", "blockAll".
std::string_view connection_policy_text(domain::ConnectionPolicyRecord policy);

StoreJson to_json(const SettingsRecord& record);
StoreJson to_json(const domain::Selection& record);
StoreJson to_json(const domain::AnalyticsRecord& record);
StoreJson to_json(const domain::DevelopmentLinksRecord& record);

ReadResult<SettingsRecord> read_settings_record(const StoreJson& json);
ReadResult<domain::Selection> read_selection_record(const StoreJson& json);
ReadResult<domain::AnalyticsRecord> read_analytics_record(const StoreJson& json);
ReadResult<domain::DevelopmentLinksRecord> read_development_links_record(const StoreJson& json);
// The schema version: a JSON integer from 0 to 4294967295, nothing else.
ReadResult<std::uint32_t> read_schema_version(const StoreJson& json);

}  // namespace korvel::desktop
