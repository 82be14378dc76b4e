/*
 * Builds a JSON tree from a package id and its phase and emits it to the front end. The
 * RecordTraits below describe the nested records from the inside out: failure, phase, then the
 * event around them. An error in building the tree and one in emitting it end in the same log
 * line.
 */
#include "desktop/adapters/installation_notifier.hpp"

#include <string>
#include <tuple>

#include "support/json/tree.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::adapters {

namespace {

// Exists only to join the id and the phase in one payload; it holds its own copies of both.
struct InstallationPhaseEvent {
  std::string package_id;
  domain::InstallationPhase phase;
};

}  // namespace

}  // namespace korvel::desktop::adapters

namespace korvel::support::json {

template <>
struct RecordTraits<domain::InstallationFailure> {
  using R = domain::InstallationFailure;
  static constexpr std::string_view name = "InstallationFailure";
  static constexpr auto fields() { return std::make_tuple(field("category", &R::category), field("message", &R::message)); }
};
// The failure only where the installation failed.
template <>
struct RecordTraits<domain::InstallationPhase> {
  using R = domain::InstallationPhase;
  static constexpr std::string_view name = "InstallationPhase";
  static constexpr auto fields() {
    return std::make_tuple(field("kind", &R::kind), omitted_when_absent("failure", &R::failure));
  }
};
// Its "phase" value is written through the InstallationPhase traits above, so a change there
// changes this event too.
template <>
struct RecordTraits<desktop::adapters::InstallationPhaseEvent> {
  using R = desktop::adapters::InstallationPhaseEvent;
  static constexpr std::string_view name = "InstallationPhaseEvent";
  static constexpr auto fields() { return std::make_tuple(field("packageId", &R::package_id), field("phase", &R::phase)); }
};

}  // namespace korvel::support::json

namespace korvel::desktop::adapters {

void InstallationNotifier::emit_installation_phase(std::string_view package_id, const domain::InstallationPhase& phase) {
  auto event = support::json::tree_of(InstallationPhaseEvent{std::string(package_id), phase});
  // Without a tree nothing is emitted; the error text is wrapped as an infrastructure error so
  // that both outcomes have one type.
  domain::Result<void> emitted = event ? frontend_->emit("marketplace:installation-phase", *event)
                                       : std::unexpected(domain::DomainError::infrastructure(std::move(event.error())));
  if (!emitted) {
    KLOG(error, "desktop_lib::adapters::installation_notifier", "Failed to emit marketplace:installation-phase to frontend",
         {{"error", domain::emit_failure_text(emitted.error())}});
  }
}

}  // namespace korvel::desktop::adapters
