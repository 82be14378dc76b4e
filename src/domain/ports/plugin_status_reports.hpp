#pragma once
// Where the plugin runtime keeps each plugin's last status report and reads it back. A plugin that
// was never reported reads as available, with no code and no message.

#include <string_view>

#include "domain/plugin_status.hpp"

namespace korvel::domain {

class PluginStatusReports {
 public:
  virtual ~PluginStatusReports() = default;
  virtual PluginStatusRecord status(std::string_view plugin_id) const = 0;
  virtual void update(std::string_view plugin_id, PluginStatusRecord report) = 0;
};

}  // namespace korvel::domain
