#include "domain/installation_phase.hpp"

namespace korvel::domain {

std::string_view as_str(InstallationPhaseKind kind) {
  switch (kind) {
    case InstallationPhaseKind::Downloading: return "downloading";
    case InstallationPhaseKind::Verifying: return "verifying";
    case InstallationPhaseKind::Extracting: return "extracting";
    case InstallationPhaseKind::Activating: return "activating";
    case InstallationPhaseKind::Completed: return "completed";
    case InstallationPhaseKind::Failed: return "failed";
  }
  return "failed";
}

JsonValue to_json(const InstallationPhase& phase) {
  JsonValue out = JsonValue::object();
  out["kind"] = std::string(as_str(phase.kind));
  if (phase.kind == InstallationPhaseKind::Failed && phase.failure) {
    JsonValue failure = JsonValue::object();
    failure["category"] = std::string(as_str(phase.failure->category));
    failure["message"] = phase.failure->message;
    out["failure"] = std::move(failure);
  }
  return out;
}

}  // namespace korvel::domain
