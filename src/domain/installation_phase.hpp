#pragma once
// How far one installation has got, as the front-end is told: downloading, verifying, extracting,
// activating, then completed or failed with its reason.

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/compatibility.hpp"

namespace korvel::domain {

enum class InstallationPhaseKind : std::uint8_t { Downloading, Verifying, Extracting, Activating, Completed, Failed };

// "downloading", "verifying", "extracting", "activating", "completed", "failed"
std::string_view as_str(InstallationPhaseKind kind);

struct InstallationPhase {
  InstallationPhaseKind kind = InstallationPhaseKind::Downloading;
  // Only for Failed.
  std::optional<InstallationFailure> failure{};

  static InstallationPhase failed(InstallationFailure failure) {
    return {InstallationPhaseKind::Failed, std::move(failure)};
  }

  friend bool operator==(const InstallationPhase&, const InstallationPhase&) = default;
};

}  // namespace korvel::domain
