#include "desktop/adapters/installation_notifier.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/recording_frontend.hpp"
#include "support/log/capture.hpp"

namespace korvel::desktop::adapters {
namespace {

using domain::JsonValue;
using test_support::RecordingFrontend;

TEST(InstallationNotifier, SendsThePackageAndItsPhaseAndLogsAFailedEmit) {
  auto frontend = std::make_shared<RecordingFrontend>();
  InstallationNotifier notifier(frontend);
  notifier.emit_installation_phase("clock", JsonValue{{"kind", "downloading"}});
  EXPECT_EQ(frontend->emitted,
            std::vector<std::string>{R"(marketplace:installation-phase {"packageId":"clock","phase":{"kind":"downloading"}})"});

  support::log::ScopedCapture capture;
  frontend->failure = true;
  notifier.emit_installation_phase("clock", JsonValue{{"kind", "completed"}});
  const auto logged = capture.find("Failed to emit marketplace:installation-phase to frontend",
                                   "desktop_lib::adapters::installation_notifier");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, support::log::Level::error);
  EXPECT_EQ(logged[0].field("error"), "window gone");
}

}  // namespace
}  // namespace korvel::desktop::adapters
