#include <gtest/gtest.h>

#include <string>

#include "support/text/ascii.hpp"

namespace {

using namespace korvel::support::text;

TEST(Ascii, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"É", "é", false},  // non-ASCII bytes compare as themselves
      {"[", "{", false},  // 0x5B and 0x7B differ only in the bit that folds letters
      {"@", "`", false},
  };
  for (const Case& c : cases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, LowerCasesAsciiAndKeepsOtherBytes) {
  EXPECT_EQ(to_lower_ascii("PNG"), "png");
  EXPECT_EQ(to_lower_ascii("Ärger-Z9"), "Ärger-z9");
}

}  // namespace
