#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/log/capture.hpp"
#include "support/log/log.hpp"

namespace {

using korvel::support::log::Level;
using korvel::support::log::ScopedCapture;

struct Named {
  std::string to_string() const { return "named"; }
};

TEST(Log, CaptureSeesEventsBelowTheConsoleLevel) {
  ScopedCapture capture;
  KLOG(debug, "server::socket", "frame dropped", {{"size", 17}, {"ok", false}});
  auto events = capture.find("frame dropped", "server::socket");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::debug);
  EXPECT_EQ(events[0].field("size"), "17");
  EXPECT_EQ(events[0].field("ok"), "false");
  EXPECT_EQ(events[0].render(), "frame dropped size=17 ok=false");
}

TEST(Log, FieldValuesRenderByKind) {
  ScopedCapture capture;
  std::optional<int> none;
  KLOG(info, "t", "m", {{"s", std::string("text")}, {"o", none}, {"p", std::optional<int>(3)}, {"n", Named{}}});
  auto e = capture.find("m").at(0);
  EXPECT_EQ(e.render(), "m s=text o=None p=3 n=named");
}

TEST(Log, CaptureStopsAtScopeEnd) {
  std::optional<ScopedCapture> capture(std::in_place);
  auto& sink = capture->sink();
  KLOG(info, "t", "inside");
  EXPECT_TRUE(sink.contains("inside"));
  capture.reset();
  ScopedCapture other;
  KLOG(info, "t", "after");
  EXPECT_FALSE(other.contains("inside"));
  EXPECT_TRUE(other.contains("after"));
}

}  // namespace
