/*
 * Maps each installation phase to the fixed name that the front-end is given.
 */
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
  // Reached only by a value that is no declared enumerator, which then reads as a failure.
  return "failed";
}

}  // namespace korvel::domain
