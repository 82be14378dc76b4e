#pragma once
// Tells the desktop window each phase an installation reaches: "marketplace:installation-phase"
// with {"packageId": ..., "phase": ...}. The phase comes already in its JSON form. A failed emit is
// logged (ERROR "Failed to emit marketplace:installation-phase to frontend", target
// "desktop_lib::adapters::installation_notifier", field error) and goes no further.

#include <memory>
#include <string>

#include "domain/json_value.hpp"
#include "domain/ports/frontend_events.hpp"

namespace korvel::desktop::adapters {

class InstallationNotifier {
 public:
  explicit InstallationNotifier(std::shared_ptr<domain::FrontendEvents> frontend) : frontend_(std::move(frontend)) {}

  void emit_installation_phase(std::string package_id, domain::JsonValue phase) const;

 private:
  std::shared_ptr<domain::FrontendEvents> frontend_;
};

}  // namespace korvel::desktop::adapters
