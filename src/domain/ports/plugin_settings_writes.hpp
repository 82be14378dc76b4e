#pragma once
// Storing a plugin's settings document: one transaction on the writer connection.

#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace korvel::domain {

class PluginSettingsWrites {
 public:
  virtual ~PluginSettingsWrites() = default;

  // Creates the plugin's row or replaces its settings text.
  virtual Result<void> store_settings(std::string_view plugin_id, std::string settings) = 0;
};

}  // namespace korvel::domain
