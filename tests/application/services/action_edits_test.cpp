/*
 * Checks the helpers that walk an edited action tree: listing the types of new actions, turning
 * the tree into what the store takes, and finding the routines it calls. An action without an id
 * is new, one with an id is already stored, and children hang below a parent in named lists, so
 * the cases nest actions to show that the walk goes down.
 */
#include "application/services/action_edits.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::application::services {
namespace {

using action_service::records::SetActionDto;

// Builds an action whose uuid follows from its type and id, so that expected values can be written
// out: type "if-else" with id 4 gives "u-if-else4", type "on" without an id gives "u-onnew".
SetActionDto action(std::optional<std::int32_t> id, std::string group, std::string type,
                    std::optional<std::string> settings = {}, bool enabled = true) {
  SetActionDto out;
  out.id = id;
  out.uuid = "u-" + type + (id ? std::to_string(*id) : std::string("new"));
  out.group = std::move(group);
  out.type = std::move(type);
  out.settings = std::move(settings);
  out.enabled = enabled;
  return out;
}

TEST(ActionEdits, NewActionsAreCountedAtAnyDepthParentsFirst) {
  auto kept = action(4, "system", "if-else");
  // The stored parent and the stored delay are not counted, yet the new lamp action between them
  // is: an id on a parent must not stop the walk.
  kept.children["then"] = {action(std::nullopt, "lamp", "on"), action(5, "system", "delay")};
  auto added = action(std::nullopt, "system", "random-action");
  added.children["actions"] = {action(std::nullopt, "system", "go-back")};
  const std::vector<SetActionDto> tree{kept, added, action(6, "lamp", "off")};
  EXPECT_EQ(collect_added_action_types(tree),
            (std::vector<std::string>{"lamp.on", "system.random-action", "system.go-back"}));
}

TEST(ActionEdits, TheStoreGetsTheWholeTree) {
  auto parent = action(4, "system", "if-else", "{\"a\":1}", false);
  parent.children["else"] = {action(std::nullopt, "lamp", "on")};
  const auto edited = to_edited_actions({parent});
  ASSERT_EQ(edited.size(), 1u);
  // The child has no id, settings or children, and each must arrive as absent or empty rather than
  // be dropped with the action.
  domain::EditedAction child{std::nullopt, "u-onnew", "on", "lamp", std::nullopt, true, {}};
  EXPECT_EQ(edited[0], (domain::EditedAction{4, "u-if-else4", "if-else", "system", "{\"a\":1}", false,
                                             {{"else", {child}}}}));
}

TEST(ActionEdits, CalledRoutinesAreTheNamedTargetsOfCallRoutineActions) {
  struct Case {
    std::string what;
    std::string group;
    std::string kind;
    std::optional<std::string> settings;
    bool enabled;
    std::vector<std::string> called;
  };
  // A call counts only in group "system" with a readable, non-empty routineUuid. Being disabled
  // does not exclude it, and broken JSON gives no routine instead of an error.
  const std::vector<Case> cases{
      {"a call", "system", "call-routine", R"({"routineUuid":"r1","params":{"x":1}})", true, {"r1"}},
      {"a disabled call", "system", "call-routine", R"({"routineUuid":"r2"})", false, {"r2"}},
      {"no settings", "system", "call-routine", std::nullopt, true, {}},
      {"settings that do not read", "system", "call-routine", "{\"routineUuid\":", true, {}},
      {"an empty uuid", "system", "call-routine", R"({"routineUuid":""})", true, {}},
      {"a plugin action of that name", "lamp", "call-routine", R"({"routineUuid":"r3"})", true, {}},
      {"another kind", "system", "delay", R"({"routineUuid":"r4"})", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Nested below a stored action, in both the edited and the stored form.
    domain::EditedAction edited{std::nullopt, "u", c.kind, c.group, c.settings, c.enabled, {}};
    domain::EditedAction edited_parent{1, "p", "if-else", "system", std::nullopt, true, {{"then", {edited}}}};
    domain::Action stored{2, "u", 9, c.kind, c.group, 0, c.settings, c.enabled, {}};
    domain::Action stored_parent{1, "p", 8, "if-else", "system", 0, std::nullopt, true, {{"then", {stored}}}};
    EXPECT_EQ(collect_called_routines({edited_parent}), c.called);
    // The stored tree must give the same answer as the edited one, so both walks share one
    // expected list.
    EXPECT_EQ(collect_stored_called_routines({stored_parent}), c.called);
  }
}

}  // namespace
}  // namespace korvel::application::services
