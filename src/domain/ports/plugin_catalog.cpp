/*
 * Answers questions about a catalog's plugins by searching one list per call. The list comes from
 * `snapshot`, whose default wraps a fresh copy from `plugins`, so a catalog that overrides it with
 * a shared list spares these searches the copying. The yes-or-no lookups go through `any_entry`,
 * where an unreadable list means false; `source_requires_item` does its own search because its
 * fallback is true. Nothing is kept between calls, so two questions in a row may see different
 * lists.
 */
#include "domain/ports/plugin_catalog.hpp"

#include <algorithm>

namespace korvel::domain {

namespace {

// Whether some entry with the id satisfies `test`.
template <class Test>
bool any_entry(const PluginCatalog& catalog, std::string_view plugin_id, Test test) {
  // Holding the shared pointer keeps this list alive for the whole search, even if a refresh swaps
  // in another meanwhile. A null pointer counts as unreadable, like an error.
  auto listed = catalog.snapshot();
  if (!listed || !*listed) return false;
  return std::ranges::any_of(**listed, [&](const CatalogPlugin& entry) { return entry.name == plugin_id && test(entry); });
}

// An operand {"options": "rooms"} matches the key "rooms"; an absent or non-object operand, or a
// non-string member, matches nothing. The type checks must stay ahead of `get_ref`, which needs a
// string.
bool names_options(const std::optional<JsonValue>& operand, std::string_view key) {
  if (!operand || !operand->is_object()) return false;
  const auto found = operand->find("options");
  return found != operand->end() && found->is_string() && found->get_ref<const std::string&>() == key;
}

}  // namespace

Result<std::shared_ptr<const std::vector<CatalogPlugin>>> PluginCatalog::snapshot() const {
  auto listed = plugins();
  if (!listed) return std::unexpected(std::move(listed.error()));
  return std::make_shared<const std::vector<CatalogPlugin>>(std::move(*listed));
}

bool PluginCatalog::has_plugin(std::string_view plugin_id) const {
  return any_entry(*this, plugin_id, [](const CatalogPlugin&) { return true; });
}

bool PluginCatalog::has_action(std::string_view plugin_id, std::string_view action_id) const {
  return any_entry(*this, plugin_id, [&](const CatalogPlugin& entry) {
    return std::ranges::any_of(entry.actions, [&](const CatalogAction& action) { return action.type == action_id; });
  });
}

bool PluginCatalog::has_push_source(std::string_view plugin_id, std::string_view source_key) const {
  return any_entry(*this, plugin_id, [&](const CatalogPlugin& entry) {
    return std::ranges::any_of(entry.sources,
                               [&](const CatalogSource& source) { return source.key == source_key && !source.query; });
  });
}

bool PluginCatalog::has_query_source(std::string_view plugin_id, std::string_view source_key) const {
  return any_entry(*this, plugin_id, [&](const CatalogPlugin& entry) {
    return std::ranges::any_of(entry.sources,
                               [&](const CatalogSource& source) { return source.key == source_key && source.query; });
  });
}

bool PluginCatalog::source_requires_item(std::string_view plugin_id, std::string_view source_key) const {
  auto listed = snapshot();
  if (!listed || !*listed) return true;
  const auto entry = std::ranges::find(**listed, plugin_id, &CatalogPlugin::name);
  if (entry == (*listed)->end()) return true;
  const auto source = std::ranges::find(entry->sources, source_key, &CatalogSource::key);
  // Only the first entry with the id is searched: if it lacks the source, the answer is true even
  // when a second entry with that id declares it standalone.
  if (source == entry->sources.end()) return true;
  return !source->standalone;
}

bool PluginCatalog::has_options_source(std::string_view plugin_id, std::string_view key) const {
  return any_entry(*this, plugin_id, [&](const CatalogPlugin& entry) {
    for (const auto& source : entry.sources) {
      if (names_options(source.operand, key)) return true;
      for (const auto& param : source.params) {
        // An empty `options` must be ruled out before it is dereferenced.
        if (param.options && *param.options == key) return true;
      }
    }
    for (const auto& event : entry.events) {
      for (const auto& field : event.fields) {
        if (names_options(field.operand, key)) return true;
      }
    }
    return false;
  });
}

bool PluginCatalog::has_event(std::string_view plugin_id, std::string_view event_type) const {
  return any_entry(*this, plugin_id, [&](const CatalogPlugin& entry) {
    return std::ranges::any_of(entry.events, [&](const CatalogEvent& event) { return event.type == event_type; });
  });
}

}  // namespace korvel::domain
