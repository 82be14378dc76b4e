#pragma once
// The declarations of a plugin as its manifest file writes them, kept as read: the values a source
// or event offers, the parameters the user fills in, and the front-end's operand descriptions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/json_value.hpp"

namespace korvel::domain {

// One value an action hands back to its action list.
struct RawProduce {
  std::string key{};
  std::string name{};
  // "string", "number" or "boolean".
  std::string type{};

  friend bool operator==(const RawProduce&, const RawProduce&) = default;
};

struct RawSourceParam {
  std::string key{};
  std::string name{};
  // The editor the front-end uses, kept as written.
  std::string editor{};
  // An options source of the plugin that supplies the choices.
  std::optional<std::string> options{};

  friend bool operator==(const RawSourceParam&, const RawSourceParam&) = default;
};

struct RawSource {
  std::string key{};
  std::string name{};
  std::string type{};
  std::vector<RawSourceParam> params{};
  std::optional<JsonValue> operand{};
  // Exactly "query": the host asks the plugin for the value; otherwise the plugin publishes it.
  std::optional<std::string> resolve{};
  // Exactly "item": the source belongs to an item.
  std::optional<std::string> context{};

  friend bool operator==(const RawSource&, const RawSource&) = default;
};

struct RawEventField {
  std::string key{};
  std::string name{};
  std::string type{};
  std::optional<JsonValue> operand{};

  friend bool operator==(const RawEventField&, const RawEventField&) = default;
};

struct RawEvent {
  std::string type{};
  std::string name{};
  std::vector<RawEventField> fields{};

  friend bool operator==(const RawEvent&, const RawEvent&) = default;
};

struct RawAction {
  std::string name{};
  // The action id.
  std::string type{};
  std::optional<std::string> editor{};
  std::optional<std::string> icon{};
  std::vector<RawProduce> produces{};
  // Exactly "item": the action belongs to an item; otherwise it is standalone.
  std::optional<std::string> context{};

  friend bool operator==(const RawAction&, const RawAction&) = default;
};

// A plugin's manifest.json as read, before the catalog applies its own rules.
struct RawManifest {
  // The plugin id.
  std::string name{};
  std::string title{};
  std::string version{};
  // The entry-point script, relative to the package folder.
  std::optional<std::string> main{};
  std::string description{};
  std::vector<RawAction> actions{};
  std::vector<RawSource> sources{};
  std::vector<RawEvent> events{};
  std::optional<std::string> icon{};
  std::optional<std::string> editor{};
  // Exactly "navigation" shows the editor page in the navigation, anything else in the settings.
  std::optional<std::string> editor_placement{};
  std::optional<std::uint32_t> api_version{};

  friend bool operator==(const RawManifest&, const RawManifest&) = default;
};

}  // namespace korvel::domain
