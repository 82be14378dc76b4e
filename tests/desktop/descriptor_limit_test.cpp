/*
 * Lowers the soft descriptor limit of the test process to 64 and checks, in the result and through
 * getrlimit, that raise_descriptor_limit brings it up to the hard limit.
 */
#include "desktop/descriptor_limit.hpp"

#include <gtest/gtest.h>

namespace korvel::desktop {
namespace {

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower the soft one below it";
  rlimit lowered = before;
  // Only the soft value changes, because an unprivileged process cannot raise a hard limit again.
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = raise_descriptor_limit();
  ASSERT_TRUE(raised) << raised.error();
  EXPECT_EQ(raised->soft, before.rlim_max);
  EXPECT_EQ(raised->hard, before.rlim_max);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace korvel::desktop
