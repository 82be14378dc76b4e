/*
 * Builds the plugin list in two stages: catalog entries are joined with their status and
 * connections into DTOs, and each DTO is then turned into JSON on request. The joining consumes
 * the entries it is given, moving their texts and lists instead of copying them. The JSON stage
 * only reads the DTO, so it can be repeated with the same result.
 */
#include "application/services/plugin_list.hpp"

#include <utility>

namespace korvel::application::services {

using domain::JsonValue;

namespace {

// An absent text is written as null, so its key is still there for the reader; an empty text stays
// an empty string.
JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

// An absent operand and an operand that is itself JSON null both come out as null.
JsonValue operand_of(const std::optional<JsonValue>& operand) { return operand ? *operand : JsonValue(nullptr); }

}  // namespace

// Takes all three parts by value and moves from them, so a caller that is done with its entry
// should pass it with std::move to avoid copying the nested lists.
PluginDto PluginDto::from_catalog_plugin(domain::CatalogPlugin entry, domain::PluginStatusRecord report,
                                         std::vector<domain::ConnectionEntry> connections) {
  PluginDto out;
  out.name = std::move(entry.name);
  out.title = std::move(entry.title);
  out.version = std::move(entry.version);
  out.description = std::move(entry.description);
  out.actions = std::move(entry.actions);
  out.sources = std::move(entry.sources);
  out.events = std::move(entry.events);
  out.icon = std::move(entry.icon);
  out.editor = std::move(entry.editor);
  out.navigation = entry.navigation;
  out.origin = entry.origin;
  out.status = report.status;
  out.connections = std::move(connections);
  out.error_message = std::move(report.error_message);
  out.error_code = std::move(report.error_code);
  return out;
}

JsonValue PluginDto::to_json() const {
  JsonValue out = JsonValue::object();
  out["name"] = name;
  out["title"] = title;
  out["version"] = version;
  out["description"] = description;
  // The reference points into `out` and is used only until the next key is added there, since a
  // growing object may move its members. The lists for sources, events and connections below keep
  // to the same order.
  JsonValue& action_list = out["actions"] = JsonValue::array();
  for (const auto& action : actions) {
    JsonValue produces = JsonValue::array();
    for (const auto& produced : action.produces) {
      produces.push_back(JsonValue{{"key", produced.key}, {"name", produced.name}, {"type", produced.type}});
    }
    // The flag becomes a word: an action with standalone set and no editor gives "context":
    // "standalone" and "editor": null, any other action gives "context": "item".
    action_list.push_back(JsonValue{{"name", action.name},
                                    {"type", action.type},
                                    {"editor", optional_text(action.editor)},
                                    {"icon", optional_text(action.icon)},
                                    {"produces", std::move(produces)},
                                    {"context", action.standalone ? "standalone" : "item"}});
  }
  JsonValue& source_list = out["sources"] = JsonValue::array();
  for (const auto& source : sources) {
    JsonValue params = JsonValue::array();
    for (const auto& param : source.params) {
      params.push_back(JsonValue{{"key", param.key},
                                 {"name", param.name},
                                 {"editor", param.editor},
                                 {"options", optional_text(param.options)}});
    }
    source_list.push_back(JsonValue{{"key", source.key},
                                    {"name", source.name},
                                    {"type", source.type},
                                    {"params", std::move(params)},
                                    {"operand", operand_of(source.operand)}});
  }
  JsonValue& event_list = out["events"] = JsonValue::array();
  for (const auto& event : events) {
    JsonValue fields = JsonValue::array();
    for (const auto& field : event.fields) {
      fields.push_back(JsonValue{
          {"key", field.key}, {"name", field.name}, {"type", field.type}, {"operand", operand_of(field.operand)}});
    }
    event_list.push_back(JsonValue{{"type", event.type}, {"name", event.name}, {"fields", std::move(fields)}});
  }
  out["icon"] = optional_text(icon);
  out["editor"] = optional_text(editor);
  // The placement is written even when the plugin has no editor; `editor` is null then and the
  // placement follows the flag alone.
  out["editorPlacement"] = navigation ? "navigation" : "settings";
  out["origin"] = std::string(domain::as_str(origin));
  out["status"] = std::string(domain::as_str(status));
  JsonValue& connection_list = out["connections"] = JsonValue::array();
  for (const auto& connection : connections) {
    connection_list.push_back(JsonValue{{"id", connection.id}, {"title", connection.title}, {"connected", connection.connected}});
  }
  // Unlike icon and editor, an absent error leaves its key out instead of writing null.
  if (error_message) out["errorMessage"] = *error_message;
  if (error_code) out["errorCode"] = *error_code;
  return out;
}

std::vector<PluginDto> build_plugin_list(std::vector<domain::CatalogPlugin> entries, const PluginStatusLookup& status,
                                         const domain::PluginConnectionsPort& connections) {
  std::vector<PluginDto> out;
  out.reserve(entries.size());
  for (auto& entry : entries) {
    // Both lookups use entry.name, so they have to come before the entry is moved into the DTO at
    // the end of the loop body.
    domain::PluginStatusRecord report = status(entry.name);
    std::vector<domain::ConnectionEntry> listed;
    // For any other status the list stays empty. With one running plugin that reported two
    // connections and one that is not running, the DTOs hold two and zero connections, and the
    // second is written as an empty array.
    if (report.status == domain::PluginStatus::Running) listed = connections.get(entry.name);
    out.push_back(PluginDto::from_catalog_plugin(std::move(entry), std::move(report), std::move(listed)));
  }
  return out;
}

}  // namespace korvel::application::services
