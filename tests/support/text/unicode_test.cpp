#include <gtest/gtest.h>

#include <string>

#include "support/text/unicode.hpp"

namespace {

using namespace korvel::support::text;

TEST(Unicode, LowerCasesFully) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ABC", "abc"},
      {"Key_9 Z-@[`{", "key_9 z-@[`{"},  // ASCII only: the neighbours of the letters stay
      {"ZÄ", "zä"},
      {"ΟΔΟΣ", "οδος"},          // final sigma at the end of a word
      {"ΣΑ", "σα"},              // not final
      {"İ", "i̇"},                // dotted capital I expands to two code points
      {"Straße", "straße"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, TrimsWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  name\t\n", "name"},
      {"\u00a0\u3000name\u2029", "name"},   // no-break space, ideographic space, paragraph separator
      {"\u200bname", "\u200bname"},         // zero width space is not White_Space
      {"a b", "a b"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(trim(c.in)), c.out) << c.in;
}

TEST(Unicode, CountsCodePoints) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("é"), 1u);
  EXPECT_EQ(char_count("😀x"), 2u);
  EXPECT_EQ(char_count("\xff\xfe"), 2u);  // each stray byte counts once
}

TEST(Unicode, ControlCharacterRange) {
  struct Case {
    char32_t c;
    bool control;
  } cases[] = {{0x00, true}, {0x1f, true}, {0x20, false}, {0x7e, false}, {0x7f, true},
               {0x9f, true}, {0xa0, false}, {0x200b, false}};
  for (const auto& c : cases) EXPECT_EQ(is_control(c.c), c.control) << static_cast<unsigned>(c.c);
  EXPECT_TRUE(contains_control("a\u0085b"));
  EXPECT_FALSE(contains_control("plain é"));
}

TEST(Unicode, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("é😀"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
