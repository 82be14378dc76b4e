#include <gtest/gtest.h>

#include "support/log/log.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests assert on captured events; the console only shows what is worth a look.
  korvel::support::log::set_console_level(korvel::support::log::Level::warn);
  return RUN_ALL_TESTS();
}
