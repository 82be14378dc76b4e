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
template <>
struct RecordTraits<Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr std::string_view tag_key = "kind";
  static constexpr auto held = &Envelope::value;
};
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
