#pragma once
// What the daily heartbeat says about the deck: counts only, and the ids of the plugins that came
// built in or from the registry. The same catalog tells the taxonomy which plugin ids may be named.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace korvel::domain {
class DeckCounter;
class PluginCatalog;
}  // namespace korvel::domain

namespace korvel::usage {

struct DeckInventory {
  // Ids of the built-in and installed plugins, ascending by byte value.
  std::vector<std::string> plugins{};
  std::uint64_t profiles = 0;
  std::uint64_t boards = 0;
  std::uint64_t items = 0;
  std::uint64_t events = 0;
  std::uint64_t routines = 0;
  std::uint64_t variables = 0;
  // Linked plugins and those of any other origin.
  std::uint64_t local_plugins = 0;

  friend bool operator==(const DeckInventory&, const DeckInventory&) = default;
};

class UsageInventory {
 public:
  virtual ~UsageInventory() = default;

  // Never fails: a read that fails counts as nothing (see the implementation).
  virtual boost::asio::awaitable<DeckInventory> count() = 0;
  // A plugin with exactly this id that is built in or installed; false when the catalog cannot be read.
  virtual bool is_known_plugin(std::string_view plugin_id) const = 0;
};

// Counts through the deck's counter and the catalog. A failed count of the profiles, boards and
// items zeroes all three with one warning ("Usage Analytics could not count the deck"); a failed
// count of the events, routines or variables is that count's zero.
class DeckInventoryCount final : public UsageInventory {
 public:
  DeckInventoryCount(std::shared_ptr<domain::DeckCounter> deck, std::shared_ptr<const domain::PluginCatalog> catalog);

  boost::asio::awaitable<DeckInventory> count() override;
  bool is_known_plugin(std::string_view plugin_id) const override;

 private:
  std::shared_ptr<domain::DeckCounter> deck_;
  std::shared_ptr<const domain::PluginCatalog> catalog_;
};

// "profiles", "boards", "items", "events", "routines", "variables", "plugins", "local_plugins".
nlohmann::json inventory_properties(const DeckInventory& deck);

}  // namespace korvel::usage
