#pragma once
// The plugins' last status reports, telling the desktop window ("plugin:status-updated", payload
// null) each time a plugin's status, code or message changes. The same report twice tells nothing.
// A failed emit is logged (WARN "Failed to emit Plugin status update", target
// "desktop_lib::adapters::plugin_status") and the report is kept all the same.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "domain/ports/frontend_events.hpp"
#include "domain/ports/plugin_status_reports.hpp"

namespace korvel::desktop::adapters {

class PluginStatusStore final : public domain::PluginStatusReports {
 public:
  explicit PluginStatusStore(std::shared_ptr<domain::FrontendEvents> frontend) : frontend_(std::move(frontend)) {}

  domain::PluginStatusRecord status(std::string_view plugin_id) const override;
  void update(std::string_view plugin_id, domain::PluginStatusRecord report) override;

 private:
  std::shared_ptr<domain::FrontendEvents> frontend_;
  mutable std::mutex mutex_;
  std::map<std::string, domain::PluginStatusRecord, std::less<>> reports_;
};

}  // namespace korvel::desktop::adapters
