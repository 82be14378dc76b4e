#pragma once
// Each plugin's one settings document, kept as compact JSON text in the plugin's row (objects with
// their members in name order). A plugin that never stored settings, or whose settings are NULL,
// reads as the empty object. The document may be any JSON value.
//
// A stored text that does not read is never repaired here: every read fails the same way until a
// set replaces it. Callers hold the service's own asynchronous mutex for a whole operation; reads run
// on a pooled connection on the blocking pool, writes as one transaction on the writer connection.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/plugin_settings_writes.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/result.hpp"
#include "support/json/value.hpp"

namespace korvel::application::services {

class PluginSettingsService {
 public:
  PluginSettingsService(std::shared_ptr<const domain::PluginRepository> plugins,
                        std::shared_ptr<domain::ReadConnections> reads,
                        std::shared_ptr<domain::PluginSettingsWrites> writes);

  // A stored text that does not read is Infrastructure with the reader's description of the fault.
  boost::asio::awaitable<domain::Result<support::json::Value>> get_settings(std::string plugin_id) const;
  // A document holding a number JSON has no text for (NaN, an infinity) is refused with
  // Infrastructure; nothing is written then.
  domain::Result<void> set_settings(std::string_view plugin_id, const support::json::Value& settings);

 private:
  std::shared_ptr<const domain::PluginRepository> plugins_;
  std::shared_ptr<domain::ReadConnections> reads_;
  std::shared_ptr<domain::PluginSettingsWrites> writes_;
};

}  // namespace korvel::application::services
