/*
 * Pins the JSON text of the profile archive and its manifest, byte for byte when writing and
 * message for message when reading. A sample record goes through the writer, and the same expected
 * text goes back through the reader, so both sides are held to one format. The reading tests wrap
 * small JSON fragments in a valid document and compare the whole error string, including line and
 * column. Since columns count from the start of the text, a changed wrapper moves the number in
 * the cases built on it. The remaining tests cover defaults, repeated keys, nesting depth and
 * number types.
 */
#include "application/transfer/profile_archive.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::application::transfer {
namespace {

// The expected text spells out the format name and the version, while the input uses the
// constants, so changing either constant fails here. There is no newline after the closing brace.
TEST(ProfileArchiveWriting, ManifestIsExactlyFourLines) {
  EXPECT_EQ(write_manifest({std::string(archive_format), archive_version}),
            "{\n  \"format\": \"korvel-profile\",\n  \"version\": 1\n}");
}

// Gives the writer one value of each awkward kind: a negative column, a page at position 0 that
// must not be mistaken for no page, a layout with rows but no columns, and optionals left empty.
// Both the writing and the read-back check compare against this record, so a change here needs the
// same change in the expected text.
TransferProfileArchive small_profile() {
  TransferAction branch{.type = "if-else", .group = "system", .settings = R"({"a":"q\"b\\"})", .enabled = false};
  // "then" is filled before "else", yet the expected text has "else" first: roles come out in key
  // order, not in the order they were added. The empty "else" list must survive as [] and not be
  // dropped.
  branch.children["then"] = {TransferAction{.type = "press", .group = "keys", .settings = std::nullopt}};
  branch.children["else"] = {};
  TransferItem item{.row = 1, .col = -2};
  item.states.push_back(TransferState{.name = "Ünïcode ✓",
                                      .title = TransferTitle{.value = "Line\nTwo", .align = domain::TextAlign::Bottom},
                                      .icon = TransferIcon{.path = "/files/a.svg", .scale = 3, .mode = "fill"},
                                      .color = std::nullopt});
  item.triggers.push_back(TransferTrigger{.type = "press", .actions = {branch}});
  item.events.push_back(TransferEvent{
      .name = "ev", .subscriptions = {TransferEventSubscription{.group = "p", .kind = "k", .settings = "{}"}}});
  TransferBoard board{.uuid = "b-1", .page = TransferPage{0}, .items = {item}};
  return TransferProfileArchive{.name = "Mine", .layout = TransferLayout{.rows = 3}, .boards = {board}};
}

// Compares the complete output, so indentation, member order and escaping are all part of the
// contract. Empty optionals are written as null instead of being left out, an empty map as {} and
// an empty list as []. Non-ASCII characters stay as raw UTF-8 and slashes are not escaped. In this
// raw literal the \n of the title is the two-character JSON escape, not a line break.
TEST(ProfileArchiveWriting, ProfileIsPrettyWithEveryKeyAndRawUtf8) {
  const std::string expected = R"({
  "name": "Mine",
  "layout": {
    "rows": 3,
    "cols": null
  },
  "style": null,
  "boards": [
    {
      "uuid": "b-1",
      "name": null,
      "icon": null,
      "page": {
        "position": 0
      },
      "autoReturn": false,
      "items": [
        {
          "row": 1,
          "col": -2,
          "states": [
            {
              "name": "Ünïcode ✓",
              "title": {
                "value": "Line\nTwo",
                "align": "bottom",
                "font": null,
                "color": null,
                "size": null
              },
              "icon": {
                "path": "/files/a.svg",
                "color": null,
                "scale": 3,
                "mode": "fill"
              },
              "color": null
            }
          ],
          "triggers": [
            {
              "type": "press",
              "actions": [
                {
                  "type": "if-else",
                  "group": "system",
                  "settings": "{\"a\":\"q\\\"b\\\\\"}",
                  "enabled": false,
                  "children": {
                    "else": [],
                    "then": [
                      {
                        "type": "press",
                        "group": "keys",
                        "settings": null,
                        "enabled": true,
                        "children": {}
                      }
                    ]
                  }
                }
              ]
            }
          ],
          "events": [
            {
              "name": "ev",
              "enabled": true,
              "settings": null,
              "subscriptions": [
                {
                  "group": "p",
                  "kind": "k",
                  "settings": "{}"
                }
              ],
              "actions": []
            }
          ]
        }
      ]
    }
  ]
})";
  EXPECT_EQ(write_profile(small_profile()), expected);
  // Reads the expected text rather than the writer's output, and the check above does not stop the
  // test, so a writer fault and a reader fault show up separately.
  auto back = read_profile(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, small_profile());
}

// A document with one board whose one item has one trigger holding `action`.
std::string with_action(const std::string& action) {
  // The text before the action is 111 characters long, so an action starts at column 112. A bare 7
  // is reported there, and {"type":"t","group":"g"}, 24 characters long, is reported at its
  // closing brace, column 135. Editing this prefix shifts the expected columns of the tests that
  // use it.
  return R"({"name":"p","boards":[{"uuid":"u","items":[{"row":0,"col":0,"states":[],"triggers":[{"type":"press","actions":[)" +
         action + "]}],\"events\":[]}]}]}";
}

// Covers faults of the document as a whole and the leniencies that must stay: a record given as an
// array, unknown keys, and white space after the end.
TEST(ProfileArchiveReading, DocumentsGiveTheRecordOrTheExactText) {
  struct Case {
    std::string label;
    std::string text;
    std::string error;  // empty: reads
  };
  // The column depends on the fault. A wrong scalar is reported at its last character: 1.0 fills
  // columns 51 to 53 and gives 53. A missing field or a short array is reported at the closing
  // bracket, a repeated key at its closing quote, and an extra element at its first character. An
  // object or list where another type belongs is reported one column earlier than its opening
  // bracket: with settings as an object, the brace is at 147 and the error says 146.
  const std::vector<Case> cases = {
      {"minimal", R"({"name":"p","boards":[]})", ""},
      {"array form", R"(["p", null, null, []])", ""},
      {"array form too short", R"(["p", null, null])",
       "invalid length 3, expected struct TransferProfileArchive with 4 elements at line 1 column 17"},
      {"array form too long", R"(["p", null, null, [], 5])", "trailing characters at line 1 column 23"},
      {"missing children", with_action(R"({"type":"t","group":"g"})"),
       "missing field `children` at line 1 column 135"},
      {"missing on a later line", "{\n  \"name\": \"p\"\n}", "missing field `boards` at line 3 column 1"},
      {"duplicate field", R"({"name":"p","name":"q","boards":[]})", "duplicate field `name` at line 1 column 18"},
      {"unknown keys of any shape skipped", R"({"x":{"y":[1,{"z":null}]},"Name":1,"name":"p","boards":[]})", ""},
      {"role given twice keeps the later list",
       with_action(R"({"type":"t","group":"g","children":{"r":[{"type":"x","group":"y","children":{}}],"r":[]}})"), ""},
      {"settings as an object", with_action(R"({"type":"t","group":"g","settings":{},"children":{}})"),
       "invalid type: map, expected a string at line 1 column 146"},
      {"children as a list", with_action(R"({"type":"t","group":"g","children":[]})"),
       "invalid type: sequence, expected a map at line 1 column 146"},
      {"null enabled", with_action(R"({"type":"t","group":"g","enabled":null,"children":{}})"),
       "invalid type: null, expected a boolean at line 1 column 149"},
      {"float row", R"({"name":"p","boards":[{"uuid":"u","items":[{"row":1.0}]}]})",
       "invalid type: floating point `1.0`, expected i32 at line 1 column 53"},
      {"row out of range", R"({"name":"p","boards":[{"uuid":"u","items":[{"row":2147483648}]}]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 60"},
      {"quoted number", R"({"name":"p","boards":[{"uuid":"u","items":[{"row":"1"}]}]})",
       "invalid type: string \"1\", expected i32 at line 1 column 53"},
      {"board not a record", R"({"name":"p","boards":[7]})",
       "invalid type: integer `7`, expected struct TransferBoard at line 1 column 23"},
      {"align capitalised",
       R"({"name":"p","boards":[{"uuid":"u","items":[{"row":0,"col":0,"states":[{"title":{"align":"Top"}}]}]}]})",
       "unknown variant `Top`, expected one of `top`, `middle`, `bottom` at line 1 column 93"},
      {"align as an object",
       R"({"name":"p","boards":[{"uuid":"u","items":[{"row":0,"col":0,"states":[{"title":{"align":{"top":null}}}],"triggers":[],"events":[]}]}]})",
       ""},
      {"align as a number",
       R"({"name":"p","boards":[{"uuid":"u","items":[{"row":0,"col":0,"states":[{"title":{"align":1}}]}]}]})",
       "expected value at line 1 column 89"},
      {"byte-order mark", "\xEF\xBB\xBF{\"name\":\"p\",\"boards\":[]}", "expected value at line 1 column 1"},
      {"trailing text", R"({"name":"p","boards":[]} x)", "trailing characters at line 1 column 26"},
      {"trailing white space", "{\"name\":\"p\",\"boards\":[]} \r\n\t", ""},
  };
  // An empty error string marks a text that must read. In the other branch the ASSERT ends the
  // test if the text reads after all, because the next line needs an error to compare.
  for (const Case& c : cases) {
    auto read = read_profile(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.label << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(read.error(), c.error) << c.label;
    }
  }
}

// Each record in each of the places a fault can show: not a record (its name), as an object without its
// members (the first required one, in order), as too short an array (its member count), and the
// members that take free text or a default.
TEST(ProfileArchiveReading, EachRecordNamesItsFaults) {
  // These helpers nest a fragment ever deeper, and each adds a fixed prefix. A board starts at
  // column 23, an item at 44, a state at 71, a trigger at 85 and an event at 97. An icon sits 8
  // characters into its state, after {"icon":, which gives 71 + 8 = 79. Use these sums to work out
  // the column for a new case.
  const auto board = [](const std::string& v) { return R"({"name":"p","boards":[)" + v + "]}"; };
  const auto page = [&](const std::string& v) { return board(R"({"uuid":"u","items":[],"page":)" + v + "}"); };
  const auto item = [&](const std::string& v) { return board(R"({"uuid":"u","items":[)" + v + "]}"); };
  // An item whose list `list` holds the one value, its other lists empty.
  const auto in_item = [&](const std::string& list, const std::string& v) {
    std::string lists;
    // The order of the keys fixes the columns: values under "triggers" and "events" come after the
    // empty lists before them. All three lists are written because an item without them is refused
    // before the fragment's own result could be seen.
    for (const std::string key : {"states", "triggers", "events"}) {
      lists += ",\"" + key + "\":[" + (key == list ? v : "") + "]";
    }
    return item(R"({"row":0,"col":0)" + lists + "}");
  };
  const auto state = [&](const std::string& v) { return in_item("states", v); };
  const auto icon = [&](const std::string& v) { return state(R"({"icon":)" + v + "}"); };
  const auto trigger = [&](const std::string& v) { return in_item("triggers", v); };
  const auto event = [&](const std::string& v) { return in_item("events", v); };
  const auto subscription = [&](const std::string& v) {
    return event(R"({"name":"e","actions":[],"subscriptions":[)" + v + "]}");
  };
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // With several members missing, only the first in the reader's order is named. An event with
  // just a name and actions reports `subscriptions`, and one with a name and subscriptions reports
  // `actions`, at whatever position the keys stand in the text. A state has no required member, so
  // {} reads, but the array form still needs its 4 elements. The icon mode accepts free text,
  // unlike the title's align, which is limited to its variants.
  const std::vector<Case> cases = {
      {board("7"), "invalid type: integer `7`, expected struct TransferBoard at line 1 column 23"},
      {board("{}"), "missing field `uuid` at line 1 column 24"},
      {board("[]"), "invalid length 0, expected struct TransferBoard with 6 elements at line 1 column 24"},
      {board(R"({"uuid":"u","items":[],"autoReturn":"yes"})"),
       R"(invalid type: string "yes", expected a boolean at line 1 column 63)"},
      {page("7"), "invalid type: integer `7`, expected struct TransferPage at line 1 column 53"},
      {page("{}"), "missing field `position` at line 1 column 54"},
      {page("[]"), "invalid length 0, expected struct TransferPage with 1 element at line 1 column 54"},
      {page("[3]"), ""},
      {item("7"), "invalid type: integer `7`, expected struct TransferItem at line 1 column 44"},
      {item("{}"), "missing field `row` at line 1 column 45"},
      {item(R"({"row":0,"col":0})"), "missing field `states` at line 1 column 60"},
      {item("[]"), "invalid length 0, expected struct TransferItem with 5 elements at line 1 column 45"},
      {state("7"), "invalid type: integer `7`, expected struct TransferState at line 1 column 71"},
      {state("{}"), ""},
      {state("[]"), "invalid length 0, expected struct TransferState with 4 elements at line 1 column 72"},
      {state(R"({"name":5})"), "invalid type: integer `5`, expected a string at line 1 column 79"},
      {icon("7"), "invalid type: integer `7`, expected struct TransferIcon at line 1 column 79"},
      {icon("{}"), "missing field `path` at line 1 column 80"},
      {icon("[]"), "invalid length 0, expected struct TransferIcon with 4 elements at line 1 column 80"},
      {icon(R"({"path":"p","mode":"any text"})"), ""},
      {icon(R"({"path":"p","mode":1})"), "invalid type: integer `1`, expected a string at line 1 column 98"},
      {icon(R"({"path":"p","scale":"1"})"), R"(invalid type: string "1", expected i32 at line 1 column 101)"},
      {trigger("7"), "invalid type: integer `7`, expected struct TransferTrigger at line 1 column 85"},
      {trigger("{}"), "missing field `type` at line 1 column 86"},
      {trigger(R"({"type":"press"})"), "missing field `actions` at line 1 column 100"},
      {trigger("[]"), "invalid length 0, expected struct TransferTrigger with 2 elements at line 1 column 86"},
      {event("7"), "invalid type: integer `7`, expected struct TransferEvent at line 1 column 97"},
      {event("{}"), "missing field `name` at line 1 column 98"},
      {event(R"({"name":"e","actions":[]})"), "missing field `subscriptions` at line 1 column 121"},
      {event(R"({"name":"e","subscriptions":[]})"), "missing field `actions` at line 1 column 127"},
      {event(R"({"name":"e","subscriptions":[],"actions":[],"enabled":0})"),
       "invalid type: integer `0`, expected a boolean at line 1 column 151"},
      {event("[]"), "invalid length 0, expected struct TransferEvent with 5 elements at line 1 column 98"},
      {subscription("7"), "invalid type: integer `7`, expected struct TransferEventSubscription at line 1 column 139"},
      {subscription("{}"), "missing field `group` at line 1 column 140"},
      {subscription(R"({"group":"g"})"), "missing field `kind` at line 1 column 151"},
      {subscription("[]"),
       "invalid length 0, expected struct TransferEventSubscription with 3 elements at line 1 column 140"},
      {subscription(R"(["g","k"])"),
       "invalid length 2, expected struct TransferEventSubscription with 3 elements at line 1 column 147"},
      {with_action("7"), "invalid type: integer `7`, expected struct TransferAction at line 1 column 112"},
      {with_action("{}"), "missing field `type` at line 1 column 113"},
      {with_action(R"({"type":"t"})"), "missing field `group` at line 1 column 123"},
      {with_action("[]"), "invalid length 0, expected struct TransferAction with 5 elements at line 1 column 113"},
      {with_action(R"({"type":"t","group":"g","children":{"r":7}})"),
       "invalid type: integer `7`, expected a sequence at line 1 column 152"},
      {R"({"boards":[]})", "missing field `name` at line 1 column 13"},
      {R"({"name":"p","boards":[],"layout":7})",
       "invalid type: integer `7`, expected struct TransferLayout at line 1 column 34"},
      {"7", "invalid type: integer `7`, expected struct TransferProfileArchive at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto read = read_profile(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
  // The manifest follows the same rules as the profile. In ["f",1,2] the two members are read
  // first and the surplus 2 at column 8 is what gets refused, so the message speaks of trailing
  // characters and not of a wrong length.
  const Case manifests[] = {
      {"7", "invalid type: integer `7`, expected struct TransferManifest at line 1 column 1"},
      {"{}", "missing field `format` at line 1 column 2"},
      {R"({"format":"f"})", "missing field `version` at line 1 column 14"},
      {"[]", "invalid length 0, expected struct TransferManifest with 2 elements at line 1 column 2"},
      {R"(["f",1,2])", "trailing characters at line 1 column 8"},
  };
  for (const Case& c : manifests) {
    auto read = read_manifest(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

// Keys are matched by exact case, so "Enabled" is an unknown key that gets skipped and the action
// keeps its default of true. A role repeated inside children replaces the earlier list without
// merging, whereas a repeated member of a record, such as a second "name", is an error.
TEST(ProfileArchiveReading, DefaultsAndLaterRoleWin) {
  auto read = read_profile(with_action(R"({"type":"t","group":"g","Enabled":false,"children":{"r":[{"type":"x","group":"y","children":{}}],"r":[]}})"));
  ASSERT_TRUE(read) << read.error();
  // The fixed zeros rely on with_action building exactly one board, item, trigger and action, and
  // on the ASSERT above having confirmed that the read succeeded.
  const TransferAction& action = read->boards[0].items[0].triggers[0].actions[0];
  EXPECT_TRUE(action.enabled);
  ASSERT_EQ(action.children.count("r"), 1u);
  EXPECT_TRUE(action.children.at("r").empty());
  EXPECT_FALSE(read->boards[0].auto_return);
  EXPECT_FALSE(read->boards[0].page);
}

// An action with `depth` generations of children below it, the deepest with "children": {}.
std::string nested_action(int depth) {
  std::string text;
  // Each round opens three containers: the action, its children object and the "then" list. The
  // second loop closes them in reverse, so both must run the same number of times.
  for (int i = 0; i < depth; ++i) {
    text += R"({"type":"t","group":"g","children":{"then":[)";
  }
  text += R"({"type":"t","group":"g","children":{}})";
  for (int i = 0; i < depth; ++i) {
    text += "]}}";
  }
  return text;
}

// Depth is counted in JSON containers, not in actions. The outermost action is the 9th container,
// and each generation adds three. With 39 generations the deepest action is number 9 + 3 * 39 =
// 126 and its empty children object number 127, which still reads. With 40 the same object would
// be number 130, which is too deep. Another object or list around the actions, or within each of
// them, would lower the number of generations that fit.
TEST(ProfileArchiveReading, ActionsNestThirtyNineLevelsButNotForty) {
  auto deep = read_profile(with_action(nested_action(39)));
  ASSERT_TRUE(deep) << deep.error();
  auto deeper = read_profile(with_action(nested_action(40)));
  ASSERT_FALSE(deeper);
  // Only the start of the message is compared; the column is left open.
  EXPECT_TRUE(deeper.error().starts_with("recursion limit exceeded at line 1 column ")) << deeper.error();
}

// read_manifest checks types and ranges, not meaning: a differently spelled format and a version
// of 2 are returned as they stand, so a caller has to compare them itself. The two refusals differ
// in kind. 1.0 is the wrong type even though it equals a whole number, while -1 is an integer, but
// outside the unsigned range, and so an invalid value.
TEST(ProfileArchiveReading, ManifestKeepsAnyFormatAndRefusesFloatVersions) {
  auto other = read_manifest(R"({"format":"Korvel-Profile","version":2})");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, (TransferManifest{"Korvel-Profile", 2}));
  auto fractional = read_manifest(R"({"format":"korvel-profile","version":1.0})");
  ASSERT_FALSE(fractional);
  EXPECT_EQ(fractional.error(), "invalid type: floating point `1.0`, expected u32 at line 1 column 40");
  auto negative = read_manifest(R"({"format":"korvel-profile","version":-1})");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "invalid value: integer `-1`, expected u32 at line 1 column 39");
}

}  // namespace
}  // namespace korvel::application::transfer
