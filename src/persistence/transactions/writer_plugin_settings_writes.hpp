#pragma once
// The plugin settings write port over the writer connection: one upsert per transaction.

#include "domain/ports/plugin_settings_writes.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/routine_repository.hpp"

namespace korvel::persistence::transactions {

class WriterPluginSettingsWrites final : public domain::PluginSettingsWrites {
 public:
  explicit WriterPluginSettingsWrites(DbWriter writer) : writer_(std::move(writer)) {}

  domain::Result<void> store_settings(std::string_view plugin_id, std::string settings) override;

 private:
  DbWriter writer_;
  SqlitePluginRepository plugins_;
};

}  // namespace korvel::persistence::transactions
