#pragma once
// How the plugin list describes a plugin's value sources and events to the desktop front-end. The
// description carries what the front-end shows and edits; how a source is answered (asked for or
// published, with or without an item) stays with the host.

#include <optional>
#include <string>
#include <vector>

#include "domain/json_value.hpp"
#include "domain/manifest.hpp"

namespace korvel::application::action_service::records {

struct SourceParamDto {
  std::string key{};
  std::string name{};
  std::string editor{};
  std::optional<std::string> options{};

  static SourceParamDto from_param(domain::RawSourceParam param);
  friend bool operator==(const SourceParamDto&, const SourceParamDto&) = default;
};

struct PluginSourceDto {
  std::string key{};
  std::string name{};
  std::string type{};
  std::vector<SourceParamDto> params{};
  std::optional<domain::JsonValue> operand{};

  static PluginSourceDto from_source(domain::RawSource source);
  friend bool operator==(const PluginSourceDto&, const PluginSourceDto&) = default;
};

struct EventFieldDto {
  std::string key{};
  std::string name{};
  std::string type{};
  std::optional<domain::JsonValue> operand{};

  static EventFieldDto from_field(domain::RawEventField field);
  friend bool operator==(const EventFieldDto&, const EventFieldDto&) = default;
};

struct PluginEventDto {
  std::string type{};
  std::string name{};
  std::vector<EventFieldDto> fields{};

  static PluginEventDto from_event(domain::RawEvent event);
  friend bool operator==(const PluginEventDto&, const PluginEventDto&) = default;
};

}  // namespace korvel::application::action_service::records
