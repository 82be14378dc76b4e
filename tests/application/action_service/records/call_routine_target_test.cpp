/*
 * Feeds whole settings texts to CallRoutineTarget::parse and expects either the uuid of the called
 * routine or an error with a message.
 */
#include "application/action_service/records/call_routine_target.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::application::action_service::records {
namespace {

TEST(CallRoutineTarget, ReadsOnlyTheRoutineUuid) {
  struct Case {
    std::string text;
    std::optional<std::string> uuid;  // none: not a target
  };
  // The text may be an object naming routineUuid exactly once, in that exact case, or an array
  // holding one text. A repeated member is refused even when both values agree, and only white
  // space may follow the document.
  const std::vector<Case> cases{
      {R"({"routineUuid":"r1","args":{"a":"b"}})", "r1"},
      // Other members are skipped however malformed, and however deep.
      {R"({"args":12,"routineUuid":"r1"})", "r1"},
      {R"({"args":)" + std::string(300, '[') + std::string(300, ']') + R"(,"routineUuid":"r1"})", "r1"},
      {" \t\r\n{\"routineUuid\":\"r1\"} \r\n\t", "r1"},
      {R"(["r1"])", "r1"},
      // An empty uuid is still a target; callers skip it.
      {R"({"routineUuid":""})", ""},
      {R"({"routineuuid":"r1","RoutineUuid":"r2"})", std::nullopt},
      {R"({"routineUuid":null})", std::nullopt},
      {R"({"routineUuid":5})", std::nullopt},
      {R"({"routineUuid":"r1","routineUuid":"r1"})", std::nullopt},
      {R"({"routineUuid":"r1"}{})", std::nullopt},
      {R"({"routineUuid":"r1"} x)", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["r1","r2"])", std::nullopt},
      {R"([5])", std::nullopt},
      {R"("r1")", std::nullopt},
      {R"({)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto target = CallRoutineTarget::parse(c.text);
    if (c.uuid) {
      // The error is read only when the assertion fails, so a parsed target is never asked for
      // one.
      ASSERT_TRUE(target.has_value()) << c.text << ": " << target.error().to_string();
      EXPECT_EQ(target->routine_uuid, *c.uuid) << c.text;
    } else {
      EXPECT_FALSE(target.has_value()) << c.text;
      if (!target) {
        // A refusal has to carry a message, but its wording is left open.
        EXPECT_FALSE(target.error().message.empty()) << c.text;
      }
    }
  }
}

}  // namespace
}  // namespace korvel::application::action_service::records
