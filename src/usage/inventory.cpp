/*
 * Awaits the deck counter's four counts one after another, then reads the plugin catalog, and
 * turns the result into a JSON object. One origin test decides both which plugins are listed by
 * name and which ids is_known_plugin accepts, so the two agree. Failed reads leave zeros or an
 * empty list, so the caller gets an inventory either way.
 */
#include "usage/inventory.hpp"

#include <algorithm>
#include <utility>

#include "domain/ports/deck_counter.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "support/log/log.hpp"

namespace korvel::usage {

namespace {

using boost::asio::awaitable;

constexpr std::string_view inventory_log = "desktop_lib::adapters::usage::inventory";
constexpr std::string_view count_failed = "Usage Analytics could not count the deck";

// An origin not listed here stays unnamed: its plugins are only counted.
bool counts_by_name(domain::PackageOrigin origin) {
  return origin == domain::PackageOrigin::BuiltIn || origin == domain::PackageOrigin::Installed;
}

}  // namespace

DeckInventoryCount::DeckInventoryCount(std::shared_ptr<domain::DeckCounter> deck,
                                       std::shared_ptr<const domain::PluginCatalog> catalog)
    : deck_(std::move(deck)), catalog_(std::move(catalog)) {}

awaitable<DeckInventory> DeckInventoryCount::count() {
  // The copies live in the coroutine frame and keep both objects alive across the awaits; no
  // member is touched after the first one.
  auto deck_counter = deck_;
  auto catalog = catalog_;
  DeckInventory deck;
  domain::Result<domain::BoardCounts> boards = co_await deck_counter->count_boards();
  if (boards) {
    deck.profiles = boards->profiles;
    deck.boards = boards->boards;
    deck.items = boards->items;
  } else {
    KLOG(warn, inventory_log, count_failed, {{"error", boards.error().to_string()}});
  }
  domain::Result<std::uint64_t> events = co_await deck_counter->count_events();
  deck.events = events.value_or(0);
  domain::Result<std::uint64_t> routines = co_await deck_counter->count_routines();
  deck.routines = routines.value_or(0);
  domain::Result<std::uint64_t> variables = co_await deck_counter->count_variables();
  deck.variables = variables.value_or(0);
  // Two built-in, one installed and three linked plugins give three names and local_plugins 3.
  if (catalog) {
    if (auto plugins = catalog->plugins()) {
      for (const auto& plugin : *plugins) {
        if (counts_by_name(plugin.origin)) {
          deck.plugins.push_back(plugin.name);
        } else {
          ++deck.local_plugins;
        }
      }
    }
  }
  // DeckInventory's equality compares the list in order, so sorting makes the catalog's order
  // irrelevant.
  std::sort(deck.plugins.begin(), deck.plugins.end());
  co_return deck;
}

// A linked plugin's id gives false even on an exact match.
bool DeckInventoryCount::is_known_plugin(std::string_view plugin_id) const {
  if (!catalog_) return false;
  auto plugins = catalog_->plugins();
  if (!plugins) return false;
  return std::any_of(plugins->begin(), plugins->end(), [&](const domain::CatalogPlugin& plugin) {
    return plugin.name == plugin_id && counts_by_name(plugin.origin);
  });
}

// An empty plugin list becomes an empty array, not null.
nlohmann::json inventory_properties(const DeckInventory& deck) {
  nlohmann::json properties = nlohmann::json::object();
  properties["profiles"] = deck.profiles;
  properties["boards"] = deck.boards;
  properties["items"] = deck.items;
  properties["events"] = deck.events;
  properties["routines"] = deck.routines;
  properties["variables"] = deck.variables;
  properties["plugins"] = deck.plugins;
  properties["local_plugins"] = deck.local_plugins;
  return properties;
}

}  // namespace korvel::usage
