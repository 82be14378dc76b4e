#include "test_support/slowdown.hpp"

#include <string_view>

// The build names its sanitizer (empty for none) for this file alone, so that no other test file's
// compilation depends on it.
#ifndef KORVEL_SANITIZE
#error "the build names its sanitizer in KORVEL_SANITIZE"
#endif

namespace korvel::test {

int sanitizer_slowdown() {
  // A device's registration behind 2,000 idle connections took 1.4 times as long under
  // AddressSanitizer and 3.3 to 3.7 times under ThreadSanitizer; the factors leave room for a loaded
  // machine on top of that.
  constexpr std::string_view sanitizer = KORVEL_SANITIZE;
  if (sanitizer == "thread") return 6;
  if (sanitizer == "address") return 3;
  return 1;
}

bool under_thread_sanitizer() { return std::string_view(KORVEL_SANITIZE) == "thread"; }

}  // namespace korvel::test
