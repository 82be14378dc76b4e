/*
 * Tests the functions that turn raw column values into title, icon and variable records, without a
 * database. The row kinds treat unreadable text differently: an unknown alignment or icon mode
 * becomes an absent field and the rest of the record is kept, while an unknown variable type or an
 * unsuitable value fails the whole row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "persistence/row_conversions.hpp"

namespace korvel::persistence {
namespace {

using domain::IconColorMode;
using domain::IconState;
using domain::ScalarValue;
using domain::TextAlign;
using domain::TitleState;
using domain::Variable;
using domain::VariableType;

TEST(TitleRow, AlignReadsOnlyTheLowerCaseNames) {
  // Matching is exact: "TOP" and " top" are unknown names, with no folding of case or trimming,
  // and an unknown name gives the same result as NULL.
  const struct {
    std::optional<std::string_view> column;
    std::optional<TextAlign> align;
  } cases[] = {
      {"top", TextAlign::Top},  {"middle", TextAlign::Middle}, {"bottom", TextAlign::Bottom},
      {"Middle", std::nullopt}, {"TOP", std::nullopt},         {" top", std::nullopt},
      {"", std::nullopt},       {"center", std::nullopt},      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The other columns hold real values, so the comparison shows that a bad alignment costs only
    // the alignment.
    const TitleState title = title_from_row("Sans", "Play", c.column, "#fff", 12);
    EXPECT_EQ(title, (TitleState{.value = "Play", .align = c.align, .font = "Sans", .color = "#fff", .size = 12}))
        << c.column.value_or("NULL");
  }
}

TEST(TitleRow, AllNullColumnsGiveAnEmptyTitle) {
  // NULL columns still give a title object, one with no field set, and not an absent title.
  EXPECT_EQ(title_from_row(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt), TitleState{});
}

TEST(IconRow, UnknownModeIsAbsentAndTheRestKept) {
  const struct {
    std::optional<std::string_view> column;
    std::optional<IconColorMode> mode;
  } cases[] = {
      {"stroke", IconColorMode::Stroke}, {"fill", IconColorMode::Fill}, {"original", IconColorMode::Original},
      {"Fill", std::nullopt},            {"outline", std::nullopt},     {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The mode text is the only input that varies, so a "Fill" or "outline" must leave id, path,
    // version, color and scale as given.
    EXPECT_EQ(icon_from_row(9, "icons/a.svg", 4, "#000", 80, c.column),
              (IconState{.id = 9, .path = "icons/a.svg", .version = 4, .color = "#000", .scale = 80, .mode = c.mode}))
        << c.column.value_or("NULL");
  }
  // A version of 0 is an ordinary value and is kept as such.
  EXPECT_EQ(icon_from_row(1, "p", 0, std::nullopt, std::nullopt, std::nullopt),
            (IconState{.id = 1, .path = "p", .version = 0}));
}

TEST(VariableRow, ReadsTypeAndValue) {
  // The value column holds JSON, so a string includes its quotes there: the stored text "" with
  // both quote marks reads as an empty string.
  const struct {
    std::string_view type;
    std::string_view value;
    ScalarValue expected;
  } cases[] = {
      {"number", "5.0", ScalarValue(5.0)},
      {"number", "-1e-6", ScalarValue(-0.000001)},
      {"string", R"("hi \"you\"")", ScalarValue("hi \"you\"")},
      {"string", R"("")", ScalarValue("")},
      {"boolean", "true", ScalarValue(true)},
  };
  for (const auto& c : cases) {
    const auto variable = variable_from_row(3, "uuid-3", "Count", c.type, true, c.value);
    ASSERT_TRUE(variable) << c.value << ": " << variable.error().to_string();
    // The expected type is looked up from the same text, which works because each type in the
    // table is a known name.
    EXPECT_EQ(*variable, (Variable{.id = 3,
                                   .uuid = "uuid-3",
                                   .name = "Count",
                                   .type = *domain::variable_type_from_str(c.type),
                                   .persistent = true,
                                   .value = c.expected}));
  }
}

TEST(VariableRow, RefusesAnUnreadableTypeBeforeItsValue) {
  // The value is not JSON either, so an error that speaks of the type shows that the type is
  // checked first.
  for (std::string_view type : {"Number", "bool", ""}) {
    const auto variable = variable_from_row(1, "u", "n", type, false, "not json");
    ASSERT_FALSE(variable) << type;
    EXPECT_EQ(variable.error().kind(), domain::DomainErrorKind::InvalidVariableValue);
    EXPECT_EQ(variable.error().reason(), "unknown variable type '" + std::string(type) + "'");
  }
}

TEST(VariableRow, RefusesAValueOfAnotherKind) {
  // A quoted "5" is a JSON string and a bare 5 a number, so each is refused for the other type.
  // "True" and the empty text are not JSON at all.
  const struct {
    std::string_view type;
    std::string_view value;
  } cases[] = {
      {"number", R"("5")"}, {"string", "5"}, {"boolean", R"("true")"}, {"boolean", "True"}, {"number", ""},
  };
  for (const auto& c : cases) {
    const auto variable = variable_from_row(1, "u", "n", c.type, false, c.value);
    ASSERT_FALSE(variable) << c.type << " " << c.value;
    // A bad value is an infrastructure error, whereas an unknown type is an invalid variable
    // value, so callers can tell the two apart.
    EXPECT_EQ(variable.error().kind(), domain::DomainErrorKind::Infrastructure) << c.type << " " << c.value;
  }
}

}  // namespace
}  // namespace korvel::persistence
