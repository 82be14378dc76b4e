#pragma once
// The declarations of a plugin as its manifest file writes them, kept as read: the values a source
// or event offers, the parameters the user fills in, and the front-end's operand descriptions.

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

}  // namespace korvel::domain
