/*
 * Pins the product version, so changing it means changing this text.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "support/version.hpp"

TEST(Version, ProductVersionIsSemantic) {
  EXPECT_EQ(std::string_view(korvel::support::product_version), "0.9.0");
}
