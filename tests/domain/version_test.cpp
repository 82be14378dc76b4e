#include "domain/version.hpp"

#include <gtest/gtest.h>

namespace korvel::domain {
namespace {

TEST(Version, Validity) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"1.2.3", true},
      {"0.0.0", true},
      {"01.002.3", true},
      {"18446744073709551615.0.0", true},
      {"1.2.3-beta.1", true},
      {"1.2.3-", true},
      {"1.2.3+build.7", true},
      {"1.2.3-rc+build", true},
      {"1.+2.3-rc", true},    // a component may carry a leading "+" when no build part cuts it off
      {"+1.2.3-rc", true},
      {"+1.2.3", false},      // without a "-", the first "+" starts the build part: the core is empty
      {"1.2", false},
      {"1.2.3.4", false},
      {"1..3", false},
      {"1.2.x", false},
      {"v1.2.3", false},
      {"1.2.3 ", false},
      {"", false},
      {"1.2.+", false},
      {"18446744073709551616.0.0", false},
      {"1.0.0+build-5", false},  // the "-" in the build part starts the pre-release
      {"-1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_version(c.text), c.valid) << c.text;
}

TEST(Version, Ordering) {
  using O = std::strong_ordering;
  const struct {
    std::string_view a, b;
    std::strong_ordering order;
  } cases[] = {
      {"1.2.3", "1.2.3", O::equal},
      {"01.002.3", "1.2.3", O::equal},
      {"+1.2.3-rc", "1.2.3-rc", O::equal},
      {"1.10.0", "1.9.9", O::greater},
      {"2.0.0", "1.99.99", O::greater},
      {"1.2.10", "1.2.9", O::greater},
      {"1.2.3-beta", "1.2.3", O::less},
      {"1.2.3-", "1.2.3", O::less},
      {"1.2.3-alpha", "1.2.3-beta", O::less},
      {"1.2.3-alpha.2", "1.2.3-alpha.10", O::less},
      {"1.2.3-alpha.9", "1.2.3-alpha.beta", O::less},
      {"1.2.3-alpha", "1.2.3-alpha.1", O::less},
      {"1.2.3-1", "1.2.3-01", O::equal},
      {"1.2.3-", "1.2.3-0", O::equal},          // the empty identifier counts as 0
      {"1.2.3-a..b", "1.2.3-a.0.b", O::equal},
      {"1.2.3-99999999999999999999", "1.2.3-0", O::equal},  // too large for 64 bits: 0
      {"1.2.3-B", "1.2.3-a", O::less},          // byte order
      {"1.2.3+a", "1.2.3+b", O::equal},
      {"1.2.3-rc+a", "1.2.3-rc+b", O::equal},
      {"abc", "0.0.0", O::less},
      {"abc", "abd", O::less},
      {"abc", "abc", O::equal},
      {"ab", "abc", O::less},
      {"1.2", "1.2.3-alpha", O::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace korvel::domain
