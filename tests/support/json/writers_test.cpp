/*
 * Compares the exact JSON text that to_json_text gives for small sample records. A record type is
 * described by a RecordTraits specialization: a name, a tag with or without its own tag key, and
 * the members to write. The writer is reached through the value's type alone, so these
 * specializations decide the member names, their order and where a tag appears. They stand in the
 * template's own namespace and ahead of the tests, because C++ requires an explicit specialization
 * to be declared before a use that would instantiate it.
 */
#include "support/json/writers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace {

struct Note {
  std::optional<std::string> text;
};
struct Ping {};
struct Envelope {
  std::variant<Note, Ping> value;
};
struct Ask {
  int id = 0;
};

}  // namespace

namespace korvel::support::json {

// Gives a tag but no tag key, since the key "kind" comes from the Envelope around it. An absent
// text removes the whole member, where a plain field would write null.
template <>
struct RecordTraits<Note> {
  static constexpr std::string_view name = "Note";
  static constexpr std::string_view tag = "note";
  static constexpr auto fields() { return std::make_tuple(omitted_when_absent("text", &Note::text)); }
};
template <>
struct RecordTraits<Ping> {
  static constexpr std::string_view name = "Ping";
  static constexpr std::string_view tag = "ping";
  static constexpr auto fields() { return std::tuple<>{}; }
};
// Lists no fields: held points at the variant, and the alternative's members are written straight
// into the envelope's own object. That is why the output has no "value" key.
template <>
struct RecordTraits<Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr std::string_view tag_key = "kind";
  static constexpr auto held = &Envelope::value;
};
// Carries both key and tag itself, so an Ask needs no envelope, even as an element of an array.
template <>
struct RecordTraits<Ask> {
  static constexpr std::string_view name = "Ask";
  static constexpr std::string_view tag_key = "event";
  static constexpr std::string_view tag = "ask";
  static constexpr auto fields() { return std::make_tuple(field("id", &Ask::id)); }
};

}  // namespace korvel::support::json

namespace {

using korvel::support::json::to_json_text;

TEST(JsonWriters, WritesTaggedRecordsWithTheirTagFirst) {
  EXPECT_EQ(to_json_text(Envelope{Note{"hi"}}), R"({"kind":"note","text":"hi"})");
  // A tagged record whose every member is left out is its tag alone.
  EXPECT_EQ(to_json_text(Envelope{Note{std::nullopt}}), R"({"kind":"note"})");
  EXPECT_EQ(to_json_text(Envelope{Ping{}}), R"({"kind":"ping"})");
  // A record that names its own tag key is tagged wherever it is written.
  EXPECT_EQ(to_json_text(std::vector<Ask>{{1}, {-2}}), R"([{"event":"ask","id":1},{"event":"ask","id":-2}])");
}

}  // namespace

namespace korvel::support::json {
namespace {

struct Shared {
  std::string name;
  std::optional<int> size;
};
// The shared record sits between two plain members, so a comma is needed on both sides of its
// inlined members.
struct Outer {
  int before = 0;
  Shared shared;
  bool after = false;
};
// Here the inlined record comes first, so no comma may precede its first member.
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

// Uses field for the optional size, so an empty one stays in the output as "size":null.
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
// Both alternatives of Either name the tag key themselves, because Holder writes the variant as an
// ordinary field and supplies no key.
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
