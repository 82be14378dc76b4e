// Golden texts of the records the commands answer.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "desktop/frontend/commands/result_records.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

using support::json::to_json_text;
namespace services = application::services;
namespace records = application::action_service::records;

// Serialises filled-in records and compares the complete text, so a renamed, reordered or dropped
// member fails the test. The records follow one another in a single test and share no state.
// Several are written twice, once sparse and once fuller, to fix how absence looks: an optional
// without a value is null and an empty list is [].
TEST(ResultRecords, WriteEveryMemberInOrder) {
  domain::Profile bare{3, "P", std::nullopt, std::nullopt};
  EXPECT_EQ(to_json_text(bare), R"({"id":3,"name":"P","layout":null,"style":null})");
  // The layout is present but its cols is not, and the style sets only its first two members, so
  // nulls are checked inside nested objects too.
  domain::Profile full{3, "P", domain::Layout{3, 4, std::nullopt}, domain::Style{3, 2}};
  EXPECT_EQ(to_json_text(full),
            R"({"id":3,"name":"P","layout":{"profileId":3,"rows":4,"cols":null},"style":{"profileId":3,"spacing":2,)"
            R"("itemBorder":null,"itemBorderColor":null,"itemBorderRadius":null,"itemBackgroundColor":null,)"
            R"("itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":null}})");

  // Position 0 must be written as 0 and not be taken for a missing value.
  services::BoardDto board{5, "b-uuid", std::nullopt, std::nullopt, domain::Page{5, 0}, true};
  EXPECT_EQ(to_json_text(board),
            R"({"id":5,"uuid":"b-uuid","name":null,"icon":null,"page":{"boardId":5,"position":0},"autoReturn":true})");

  // The first item's state is left at its default. It is still written as an object with four null
  // members, not as null.
  services::BoardStateDto state{5, "u", "B", std::nullopt, std::nullopt, false, {services::ItemStateDto{1, 5, 0, 2, {}}}};
  // Here the title is present with nothing set, so it becomes an object full of nulls, where the
  // first item's absent title is a plain null.
  state.items.push_back(services::ItemStateDto{
      2, 5, 1, 1, services::CurrentStateDto{7, domain::TitleState{}, domain::IconState{std::nullopt, "/i.svg", 3},
                                            domain::ColorState{"#fff"}}});
  EXPECT_EQ(to_json_text(state),
            R"({"boardId":5,"uuid":"u","name":"B","icon":null,"page":null,"autoReturn":false,"items":[)"
            R"({"id":1,"boardId":5,"row":0,"col":2,"state":{"id":null,"title":null,"icon":null,"color":null}},)"
            R"({"id":2,"boardId":5,"row":1,"col":1,"state":{"id":7,"title":{"value":null,"align":null,"font":null,)"
            R"("color":null,"size":null},"icon":{"id":null,"path":"/i.svg","version":3,"color":null,"scale":null,)"
            R"("mode":null},"color":{"value":"#fff"}}}]})");

  records::ActionDto action{1, "a", "if-else", "system", 0, std::nullopt, true, {}};
  // A branch without actions must still appear. The map entry alone is enough to produce
  // "then":[].
  action.children["then"] = {};
  EXPECT_EQ(to_json_text(action),
            R"({"id":1,"uuid":"a","type":"if-else","group":"system","position":0,"settings":null,"enabled":true,)"
            R"("children":{"then":[]}})");

  services::ClientState selection{std::nullopt, 1, 2, std::nullopt};
  EXPECT_EQ(to_json_text(selection), R"({"clientId":null,"profileId":1,"boardId":2,"backBoardId":null})");

  // The lists left out of the initialiser are empty, and they are written as [] and not as null.
  EXPECT_EQ(to_json_text(ImportProfileResultDto{4, {}}),
            R"({"profileId":4,"missingRoutineUuids":[],"missingVariableUuids":[],"itemsMissingVariables":[]})");
  EXPECT_EQ(to_json_text(ImportProfileResultDto{4, {"r"}, {"v"}, {{7, std::nullopt, 1, 2, "Mute"}}}),
            R"({"profileId":4,"missingRoutineUuids":["r"],"missingVariableUuids":["v"],)"
            R"("itemsMissingVariables":[{"itemId":7,"boardName":null,"row":1,"col":2,"title":"Mute"}]})");
  // The address is left out of the initialiser and comes out as null.
  EXPECT_EQ(to_json_text(ClientDto{1, "c", "Phone", 2, 3, true}),
            R"({"id":1,"uuid":"c","name":"Phone","profileId":2,"boardId":3,"online":true,"address":null})");

  services::VariableDto number{"v", "n", domain::VariableType::Number, true, domain::ScalarValue(2.5)};
  EXPECT_EQ(to_json_text(number), R"({"uuid":"v","name":"n","type":"number","persistent":true,"value":2.5})");
  // JSON has no way to write NaN. The value becomes null, while the type stays "number" and the
  // text stays valid JSON.
  number.value = domain::ScalarValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(to_json_text(number), R"({"uuid":"v","name":"n","type":"number","persistent":true,"value":null})");
  EXPECT_EQ(to_json_text(services::QueueDto{2, "Q", 3}), R"({"id":2,"name":"Q","eventCount":3})");
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
