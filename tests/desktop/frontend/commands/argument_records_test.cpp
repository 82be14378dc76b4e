// Reading the argument records: both forms, byte order of members, first failure only, the
// expectation texts.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/frontend/commands/argument_records.hpp"
#include "support/json/parse.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

namespace json = support::json;

// Reduces one read to a single text, so that a table can hold success and failure alike: "ok", or
// the error as the reader words it.
template <class T>
std::string read_text(std::string_view text) {
  auto value = json::parse(text);
  // The prefix keeps a typing error in a row's JSON apart from a failure of the record reader,
  // whose texts are compared without it.
  if (!value) return "parse: " + value.error().to_string();
  // The parsed value is moved in, since nothing needs it after the read.
  auto read = json::read_canonical<T>(std::move(*value));
  return read ? std::string("ok") : read.error().to_string();
}

struct Case {
  // A plain function pointer lets rows for different record types share one table: each
  // read_text<T> is its own function with the same signature.
  std::string (*read)(std::string_view);
  std::string text;
  std::string outcome;
};

TEST(ArgumentRecords, ReadOrFailWithTheSharedTexts) {
  // The record's members are read in byte order, not as written: {"row":"a","col":"b","boardId":1}
  // passes boardId, then fails on col, so the text names "b" and never "a". Missing fields come up
  // only after the given ones were read, which is why a lone boardId of 2147483648, one above the
  // i32 maximum, reports its range. In the array form position decides: in [1,0,2,[],...] the 1
  // becomes the id, 0 the boardId, 2 the row, and the first list lands on col.
  const std::vector<Case> cases{
      // Items: both forms; the id left out of the array form shifts every field.
      {read_text<SetItemDto>, R"({"boardId":1,"row":0,"col":2,"states":[],"triggers":[],"events":[]})", "ok"},
      {read_text<SetItemDto>, R"([null,1,0,2,[],[],[]])", "ok"},
      {read_text<SetItemDto>, R"([1,0,2,[],[],[]])", "invalid type: sequence, expected i32"},
      {read_text<SetItemDto>, R"({"boardId":1,"row":0,"col":2,"triggers":[],"events":[]})", "missing field `states`"},
      {read_text<SetItemDto>, R"({"boardId":1,"row":0,"col":2,"states":null,"triggers":[],"events":[]})",
       "invalid type: null, expected a sequence"},
      {read_text<SetItemDto>, R"({"row":"a","col":"b","boardId":1})", "invalid type: string \"b\", expected i32"},
      {read_text<SetItemDto>, R"({"boardId":1,"Row":[1],"row":0,"col":2,"states":[],"triggers":[],"events":[]})", "ok"},
      {read_text<SetItemDto>, "null", "invalid type: null, expected struct SetItemDto"},
      {read_text<SetItemDto>, R"({"boardId":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {read_text<SetItemDto>, R"({"boardId":1.0})", "invalid type: floating point `1.0`, expected i32"},
      // Actions: the one default, children, lengths.
      {read_text<SetActionDto>, R"({"uuid":"u","type":"delay","group":"system","children":{}})", "ok"},
      {read_text<SetActionDto>, R"({"uuid":"u","type":"delay","group":"system","enabled":null,"children":{}})",
       "invalid type: null, expected a boolean"},
      {read_text<SetActionDto>, R"({"uuid":"u","type":"delay","group":"system"})", "missing field `children`"},
      {read_text<SetActionDto>, R"({"uuid":"u","type":"t","group":"g","children":{"then":{}}})",
       "invalid type: map, expected a sequence"},
      {read_text<SetActionDto>, R"({"uuid":"u","type":"t","group":"g","settings":{},"children":{}})",
       "invalid type: map, expected a string"},
      {read_text<SetActionDto>, R"([null,"u","t","g",null,true])",
       "invalid length 6, expected struct SetActionDto with 7 elements"},
      {read_text<SetActionDto>, R"([null,"u","t","g",null])",
       "invalid length 5, expected struct SetActionDto with 7 elements"},
      {read_text<SetActionDto>, R"([null,"u","t","g",null,true,{},1])",
       "invalid length 8, expected fewer elements in array"},
      {read_text<SetActionDto>, R"([null,"u","t","g",null,true,{"then":[[null,"v","t","g",null,true,{}]]}])", "ok"},
      // Colours and titles: the single-field record, enumerations in both forms.
      {read_text<SetColorDto>, "{}", "ok"},
      {read_text<SetColorDto>, "[]", "invalid length 0, expected struct SetColorDto with 1 element"},
      {read_text<SetColorDto>, "[null]", "ok"},
      {read_text<SetColorDto>, "[null,null]", "invalid length 2, expected fewer elements in array"},
      {read_text<SetTitleDto>, R"({"align":{"top":null}})", "ok"},
      {read_text<SetTitleDto>, R"({"align":{"top":1}})", "invalid type: integer `1`, expected unit"},
      {read_text<SetTitleDto>, R"({"align":{}})", "invalid value: map, expected map with a single key"},
      {read_text<SetTitleDto>, R"({"align":3})", "invalid type: integer `3`, expected string or map"},
      {read_text<SetTitleDto>, R"({"align":"Top"})",
       "unknown variant `Top`, expected one of `top`, `middle`, `bottom`"},
      {read_text<SetTitleDto>, R"({"align":"center"})",
       "unknown variant `center`, expected one of `top`, `middle`, `bottom`"},
      {read_text<SetIconDto>, R"({"path":"p"})", "missing field `version`"},
      {read_text<SetIconDto>, R"({"path":"p","version":null})", "invalid type: null, expected i32"},
      {read_text<SetEventDto>, R"({"name":"e"})", "missing field `id`"},
      {read_text<SetEventActionsDto>, R"({"actions":[],"subscriptions":[]})", "ok"},
      // Deck editing records.
      {read_text<CreateBoardDto>, R"({"profileId":3,"pinned":true,"autoReturn":false,"name":null})", "ok"},
      {read_text<CreateBoardDto>, R"([3,"Main",false,true])", "ok"},
      {read_text<CreateBoardDto>, R"([3,null,false])", "invalid length 3, expected struct CreateBoardDto with 4 elements"},
      {read_text<CreateBoardDto>, R"([3,null,false,true,0])", "invalid length 5, expected fewer elements in array"},
      {read_text<CreateBoardDto>, R"([])", "invalid length 0, expected struct CreateBoardDto with 4 elements"},
      {read_text<CreateBoardDto>, R"({"profileId":-2147483648,"pinned":true,"autoReturn":false})", "ok"},
      {read_text<UpdateBoardDto>, R"({"boardId":1,"autoReturn":true,"color":[1,2]})", "ok"},
      {read_text<GetLayoutDto>, R"({"profileId":1,"rows":"4"})", "invalid type: string \"4\", expected i32"},
      {read_text<SetRoutineActionsDto>, R"({"id":1,"actions":[],"params":[{"key":"x","name":"X","type":"number"}]})",
       "ok"},
      {read_text<SetRoutineActionsDto>, R"({"id":1,"actions":[],"params":null})",
       "invalid type: null, expected a sequence"},
      {read_text<CreateVariableDto>, R"({"name":"v","type":"Number","persistent":true})",
       "unknown variant `Number`, expected one of `string`, `number`, `boolean`"},
      {read_text<CreateVariableDto>, R"({"name":"v","type":{"number":null},"persistent":true})", "ok"},
      {read_text<UpdateVariableDto>, R"({"uuid":"u","name":"n","persistent":true,"value":[]})",
       "data did not match any variant of untagged enum VariableValueDto"},
      {read_text<UpdateVariableDto>, R"({"uuid":"u","name":"n","persistent":true})", "missing field `value`"},
      {read_text<domain::PackageType>, R"("theme")", "unknown variant `theme`, expected `plugin` or `iconset`"},
      {read_text<domain::PackageType>, R"("Plugin")", "unknown variant `Plugin`, expected `plugin` or `iconset`"},
      // Settings: nested records in either form.
      {read_text<SettingsDto>, R"({"server":[8723,"AllowAll"],"tray":[false],"analytics":{"enabled":true}})", "ok"},
      {read_text<SettingsDto>, R"([[8723,"AllowAll"],[false],[true]])", "ok"},
      {read_text<SettingsDto>, R"([[8723,"AllowAll"],[false]])",
       "invalid length 2, expected struct SettingsDto with 3 elements"},
      {read_text<SettingsDto>, R"({"server":[0,"BlockAll"],"tray":null,"analytics":[true]})",
       "invalid type: null, expected struct TraySettingsDto"},
      {read_text<SettingsDto>, R"({"server":[65536,"AllowAll"],"tray":[true],"analytics":[true]})",
       "invalid value: integer `65536`, expected u16"},
      {read_text<SettingsDto>, R"({"server":{"port":1,"connectionPolicy":"allowAll"},"tray":[true],"analytics":[true]})",
       "unknown variant `allowAll`, expected one of `AllowAll`, `AskFirst`, `BlockAll`"},
      {read_text<SettingsDto>, R"({"server":{"port":1,"connectionPolicy":{"AskFirst":null}},"tray":[true]})",
       "missing field `analytics`"},
  };
  // The row's JSON is added to the message, because the outcome alone does not tell which of the
  // many rows failed.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

// Reads whole records and looks at the values, where the table above sees only success or the
// error text.
TEST(ArgumentRecords, KeepWhatWasGiven) {
  // The array form gives id 7, boardId 1, row 0 and col 2, followed by the three lists. The
  // records inside are written as objects, so both forms mix within one value.
  auto item = json::read_canonical<SetItemDto>(*json::parse(
      R"([7,1,0,2,[{"uuid":"s","title":{"value":"T","align":"bottom"},"color":null}],)"
      R"([{"type":"PRESS","actions":[{"uuid":"a","type":"t","group":"g","children":{"then":[]}}]}],[]])"));
  // An assertion rather than an expectation, because the lines below dereference the result.
  ASSERT_TRUE(item.has_value()) << item.error().to_string();
  EXPECT_EQ(item->id, 7);
  EXPECT_EQ(item->col, 2);
  // The size is asserted before states[0] is used, as indexing an empty vector is undefined.
  ASSERT_EQ(item->states.size(), 1u);
  EXPECT_EQ(item->states[0].title->align, domain::TextAlign::Bottom);
  // A null for an optional member reads as no value, the same as leaving it out.
  EXPECT_FALSE(item->states[0].color.has_value());
  EXPECT_EQ(item->triggers[0].type, "PRESS");
  // The action was written without "enabled", so this is the default of the object form. The array
  // form has no such default: five elements out of seven fail in the table above.
  EXPECT_TRUE(item->triggers[0].actions[0].enabled);
  // The empty list under "then" is kept as an entry of its own and not dropped as if the key were
  // absent.
  EXPECT_EQ(item->triggers[0].actions[0].children.count("then"), 1u);

  // VariableValueDto is untagged, so the JSON type alone picks the alternative: the number 5
  // becomes a double and the string "5" stays text. An empty list fits no alternative and fails in
  // the table above.
  auto variable = json::read_canonical<UpdateVariableDto>(
      *json::parse(R"({"uuid":"u","name":"n","persistent":false,"value":5})"));
  ASSERT_TRUE(variable.has_value());
  EXPECT_EQ(std::get<double>(variable->value), 5.0);
  // The same record in its array form, with uuid, name, persistent and value in that order. The
  // string must not be turned into a number although it looks like one.
  auto text = json::read_canonical<UpdateVariableDto>(*json::parse(R"(["u","n",false,"5"])"));
  EXPECT_EQ(std::get<std::string>(text->value), "5");
}

// A state's parts in their array forms, each member in its place: the title's font comes first.
TEST(ArgumentRecords, StatePartsKeepTheirArrayOrder) {
  // The outer list holds the id, two texts, then title, icon and colour. The title reads as font,
  // value, align, colour, size, and the icon as id, path, version, colour, scale, mode. Neighbours
  // of the same type, such as font and value, could swap places without a read error, so each one
  // is given a different value and checked.
  auto state = json::read_canonical<SetStateDto>(*json::parse(
      R"([3,"s","On",["F","V","middle","#111",12],[4,"p.svg",2,"#222",80,"fill"],["#333"]])"));
  ASSERT_TRUE(state.has_value()) << state.error().to_string();
  EXPECT_EQ(state->title->font, "F");
  EXPECT_EQ(state->title->value, "V");
  EXPECT_EQ(state->title->align, domain::TextAlign::Middle);
  EXPECT_EQ(state->title->color, "#111");
  EXPECT_EQ(state->title->size, 12);
  EXPECT_EQ(state->icon->id, 4);
  EXPECT_EQ(state->icon->path, "p.svg");
  EXPECT_EQ(state->icon->version, 2);
  EXPECT_EQ(state->icon->color, "#222");
  EXPECT_EQ(state->icon->scale, 80);
  EXPECT_EQ(state->icon->mode, domain::IconColorMode::Fill);
  EXPECT_EQ(state->color->value, "#333");
  // A title has five fields, so a sixth element is one too many. Too many elements and too few
  // give different texts: the first speaks of fewer elements, the second names the record and its
  // length.
  EXPECT_EQ(read_text<SetTitleDto>(R"(["F","V","middle","#111",12,1])"),
            "invalid length 6, expected fewer elements in array");
  // Two elements out of six: the array form needs all of them, even those an object may leave out.
  EXPECT_EQ(read_text<SetIconDto>(R"([4,"p.svg"])"), "invalid length 2, expected struct SetIconDto with 6 elements");
  // A bare number is neither form, so the text names the whole record instead of a field.
  EXPECT_EQ(read_text<SetTitleDto>("7"), "invalid type: integer `7`, expected struct SetTitleDto");
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
