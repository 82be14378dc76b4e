#pragma once
// Timed bounds in an instrumented build. A sanitizer runs every instrumented thread several times
// slower, so a bound on how long the program or the runtime takes to do its work (answer a device,
// end, reap) is multiplied by the build's slowdown; in the plain build the slowdown is 1 and every
// bound is exactly as written. Only bounds on the work's own speed scale, and only where the
// scaled bound still lies below the fault it tells apart: timers (a 10 s time-out, the 20 s exit
// watchdog) run at the same pace in every build. A lower bound never scales.
//
//   EXPECT_LT(took, test::slowed(std::chrono::seconds(1)));

#include <chrono>

namespace korvel::test {

// 1 in the plain build; more under AddressSanitizer, more still under ThreadSanitizer.
int sanitizer_slowdown();

// Whether this is the ThreadSanitizer build. Its runtime takes every asynchronous signal itself and
// runs the program's handler only once the thread that took it next enters the runtime (a call it
// intercepts): a thread that spins without one, or is ended by an exec first, never runs it. A test
// of what the program does in the microseconds after a signal is sent cannot run there.
bool under_thread_sanitizer();

template <class Rep, class Period>
std::chrono::duration<Rep, Period> slowed(std::chrono::duration<Rep, Period> bound) {
  return bound * sanitizer_slowdown();
}

}  // namespace korvel::test
