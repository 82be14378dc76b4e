/*
 * Converts between the settings text in a plugin's row and a JSON value. A read fetches the row on
 * a read connection, parses the text and brings the value into canonical form; a write checks the
 * value, serialises it and hands the text to the write port.
 */
#include "application/services/plugin_settings_service.hpp"

#include <optional>
#include <utility>

#include "support/json/canonical.hpp"
#include "support/json/parse.hpp"
#include "support/json/write.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::DomainError;
using domain::Result;
namespace json = support::json;

PluginSettingsService::PluginSettingsService(std::shared_ptr<const domain::PluginRepository> plugins,
                                             std::shared_ptr<domain::ReadConnections> reads,
                                             std::shared_ptr<domain::PluginSettingsWrites> writes)
    : plugins_(std::move(plugins)), reads_(std::move(reads)), writes_(std::move(writes)) {}

awaitable<Result<json::Value>> PluginSettingsService::get_settings(std::string plugin_id) const {
  // The closure owns its copy of the id and a share of the repository, so it does not depend on
  // the caller's arguments when it runs.
  auto read = [plugins = plugins_, plugin_id = std::move(plugin_id)](domain::DbConnection& db) {
    return plugins->find_by_name(db, plugin_id);
  };
  KORVEL_CO_TRY(row, co_await domain::read_with<std::optional<domain::PluginSettings>>(*reads_, std::move(read)));
  // No row and a row with NULL settings both fall back to "{}" below; an empty stored text is not
  // NULL and goes to the parser as it is.
  const bool stored = *row && (*row)->settings;
  auto document = json::parse(stored ? std::string_view(*(*row)->settings) : std::string_view("{}"));
  if (!document) co_return std::unexpected(DomainError::infrastructure(document.error().to_string()));
  json::canonicalize(*document);
  co_return std::move(*document);
}

Result<void> PluginSettingsService::set_settings(std::string_view plugin_id, const json::Value& settings) {
  // Checked before serialising, so a refused document never reaches the write port and the stored
  // one stays.
  if (!json::writable(settings)) {
    return std::unexpected(
        DomainError::infrastructure(std::string("settings hold a number that JSON cannot express")));
  }
  return writes_->store_settings(plugin_id, json::to_text(settings));
}

}  // namespace korvel::application::services
