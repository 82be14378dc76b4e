#pragma once
// Tells the desktop window each phase an installation reaches: "marketplace:installation-phase"
// with {"packageId": ..., "phase": {"kind": ..., "failure": {"category": ..., "message": ...}}}, the
// failure only for a failed installation. A failed emit is logged (ERROR "Failed to emit
// marketplace:installation-phase to frontend", target "desktop_lib::adapters::installation_notifier",
// field error) and goes no further.

#include <memory>
#include <string>
#include <string_view>

#include "domain/installation_phase.hpp"
#include "domain/ports/frontend_events.hpp"
#include "domain/ports/installation_notifier.hpp"

namespace korvel::desktop::adapters {

class InstallationNotifier final : public domain::InstallationNotifier {
 public:
  explicit InstallationNotifier(std::shared_ptr<domain::FrontendEvents> frontend) : frontend_(std::move(frontend)) {}

  void emit_installation_phase(std::string_view package_id, const domain::InstallationPhase& phase) override;

 private:
  std::shared_ptr<domain::FrontendEvents> frontend_;
};

}  // namespace korvel::desktop::adapters
