/*
 * Stores a plugin's settings with a single upsert on the writer connection, moving the string on
 * to the repository.
 */
#include "persistence/transactions/writer_plugin_settings_writes.hpp"

namespace korvel::persistence::transactions {

domain::Result<void> WriterPluginSettingsWrites::store_settings(std::string_view plugin_id, std::string settings) {
  return writer_.write(
      [&](domain::DbConnection& db) { return plugins_.upsert(db, plugin_id, std::move(settings)); });
}

}  // namespace korvel::persistence::transactions
