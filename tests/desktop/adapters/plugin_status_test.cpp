/*
 * Covers a store that keeps the latest status record per plugin and emits `plugin:status-updated`
 * with a null payload when an update differs from the record held. The new record is kept whether
 * or not the emit succeeds; a failed emit is logged.
 */
#include "desktop/adapters/plugin_status.hpp"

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

TEST(PluginStatusStore, TellsTheWindowOnlyWhenAPluginsReportChanges) {
  auto frontend = std::make_shared<RecordingFrontend>();
  PluginStatusStore store(frontend);
  EXPECT_EQ(store.status("never"), domain::PluginStatusRecord{});

  using domain::PluginStatus;
  const domain::PluginStatusRecord timeout{PluginStatus::Error, "HANDSHAKE_TIMEOUT", "late"};
  store.update("clock", {PluginStatus::Starting, {}, {}});
  store.update("clock", {PluginStatus::Starting, {}, {}});
  store.update("clock", timeout);
  store.update("clock", {PluginStatus::Error, "HANDSHAKE_TIMEOUT", "later"});
  store.update("other", {PluginStatus::Starting, {}, {}});
  // Five updates give four events: the second repeats the first and is not announced, while the
  // fourth counts as a change though only its message differs, `late` against `later`.
  EXPECT_EQ(frontend->emitted, std::vector<std::string>(4, "plugin:status-updated null"));
  EXPECT_EQ(store.status("clock"), (domain::PluginStatusRecord{PluginStatus::Error, "HANDSHAKE_TIMEOUT", "later"}));

  support::log::ScopedCapture capture;
  frontend->failure = true;
  store.update("clock", {PluginStatus::Running, {}, {}});
  EXPECT_EQ(store.status("clock").status, PluginStatus::Running);
  const auto warned = capture.find("Failed to emit Plugin status update", "desktop_lib::adapters::plugin_status");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "window gone");
}

}  // namespace
}  // namespace korvel::desktop::adapters
