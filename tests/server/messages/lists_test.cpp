/*
 * Checks the readers that turn an already parsed JSON value into a list of options or connections.
 * read_option_list and read_connection_list convert record by record and fail as a whole at the
 * first bad one. parse_connection_snapshot is stricter about content and also drops repeated ids.
 * Inputs pass through carried(), so keys are sorted and repeated names are merged before a reader
 * sees them, and the errors have no line or column to report.
 */
#include "server/messages/lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"

namespace {

using namespace korvel::server::messages;
using korvel::server::messages::test_frames::carried;

TEST(OptionList, ReadsObjectAndArrayRecords) {
  struct Case {
    std::string list;
    std::vector<OperandOption> expected;
  };
  // A record is an object or a [value, label] array. The value may be of any JSON kind, null and
  // nested objects included, and the label may be empty. In the fourth row the keys arrive as b,
  // a, c and are expected as a, b, c.
  const Case cases[] = {
      {"[]", {}},
      {R"([{"value":null,"label":"None"}])", {{nullptr, "None"}}},
      {R"([{"label":"Three","icon":"x","value":{"id":3}}])", {{{{"id", 3}}, "Three"}}},
      {R"([["on","On"],{"value":{"b":1,"a":2.0,"c":[-1]},"label":""}])",
       {{"on", "On"}, {{{"a", 2.0}, {"b", 1}, {"c", {-1}}}, ""}}},
      // The list arrives as a parsed value: a repeated name counts once, with its last value.
      {R"([{"label":1,"label":"x","value":0}])", {{0, "x"}}},
  };
  for (const auto& c : cases) {
    auto options = read_option_list(carried(c.list));
    ASSERT_TRUE(options) << c.list << "\n" << options.error().to_string();
    EXPECT_EQ(*options, c.expected) << c.list;
    // The size may already have been found wrong, since the EXPECT above does not stop the test;
    // bounding by both lists keeps the indexing in range.
    for (std::size_t i = 0; i < options->size() && i < c.expected.size(); ++i) {
      // Member order and number kinds as well: an ordered_json compares them.
      EXPECT_EQ((*options)[i].value.dump(), c.expected[i].value.dump()) << c.list;
    }
  }
}

// Shared by the option and the connection refusals, which both compare only the error text.
struct BadList {
  std::string list;
  std::string error;
};

TEST(OptionList, RefusesTheWholeListAtItsFirstBadElement) {
  // The order of the checks shows in rows with two faults: [1,2,3] is reported for its integer
  // label before its extra element, and {} for the missing value before the missing label. In the
  // last row good records stand on both sides of "x", and neither is returned.
  const BadList cases[] = {
      {R"({"value":1,"label":"x"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([["on"]])", "invalid length 1, expected struct OperandOption with 2 elements"},
      {R"([["on","On",1]])", "invalid length 3, expected fewer elements in array"},
      {R"([[1,2,3]])", "invalid type: integer `2`, expected a string"},
      {R"([{"value":1}])", "missing field `label`"},
      {R"([{"label":"x"}])", "missing field `value`"},
      {R"([{}])", "missing field `value`"},
      {R"([{"value":1,"label":2}])", "invalid type: integer `2`, expected a string"},
      {R"([{"value":1,"label":null}])", "invalid type: null, expected a string"},
      {R"([{"value":1,"label":"ok"},"x",{"value":2,"label":"ok"}])",
       "invalid type: string \"x\", expected struct OperandOption"},
  };
  for (const auto& c : cases) {
    auto options = read_option_list(carried(c.list));
    ASSERT_FALSE(options) << c.list;
    EXPECT_EQ(options.error().to_string(), c.error) << c.list;
  }
}

TEST(ConnectionList, RefusesBadRecordsWithTheReadersText) {
  // The flag must be a real boolean: "true", 1 and null are all refused. When several members are
  // missing, id is named before title.
  const BadList cases[] = {
      {R"("none")", "invalid type: string \"none\", expected a sequence"},
      {R"([{"id":"a","title":"A","connected":"true"}])", "invalid type: string \"true\", expected a boolean"},
      {R"([{"id":"a","title":"A","connected":1}])", "invalid type: integer `1`, expected a boolean"},
      {R"([{"id":"a","title":"A","connected":null}])", "invalid type: null, expected a boolean"},
      // Members are met in key order: of two bad ones the smaller name is reported.
      {R"([{"title":5,"id":6,"connected":true}])", "invalid type: integer `6`, expected a string"},
      {R"([{"connected":true}])", "missing field `id`"},
      {R"([{"id":"a","connected":true}])", "missing field `title`"},
      {R"([["a","A"]])", "invalid length 2, expected struct ConnectionEntry with 3 elements"},
      {R"([["a","A",true,null]])", "invalid length 4, expected fewer elements in array"},
      {"[7]", "invalid type: integer `7`, expected struct ConnectionEntry"},
  };
  for (const auto& c : cases) {
    auto entries = read_connection_list(carried(c.list));
    ASSERT_FALSE(entries) << c.list;
    EXPECT_EQ(entries.error().to_string(), c.error) << c.list;
  }
}

TEST(ConnectionSnapshot, KeepsTheLastEntryOfEachIdWhereItStands) {
  struct Case {
    std::string list;
    std::vector<ConnectionEntry> expected;
  };
  // Of entries with the same id only the last survives, at its own position rather than that of
  // the first. In the fifth row the ids run a, b, b, c, a; the entries at 0 and 1 are superseded,
  // which leaves b, c, a with the later titles. An id of one space is not empty and is kept.
  const Case cases[] = {
      {"[]", {}},
      {R"([["a","A",true]])", {{"a", "A", true}}},
      {R"([{"id":"a","title":"A","connected":true},{"id":"a","title":"A2","connected":false}])", {{"a", "A2", false}}},
      {R"([["a","A",true],["b","B",false],["a","A3",true]])", {{"b", "B", false}, {"a", "A3", true}}},
      {R"([["a","A",true],["b","B",false],["b","B2",true],["c","C",false],["a","A",false]])",
       {{"b", "B2", true}, {"c", "C", false}, {"a", "A", false}}},
      {R"([[" ","A",true],["A","x",true]])", {{" ", "A", true}, {"A", "x", true}}},
  };
  for (const auto& c : cases) {
    auto snapshot = parse_connection_snapshot(carried(c.list));
    ASSERT_TRUE(snapshot) << c.list;
    EXPECT_EQ(*snapshot, c.expected) << c.list;
  }
}

TEST(ConnectionSnapshot, RefusesTheWholeSnapshotForAnEmptyIdOrTitleOrABadList) {
  // One empty id or title discards the valid entries too, whether it stands before or after them.
  // In the fourth row the later entry for "a" has no title, and the reader does not fall back to
  // the earlier one.
  const std::string lists[] = {
      R"([["a","A",true],["","B",true]])",
      R"([["","B",true],["a","A",true]])",
      R"([["a","",true]])",
      R"([["a","A",true],["a","",false]])",
      R"("none")",
      R"([["a","A",1]])",
  };
  for (const auto& list : lists) {
    EXPECT_FALSE(parse_connection_snapshot(carried(list))) << list;
  }
}

TEST(ConnectionSnapshot, LeavesTheMessagesValueIntact) {
  // The id appears twice so that the parse has an entry to drop; a reader that edited its argument
  // would then leave it different from the copy.
  const auto value = carried(R"([["a","A",true],["a","B",true]])");
  const auto copy = value;
  ASSERT_TRUE(parse_connection_snapshot(value));
  EXPECT_EQ(value, copy);
}

}  // namespace
