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

template <class Rep, class Period>
std::chrono::duration<Rep, Period> slowed(std::chrono::duration<Rep, Period> bound) {
  return bound * sanitizer_slowdown();
}

}  // namespace korvel::test
