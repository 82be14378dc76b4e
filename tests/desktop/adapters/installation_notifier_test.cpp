/*
 * Checks how installation phases reach the frontend: each call to `emit_installation_phase`
 * becomes one `marketplace:installation-phase` event whose JSON holds the package id and the
 * phase. The calls here get no result back, so a failed emit is looked for in the captured log,
 * and the capture has to exist before the call that fails.
 */
#include "desktop/adapters/installation_notifier.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/recording_frontend.hpp"
#include "support/log/capture.hpp"

namespace korvel::desktop::adapters {
namespace {

using domain::InstallationCategory;
using domain::InstallationPhase;
using domain::InstallationPhaseKind;
using test_support::RecordingFrontend;

TEST(InstallationNotifier, SendsThePackageAndItsPhaseWithTheFailureOnlyWhereItFailed) {
  auto frontend = std::make_shared<RecordingFrontend>();
  InstallationNotifier notifier(frontend);
  notifier.emit_installation_phase("clock", InstallationPhase{InstallationPhaseKind::Downloading});
  notifier.emit_installation_phase("clock", InstallationPhase{InstallationPhaseKind::Completed});
  // The quotes in the message test the escaping: `"b"` must arrive as `\"b\"` inside the JSON
  // string.
  notifier.emit_installation_phase(
      "clock", InstallationPhase::failed({InstallationCategory::ChecksumMismatch, "checksum mismatch: expected a, got \"b\""}));
  // Whole strings are compared, so the first two phases also show that no `failure` key is sent
  // for them, not even as null, and the order of the keys is checked too.
  EXPECT_EQ(frontend->emitted,
            (std::vector<std::string>{
                R"(marketplace:installation-phase {"packageId":"clock","phase":{"kind":"downloading"}})",
                R"(marketplace:installation-phase {"packageId":"clock","phase":{"kind":"completed"}})",
                R"(marketplace:installation-phase {"packageId":"clock","phase":{"kind":"failed","failure":)"
                R"({"category":"checksumMismatch","message":"checksum mismatch: expected a, got \"b\""}}})"}));
}

TEST(InstallationNotifier, AFailedEmitIsLogged) {
  auto frontend = std::make_shared<RecordingFrontend>();
  InstallationNotifier notifier(frontend);
  support::log::ScopedCapture capture;
  frontend->failure = true;
  notifier.emit_installation_phase("clock", InstallationPhase{InstallationPhaseKind::Completed});
  const auto logged = capture.find("Failed to emit marketplace:installation-phase to frontend",
                                   "desktop_lib::adapters::installation_notifier");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, support::log::Level::error);
  EXPECT_EQ(logged[0].field("error"), "window gone");
}

}  // namespace
}  // namespace korvel::desktop::adapters
