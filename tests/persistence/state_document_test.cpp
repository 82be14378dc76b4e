/*
 * Checks the JSON text in which a StateSnapshot is stored, in both directions: encode_item_state
 * against exact expected bytes, then read_item_state, decode_item_state and stored_state_id
 * against hand-written and damaged texts. The three readers show a fault differently: the first
 * returns an error with a position, the second an empty snapshot, the third no id. Several tests
 * hold one function against another instead of a fixed answer: reads_back_unchanged must match a
 * real round trip, and stored_state_id must match the id of the full decode.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "persistence/state_document.hpp"

namespace korvel::persistence {
namespace {

using domain::ColorState;
using domain::IconColorMode;
using domain::IconState;
using domain::StateSnapshot;
using domain::TextAlign;
using domain::TitleState;

constexpr std::string_view all_null = R"({"id":null,"uuid":null,"title":null,"icon":null,"color":null})";

// All three nested states are engaged, so later tests can write through `s.title->`, `s.icon->`
// and `s.color->` unchecked. Its values are also spelled out in the first test and in the swaps of
// the last one, which must follow a change here.
StateSnapshot full_snapshot() {
  return StateSnapshot{
      .id = 12,
      .uuid = "0f8fad5b-d9cb-469f-a165-70867728950e",
      .title = TitleState{.value = "Mute", .align = TextAlign::Middle, .font = std::nullopt, .color = "#fff",
                          .size = 14},
      .icon = IconState{.id = 3, .path = "icons/mic.svg", .version = 1, .color = std::nullopt, .scale = std::nullopt,
                        .mode = IconColorMode::Stroke},
      .color = ColorState{.value = "#102030"},
  };
}

// Unwraps two layers: the result may be an error, and a successful result may hold no text. Either
// case records a non-fatal failure and yields an empty string, which the reader refuses.
std::string encode(const StateSnapshot& snapshot) {
  auto text = encode_item_state(snapshot);
  EXPECT_TRUE(text && *text);
  return text && *text ? **text : std::string();
}

TEST(StateDocument, WritesEveryMemberCompactlyInOrder) {
  EXPECT_EQ(encode(full_snapshot()),
            R"({"id":12,"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("title":{"value":"Mute","align":"Middle","font":null,"color":"#fff","size":14},)"
            R"("icon":{"id":3,"path":"icons/mic.svg","version":1,"color":null,"scale":null,"mode":"stroke"},)"
            R"("color":{"value":"#102030"}})");
  EXPECT_EQ(encode(StateSnapshot{}), all_null);
  // A nested state that is present but default is written member by member, not as null. Icon path
  // and version come out as "" and 0, in line with the reader, which refuses null for them.
  EXPECT_EQ(encode(StateSnapshot{.title = TitleState{}, .icon = IconState{}, .color = ColorState{}}),
            R"({"id":null,"uuid":null,"title":{"value":null,"align":null,"font":null,"color":null,"size":null},)"
            R"("icon":{"id":null,"path":"","version":0,"color":null,"scale":null,"mode":null},)"
            R"("color":{"value":null}})");
}

TEST(StateDocument, WritesTextsAndNumbersAsJson) {
  // The smallest 32-bit id is spelled as a subtraction because 2147483648 alone does not fit a
  // 32-bit int literal.
  const StateSnapshot snapshot{
      .id = -2147483647 - 1,
      .title = TitleState{.value = std::string("a\"b\\c\n\t\x01\x7f\xc3\xa9", 11), .align = TextAlign::Bottom},
      .icon = IconState{.path = "p", .version = -7, .scale = 2147483647, .mode = IconColorMode::Original},
  };
  EXPECT_EQ(encode(snapshot),
            "{\"id\":-2147483648,\"uuid\":null,"
            "\"title\":{\"value\":\"a\\\"b\\\\c\\n\\t\\u0001\x7f\xc3\xa9\",\"align\":\"Bottom\",\"font\":null,"
            "\"color\":null,\"size\":null},"
            "\"icon\":{\"id\":null,\"path\":\"p\",\"version\":-7,\"color\":null,\"scale\":2147483647,"
            "\"mode\":\"original\"},\"color\":null}");
}

// The outer result succeeds while the inner optional is empty, which keeps a null column apart
// from a failed encoding. Reading one gives no snapshot, whereas a faulty document gives an empty
// one.
TEST(StateDocument, NoSnapshotIsANullColumn) {
  const auto text = encode_item_state(std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
  EXPECT_EQ(decode_item_state(std::nullopt), std::nullopt);
}

TEST(StateDocument, WrittenDocumentsReadBack) {
  for (const StateSnapshot& snapshot :
       {full_snapshot(), StateSnapshot{}, StateSnapshot{.title = TitleState{.align = TextAlign::Top}},
        StateSnapshot{.icon = IconState{.path = "x", .version = 2, .mode = IconColorMode::Fill}}}) {
    // A refused document also decodes to the default snapshot, so the default case proves little
    // by itself; the filled cases show that the text was really read.
    EXPECT_EQ(decode_item_state(encode(snapshot)), snapshot);
  }
}

// A writer trusts this instead of reading its own document back, so it must agree with the reader.
TEST(StateDocument, ReadsBackUnchangedExactlyWhenTheReaderGivesTheSnapshotBack) {
  const std::string ill_formed = "a\xc3";
  // The explicit length of 10 keeps the zero byte; without it the string would end after 0x01 and
  // lose the four-byte character.
  const std::string tricky = std::string("q\"\\\n\x01\0\xf0\x9f\x8e\xb5", 10);
  std::vector<StateSnapshot> cases{full_snapshot(), StateSnapshot{}};
  // The last two texts are an encoded surrogate, U+D800, and an overlong form of the slash. Each
  // text goes into one member at a time, so a check that overlooks uuid, font, path or colour
  // value is caught.
  for (const std::string& text : {tricky, ill_formed, std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
    StateSnapshot s = full_snapshot();
    s.uuid = text;
    cases.push_back(s);
    s = full_snapshot();
    s.title->font = text;
    cases.push_back(s);
    s = full_snapshot();
    s.icon->path = text;
    cases.push_back(s);
    s = full_snapshot();
    s.color->value = text;
    cases.push_back(s);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const bool same = decode_item_state(encode(cases[i])) == cases[i];
    EXPECT_EQ(reads_back_unchanged(cases[i]), same);
  }
  // Both answers occur.
  EXPECT_TRUE(reads_back_unchanged(cases[2]));
  // Two snapshots come first, then four per text, so index 2 is the tricky text in uuid and index
  // 6 the ill-formed one. Inserting cases ahead of them shifts both.
  EXPECT_FALSE(reads_back_unchanged(cases[6]));
}

// Members may come in any order, missing nullable ones read as null, and unknown ones are skipped
// even when repeated. A struct may also be an array of its members in written order, and an enum
// an object whose single key is the variant and whose value is null.
TEST(StateDocument, ReadsTheFormsItTolerates) {
  const struct {
    std::string_view text;
    StateSnapshot expected;
  } cases[] = {
      {all_null, StateSnapshot{}},
      {"{}", StateSnapshot{}},
      {R"({"id":3})", StateSnapshot{.id = 3}},
      {R"({"foo":[1,{"x":2}],"id":3})", StateSnapshot{.id = 3}},
      {R"({"foo":1,"foo":2,"id":3})", StateSnapshot{.id = 3}},
      {" \n\t{ \"id\" :\r\n -4 }\n  ", StateSnapshot{.id = -4}},
      {R"({"color":{"value":"red"},"uuid":"u","id":1})",
       StateSnapshot{.id = 1, .uuid = "u", .color = ColorState{.value = "red"}}},
      {R"({"title":{"align":"Middle"}})", StateSnapshot{.title = TitleState{.align = TextAlign::Middle}}},
      {R"({"title":{"align":{"Middle":null}}})", StateSnapshot{.title = TitleState{.align = TextAlign::Middle}}},
      {R"({"icon":{"mode":{"fill":null},"version":5,"path":"p"}})",
       StateSnapshot{.icon = IconState{.path = "p", .version = 5, .mode = IconColorMode::Fill}}},
      {R"([7,"u",null,null,null])", StateSnapshot{.id = 7, .uuid = "u"}},
      {R"([null,null,["v","Top","f","c",9],[1,"p",2,"c",3,"original"],["x"]])",
       StateSnapshot{
           .title = TitleState{.value = "v", .align = TextAlign::Top, .font = "f", .color = "c", .size = 9},
           .icon = IconState{.id = 1, .path = "p", .version = 2, .color = "c", .scale = 3,
                             .mode = IconColorMode::Original},
           .color = ColorState{.value = "x"}}},
      {R"({"title":{"value":"\u00e9\n"}})", StateSnapshot{.title = TitleState{.value = "\xc3\xa9\n"}}},
      {R"({"id":2147483647})", StateSnapshot{.id = 2147483647}},
      {R"({"id":-2147483648})", StateSnapshot{.id = -2147483647 - 1}},
  };
  for (const auto& c : cases) {
    const auto read = read_item_state(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.expected) << c.text;
    EXPECT_EQ(decode_item_state(c.text), c.expected) << c.text;
    EXPECT_EQ(stored_state_id(c.text), c.expected.id) << c.text;
  }
}

// Strictness falls on known members: a repeated known key is refused, though a repeated unknown
// one passes above. Ids one past either 32-bit limit fail, as do arrays of the wrong length and
// anything but whitespace after the document.
TEST(StateDocument, AnyFaultGivesTheEmptySnapshot) {
  // Each of these carries an id (or more) that is lost with the rest of the document.
  const std::string_view refused[] = {
      R"({"id":1,"icon":{"path":"p"}})",             // icon without version
      R"({"id":1,"icon":{"version":1}})",            // icon without path
      R"({"id":1,"icon":{"path":null,"version":1}})",
      R"({"id":1,"icon":{"path":"p","version":null}})",
      R"({"id":1,"icon":{"path":3,"version":1}})",
      R"({"id":1,"title":{"align":"middle"}})",      // the document spells it with a capital
      R"({"id":1,"title":{"align":"MIDDLE"}})",
      R"({"id":1,"title":{"align":{"Middle":1}}})",
      R"({"id":1,"title":{"align":{"Middle":null,"Top":null}}})",
      R"({"id":1,"title":{"align":{}}})",
      R"({"id":1,"title":{"align":1}})",
      R"({"id":1,"icon":{"path":"p","version":1,"mode":"Stroke"}})",
      R"({"id":1,"icon":{"path":"p","version":1,"mode":nul}})",
      R"({"id":1.0})",
      R"({"id":1e0})",
      R"({"id":2147483648})",
      R"({"id":-2147483649})",
      R"({"id":"1"})",
      R"({"id":1,"id":2})",
      R"({"id":1,"title":{"size":1,"size":null}})",
      R"({"id":1,"uuid":5})",
      R"({"id":1,"title":"Mute"})",
      R"({"id":1,"color":["a","b"]})",
      R"({"id":1,"foo":[1,})",                        // skipped values must still be JSON
      R"([7,"u"])",
      R"([7,"u",null,null,null,null])",
      R"({"id":1} x)",
      R"({"id":1}{})",
      "null",
      "",
      "   ",
      "not json",
      "42",
      R"("text")",
  };
  for (std::string_view text : refused) {
    EXPECT_FALSE(read_item_state(text)) << text;
    // The optional is engaged and holds a default snapshot, so this result looks the same as that
    // of an all-null document; only read_item_state reports the difference.
    EXPECT_EQ(decode_item_state(text), StateSnapshot{}) << text;
    EXPECT_EQ(stored_state_id(text), std::nullopt) << text;
  }
}

// What the reader says of a fault, with where it found it.
TEST(StateDocument, FaultTextsSayWhatAndWhere) {
  // Columns count from 1 and mostly mark the start of the offending value: in {"id":2147483648}
  // six characters precede it, hence 7. A missing field is reported at its object's opening brace,
  // a duplicate at the second key.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"id":1,"icon":{"path":"p"}})", "missing field `version` at line 1 column 16"},
      {R"({"title":{"align":"middle"}})",
       "unknown variant `middle`, expected one of `Top`, `Middle`, `Bottom` at line 1 column 19"},
      {R"({"title":{"align":1}})", "invalid type: integer `1`, expected enum TextAlign at line 1 column 19"},
      {R"({"title":{"align":{"Top":null,"Middle":null}}})",
       "invalid value: map, expected map with a single key at line 1 column 19"},
      {R"({"title":{"align":{"Top":1}}})", "invalid type: integer `1`, expected unit variant at line 1 column 26"},
      {R"({"icon":{"path":"p","version":1,"mode":"Fill"}})",
       "unknown variant `Fill`, expected one of `stroke`, `fill`, `original` at line 1 column 40"},
      {R"({"title":{"size":1,"size":2}})", "duplicate field `size` at line 1 column 20"},
      {R"({"title":["v","Top"]})", "invalid length 2, expected struct TitleState with 5 elements at line 1 column 10"},
      {R"({"color":"red"})", R"(invalid type: string "red", expected struct ColorState at line 1 column 10)"},
      {R"({"icon":[1,"p",2,"c",3,"fill",7]})",
       "invalid length 7, expected struct IconState with 6 elements at line 1 column 9"},
      {R"({"uuid":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"({"id":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 7"},
      {R"([1])", "invalid length 1, expected struct StateSnapshot with 5 elements at line 1 column 1"},
      {R"("snapshot")", R"(invalid type: string "snapshot", expected struct StateSnapshot at line 1 column 1)"},
  };
  for (const auto& c : cases) {
    const auto read = read_item_state(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().to_string(), c.error) << c.text;
  }
}

// The id is read in place from documents in the written form; every text near that form, taken
// apart one byte at a time, must still give the id the full reader gives.
TEST(StateDocument, TheStoredIdAgreesWithTheReaderOnEveryNearbyText) {
  StateSnapshot escaped = full_snapshot();
  escaped.id = -2147483647 - 1;
  // The length of 12 keeps the final zero byte, which would otherwise end the string early.
  escaped.uuid = std::string("q\"\\/\b\f\n\r\t\x01\x7f\0", 12);
  escaped.title->value = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5";
  escaped.title->align = TextAlign::Bottom;
  escaped.title->size = 2147483647;
  escaped.icon->mode = IconColorMode::Original;
  const std::string documents[] = {
      encode(full_snapshot()),
      encode(escaped),
      std::string(all_null),
      encode(StateSnapshot{.id = 0, .title = TitleState{.align = TextAlign::Top}, .icon = IconState{},
                           .color = ColorState{}}),
      // Escapes the writer never produces but the reader takes, and one it refuses.
      R"({"id":7,"uuid":"\u00e9\/\uD83C\uDFB5","title":null,"icon":null,"color":null})",
      R"({"id":7,"uuid":"\uDFB5","title":null,"icon":null,"color":null})",
  };
  // Takes the full decode as the truth, a refused document counting as no id. The return value
  // tells whether an id was found, which the sweep below adds up.
  auto agrees = [](const std::string& text) {
    const auto decoded = decode_item_state(text);
    const auto expected = decoded ? decoded->id : std::nullopt;
    EXPECT_EQ(stored_state_id(text), expected) << text;
    return expected.has_value();
  };
  for (const std::string& document : documents) {
    // The id written as every kind of number, or as no number.
    for (std::string_view id : {"-0", "01", "-", "2147483648", "-2147483649", "99999999999", "1.5", "1e2", "\"1\""}) {
      std::string text = document;
      // The prefix {"id": is six characters long, and the first comma ends the id, since neither a
      // number nor null contains one. For 12 this replaces two characters from position 6.
      text.replace(6, text.find(',') - 6, id);
      agrees(text);
    }
  }
  // Whole values of the wrong kind elsewhere.
  const std::pair<std::string_view, std::string_view> swaps[] = {
      {"\"version\":1", "\"version\":null"}, {"\"version\":1", "\"version\":\"1\""},
      {"\"path\":\"icons/mic.svg\"", "\"path\":null"}, {"\"size\":14", "\"size\":-2147483649"},
      {"\"Middle\"", "\"middle\""}, {"\"Middle\"", "{\"Middle\":null}"}, {"\"stroke\"", "\"Stroke\""},
      {"\"#fff\"", "14"}, {"\"color\":{\"value\":\"#102030\"}", "\"color\":[\"#102030\"]"},
  };
  // Only the first document is altered, as the search texts come from full_snapshot. The assertion
  // also guards the replace, which would throw at npos.
  for (const auto& [from, to] : swaps) {
    std::string text = documents[0];
    ASSERT_NE(text.find(from), std::string::npos) << from;
    agrees(text.replace(text.find(from), from.size(), to));
  }
  // The empty piece deletes a byte, or leaves the text whole when nothing is removed. A 0 put
  // between the digits of 12 makes 102, while one in front makes 012, which is not a JSON number.
  const std::string_view pieces[] = {"", "0", "-", "\"", "\\", "}", ",", "\x80", "\x01"};
  std::size_t compared = 0;
  std::size_t with_id = 0;
  for (const std::string& document : documents) {
    for (std::size_t at = 0; at <= document.size(); ++at) {
      for (std::string_view piece : pieces) {
        // 0 inserts the piece, 1 overwrites a byte with it. The end position allows insertion
        // only, so the all-null document of 61 bytes gives 9 * 62 + 9 * 61 = 1107 texts.
        for (const std::size_t removed : {0, 1}) {
          if (at + removed > document.size()) continue;
          std::string text = document;
          text.replace(at, removed, piece);
          with_id += agrees(text);
          ++compared;
        }
      }
    }
  }
  // Most changes keep a readable id, so both outcomes are well covered.
  EXPECT_GT(with_id * 4, compared);
  // Together the two bounds keep with_id strictly between a quarter and a half of compared: out of
  // 1000 texts, 251 to 499 would pass.
  EXPECT_GT(compared, with_id * 2);
  EXPECT_EQ(stored_state_id(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace korvel::persistence
