#include "desktop/adapters/installation_notifier.hpp"

#include "support/log/log.hpp"

namespace korvel::desktop::adapters {

void InstallationNotifier::emit_installation_phase(std::string_view package_id, const domain::InstallationPhase& phase) {
  emit_installation_phase(std::string(package_id), domain::to_json(phase));
}

void InstallationNotifier::emit_installation_phase(std::string package_id, domain::JsonValue phase) const {
  domain::JsonValue event = domain::JsonValue::object();
  event["packageId"] = std::move(package_id);
  event["phase"] = std::move(phase);
  if (auto emitted = frontend_->emit("marketplace:installation-phase", event); !emitted) {
    KLOG(error, "desktop_lib::adapters::installation_notifier", "Failed to emit marketplace:installation-phase to frontend",
         {{"error", domain::emit_failure_text(emitted.error())}});
  }
}

}  // namespace korvel::desktop::adapters
