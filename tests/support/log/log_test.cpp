/*
 * Checks log events as a ScopedCapture sees them: their level, their fields as text and the
 * rendered line. Each test logs only after its own capture is alive, then looks events up by
 * message, in one test also by target. The last test covers the fatal path, where a handler has to
 * end the process, so it runs as a death test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/log/capture.hpp"
#include "support/log/log.hpp"

namespace {

using korvel::support::log::Level;
using korvel::support::log::ScopedCapture;

// Has no stream operator, so its text in a log field comes from to_string().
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

// The capture is held in an optional so that it can be ended in the middle of the test. The sink
// reference belongs to that capture and is read only before the reset.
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

// What the fatal handler below sees: the events logged before the program's handler is called.
ScopedCapture* fatal_capture = nullptr;

// Leaves through _Exit, which runs no destructors or exit handlers; the line is already out
// because stderr is unbuffered.
[[noreturn]] void report_and_exit(const std::string& description) {
  std::fprintf(stderr, "logged=%zu given=%s\n", fatal_capture->events().size(), description.c_str());
  std::_Exit(3);
}

// The statement runs in a child process, so the handler set there does not reach the other tests.
// logged=0 shows that nothing was captured before the handler got the full description.
TEST(LogDeathTest, ABrokenInvariantIsLoggedOnlyByTheHandlerThatEndsTheProcess) {
  EXPECT_EXIT(
      {
        ScopedCapture capture;
        fatal_capture = &capture;
        korvel::support::log::set_fatal_handler(report_and_exit);
        korvel::support::log::fatal("application::board_service", "Service part missing", {{"part", "writes"}});
      },
      testing::ExitedWithCode(3), "logged=0 given=application::board_service: Service part missing part=writes");
}

}  // namespace
