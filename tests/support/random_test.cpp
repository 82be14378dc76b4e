/*
 * Checks the hex helpers against fixed texts, and random_bytes by properties that hold for random
 * data except with negligible chance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/random.hpp"

namespace {

using korvel::support::append_lower_hex;
using korvel::support::lower_hex;
using korvel::support::random_bytes;

// The pair 0x0f, 0xf0 gives "0ff0", which fails if the nibbles are swapped or a leading zero is
// lost.
TEST(LowerHex, WritesTwoLowerCaseDigitsPerByteHighNibbleFirst) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::string hex;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xf0}, "0ff0"},
      {{0xab, 0xcd, 0xef, 0x19}, "abcdef19"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_hex(c.bytes), c.hex);

  // The appending form has to keep what the string already holds.
  std::string out = "id:";
  append_lower_hex(out, std::vector<unsigned char>{0xde, 0xad});
  EXPECT_EQ(out, "id:dead");
}

// Every byte of the span is written, not only a prefix.
TEST(RandomBytes, FillsTheWholeSpanWithFreshBytes) {
  std::array<unsigned char, 64> first{};
  std::array<unsigned char, 64> second{};
  random_bytes(first);
  random_bytes(second);
  EXPECT_NE(first, second);
  // The arrays start zeroed, so a fill that stopped early would leave these last 16 bytes zero;
  // random bytes do so with a chance of 1 in 2^128.
  const auto tail_is_zero = [](const std::array<unsigned char, 64>& a) {
    return std::all_of(a.begin() + 48, a.end(), [](unsigned char b) { return b == 0; });
  };
  EXPECT_FALSE(tail_is_zero(first));
  EXPECT_FALSE(tail_is_zero(second));
}

}  // namespace
