#include "support/json/writers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <variant>

namespace korvel::support::json {
namespace {

struct Shared {
  std::string name;
  std::optional<int> size;
};
struct Outer {
  int before = 0;
  Shared shared;
  bool after = false;
};
struct Leading {
  Shared shared;
};
struct Plain {};
struct Valued {
  int value = 0;
};
using Either = std::variant<Plain, Valued>;
struct Holder {
  Either either;
};

}  // namespace

template <>
struct RecordTraits<Shared> {
  static constexpr std::string_view name = "Shared";
  static constexpr auto fields() { return std::make_tuple(field("name", &Shared::name), field("size", &Shared::size)); }
};
template <>
struct RecordTraits<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields() {
    return std::make_tuple(field("before", &Outer::before), inlined(&Outer::shared), field("after", &Outer::after));
  }
};
template <>
struct RecordTraits<Leading> {
  static constexpr std::string_view name = "Leading";
  static constexpr auto fields() { return std::make_tuple(inlined(&Leading::shared)); }
};
template <>
struct RecordTraits<Plain> {
  static constexpr std::string_view name = "Plain";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::string_view tag = "plain";
  static constexpr auto fields() { return std::make_tuple(); }
};
template <>
struct RecordTraits<Valued> {
  static constexpr std::string_view name = "Valued";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::string_view tag = "valued";
  static constexpr auto fields() { return std::make_tuple(field("value", &Valued::value)); }
};
template <>
struct RecordTraits<Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields() { return std::make_tuple(field("either", &Holder::either)); }
};

namespace {

// An inlined record's members stand in its place, with the commas of the record around them.
TEST(RecordWriter, AnInlinedRecordsMembersStandInItsPlace) {
  EXPECT_EQ(to_json_text(Outer{1, {"a", 2}, true}), R"({"before":1,"name":"a","size":2,"after":true})");
  EXPECT_EQ(to_json_text(Outer{1, {"a", std::nullopt}, false}), R"({"before":1,"name":"a","size":null,"after":false})");
  EXPECT_EQ(to_json_text(Leading{{"b", 3}}), R"({"name":"b","size":3})");
}

// A variant of tagged records is a value: the alternative it holds, under its traits' tag key.
TEST(RecordWriter, AVariantOfTaggedRecordsIsWrittenAsTheAlternativeItHoldsWithItsTagFirst) {
  EXPECT_EQ(to_json_text(Holder{Plain{}}), R"({"either":{"kind":"plain"}})");
  EXPECT_EQ(to_json_text(Holder{Valued{7}}), R"({"either":{"kind":"valued","value":7}})");
}

}  // namespace
}  // namespace korvel::support::json
