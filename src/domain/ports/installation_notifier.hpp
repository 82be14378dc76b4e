#pragma once
// Tells the front-end how an installation goes ("marketplace:installation-phase" with the package id
// and the phase). Never fails to the caller and never waits for the front-end.

#include <string_view>

#include "domain/installation_phase.hpp"

namespace korvel::domain {

class InstallationNotifier {
 public:
  virtual ~InstallationNotifier() = default;

  virtual void emit_installation_phase(std::string_view package_id, const InstallationPhase& phase) = 0;
};

}  // namespace korvel::domain
