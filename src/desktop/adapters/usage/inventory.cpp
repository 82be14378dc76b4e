/*
 * Counts what the deck holds for usage analytics and turns the result into JSON properties. The
 * count asks one service after another, holding each one's lock only while that service is read.
 * Events and routines are listed on the blocking pool, while profiles, boards and variables are
 * awaited directly. Plugins from the catalog are split into names and a bare number. A part that
 * cannot be read is logged or passed over, and the rest is still counted.
 */
#include "desktop/adapters/usage/inventory.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "app_services/app_services.hpp"
#include "support/async/blocking.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::adapters::usage {

namespace {

using boost::asio::awaitable;

constexpr std::string_view inventory_log = "desktop_lib::adapters::usage::inventory";
constexpr std::string_view count_failed = "Usage Analytics could not count the deck";

// Decides which plugins may appear by name. A plugin of another origin is only added to a number,
// so its name stays out of the properties.
bool counts_by_name(domain::PackageOrigin origin) {
  return origin == domain::PackageOrigin::BuiltIn || origin == domain::PackageOrigin::Installed;
}

struct DeckCounts {
  std::uint64_t profiles = 0;
  std::uint64_t boards = 0;
  std::uint64_t items = 0;
};

// Profiles, their boards and the boards' items; a failed read of boards or items zeroes all three.
awaitable<DeckCounts> count_profiles(std::shared_ptr<const app_services::AppServices> services) {
  std::vector<application::services::ProfileDto> profiles;
  {
    // The inner block ends this lock before the board service is locked, so the two are not held
    // together.
    auto profile_service = co_await services->profile_service.lock();
    auto read = co_await profile_service->get_profiles();
    if (read) {
      profiles = std::move(*read);
    } else {
      // The list stays empty after this, so the loop below does nothing and all three counts come
      // out as 0.
      KLOG(warn, inventory_log, count_failed, {{"error", read.error().to_string()}});
    }
  }
  DeckCounts counts;
  std::optional<domain::DomainError> failure;
  {
    auto board_service = co_await services->board_service.lock();
    for (const auto& profile : profiles) {
      auto boards = co_await board_service->get_boards(static_cast<std::uint32_t>(profile.id));
      if (!boards) {
        failure = std::move(boards.error());
        break;
      }
      counts.boards += boards->size();
      for (const auto& board : *boards) {
        auto state = co_await board_service->get_board_state(static_cast<std::uint32_t>(board.id));
        if (!state) {
          failure = std::move(state.error());
          break;
        }
        // A read can succeed and still hold no state; such a board counts as a board but adds no
        // items.
        if (*state) counts.items += (*state)->items.size();
      }
      // The break above leaves only the loop over the boards; this one ends the loop over the
      // profiles too.
      if (failure) break;
    }
  }
  if (failure) {
    KLOG(warn, inventory_log, count_failed, {{"error", failure->to_string()}});
    // Drops what was counted so far, since a partial sum would pass for a small deck. If the first
    // profile gave 2 boards and the second fails, the result is 0 boards and not 2.
    co_return DeckCounts{};
  }
  counts.profiles = profiles.size();
  co_return counts;
}

// The size of what `list` gives the locked service, listed on the blocking pool; 0 when the list
// fails. The service's hold goes with the work, so that the work owns all it touches.
template <class Guard, class List>
awaitable<std::uint64_t> count_on_pool(boost::asio::any_io_executor blocking, Guard guard, List list) {
  // std::function needs a callable that can be copied. The shared pointer can be, even where the
  // guard itself can only be moved.
  auto held = std::make_shared<Guard>(std::move(guard));
  std::function<std::uint64_t()> work = [held = std::move(held), list]() -> std::uint64_t {
    // The first star reaches the guard, the second the service it has locked.
    auto listed = list(**held);
    return listed ? listed->size() : 0;
  };
  auto counted = co_await support::async::run_blocking(std::move(blocking), std::move(work));
  // Work that brought back no value counts as 0 too, the same as a failed list.
  co_return counted.value_or(0);
}

}  // namespace

ServiceInventory::ServiceInventory(std::shared_ptr<const app_services::AppServices> services,
                                   std::shared_ptr<const domain::PluginCatalog> catalog,
                                   boost::asio::any_io_executor blocking)
    : services_(std::move(services)), catalog_(std::move(catalog)), blocking_(std::move(blocking)) {}

awaitable<DeckInventory> ServiceInventory::count() {
  auto services = services_;
  auto catalog = catalog_;
  DeckInventory deck;
  DeckCounts counts = co_await count_profiles(services);
  deck.profiles = counts.profiles;
  deck.boards = counts.boards;
  deck.items = counts.items;
  {
    auto event_service = co_await services->event_service.lock();
    // The guard moves into the work, so the service stays locked until the listing on the pool is
    // over.
    deck.events = co_await count_on_pool(blocking_, std::move(event_service),
                                         [](application::services::EventService& s) { return s.get_events(); });
  }
  {
    auto routine_service = co_await services->routine_service.lock();
    deck.routines = co_await count_on_pool(blocking_, std::move(routine_service),
                                           [](application::services::RoutineService& s) { return s.get_routines(); });
  }
  {
    // This service keeps its mutex beside it, so the lock is a separate object that must live to
    // the end of the block, across the awaited read.
    auto hold = co_await services->variable_service.mutex->lock();
    auto variables = co_await services->variable_service.service->get_variables();
    if (variables) deck.variables = variables->size();
  }
  if (catalog) {
    // Without a catalog, or when its list cannot be read, the plugin names and the local count
    // keep their initial values.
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
  // Gives the same set of plugins the same order, whatever order the catalog lists them in.
  std::sort(deck.plugins.begin(), deck.plugins.end());
  co_return deck;
}

// True only for a plugin whose name the count would also list. A local plugin with a matching name
// is not known, and without a readable catalog no plugin is.
bool ServiceInventory::is_known_plugin(std::string_view plugin_id) const {
  if (!catalog_) return false;
  auto plugins = catalog_->plugins();
  if (!plugins) return false;
  return std::any_of(plugins->begin(), plugins->end(), [&](const domain::CatalogPlugin& plugin) {
    return plugin.name == plugin_id && counts_by_name(plugin.origin);
  });
}

// Local plugins show up here as a number alone, next to the sorted names of the others.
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

}  // namespace korvel::desktop::adapters::usage
