/*
 * Drives the group and queue services against the fixture's database and checks which names they
 * accept, how names are stored and listed, and how refusals are worded. Both services are built on
 * the same `groups` object. Names go in through create and rename and come back through the
 * returned DTOs and the list calls, so a rule is seen both in the answer and in what was stored.
 */
#include "application/services/event_group_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/services/queue_service.hpp"
#include "rules_fixture.hpp"

namespace korvel::application::services {
namespace {

using test_support::failure;
using test_support::ok;

class GroupsAndQueues : public test_support::RulesDb {
 protected:
  // The base set-up has to run first, because both services are built from `groups`; until then
  // the optionals are empty.
  void SetUp() override {
    RulesDb::SetUp();
    group_service.emplace(groups);
    queue_service.emplace(groups);
  }

  std::optional<EventGroupService> group_service;
  std::optional<QueueService> queue_service;
};

TEST_F(GroupsAndQueues, GroupNamesAreRequiredAndStoredTrimmed) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
  };
  // Trimming covers Unicode spaces as well: the second name loses its no-break space and tab but
  // keeps both inner spaces, and an em space with a newline counts as blank.
  const std::vector<Case> cases{
      {"  Lights  ", "Lights"},
      {"\u00a0Two  words\t", "Two  words"},
      {"   ", std::nullopt},
      {"\u2003\n", std::nullopt},
      {"", std::nullopt},
  };
  // One group is renamed by every case, so the create and rename paths face the same inputs.
  const auto existing = ok(group_service->create_event_group("Existing"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = group_service->create_event_group(c.name);
    auto renamed = group_service->rename_event_group(existing.id, c.name);
    if (c.stored) {
      EXPECT_EQ(ok(std::move(created)).name, *c.stored);
      EXPECT_EQ(ok(std::move(renamed)), (EventGroupDto{existing.id, *c.stored, true}));
    } else {
      EXPECT_EQ(failure(created), "Invalid item state: Group name is required");
      EXPECT_EQ(failure(renamed), "Invalid item state: Group name is required");
    }
  }
  // Only the good names were stored, and the refused renames left the last good one in place.
  std::vector<std::string> names;
  for (const auto& group : ok(group_service->get_event_groups())) names.push_back(group.name);
  // The first group created ends as "Two  words" yet is listed after "Lights", so the list is not
  // in creation order. Two groups may share a name.
  EXPECT_EQ(names, (std::vector<std::string>{"Lights", "Two  words", "Two  words"}));
}

TEST_F(GroupsAndQueues, RenamingKeepsTheEnabledFlagAndAnUnknownGroupIsReported) {
  const auto group = ok(group_service->create_event_group("G"));
  EXPECT_TRUE(group.enabled);
  ok(group_service->set_event_group_enabled(group.id, false));
  EXPECT_EQ(ok(group_service->rename_event_group(group.id, " H ")), (EventGroupDto{group.id, "H", false}));
  EXPECT_EQ(failure(group_service->rename_event_group(group.id + 1, "H")), "Event group not found: " +
                                                                               std::to_string(group.id + 1));
}

TEST_F(GroupsAndQueues, QueueNamesAreRequiredTrimmedAndNeverDefault) {
  struct Case {
    std::string name;
    std::string outcome;  // the stored name, or the error's text
    bool stored;
  };
  // Only the whole trimmed name is compared with the reserved word, ignoring case, so "default
  // queue" passes. The error quotes the trimmed name in the caller's own casing.
  const std::vector<Case> cases{
      {"  Music ", "Music", true},
      {"default queue", "default queue", true},
      {"d\u00e9fault", "d\u00e9fault", true},
      {" \t ", "Queue name is required", false},
      {"default", "Queue name is reserved: default", false},
      {"  DeFaulT  ", "Queue name is reserved: DeFaulT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = queue_service->create_queue(c.name);
    if (c.stored) {
      const auto queue = ok(std::move(created));
      EXPECT_EQ(queue.name, c.outcome);
      EXPECT_EQ(queue.event_count, 0u);
    } else {
      EXPECT_EQ(failure(created), c.outcome);
    }
  }
  // Ignoring case, "Music" sorts after the two names starting with d and lands at index 2; a
  // case-sensitive order would put it at 0.
  const auto music = ok(queue_service->get_queues()).at(2);
  ASSERT_EQ(music.name, "Music");
  EXPECT_EQ(failure(queue_service->rename_queue(music.id, "Default ")), "Queue name is reserved: Default");
  // A queue may take its own name again in another casing.
  EXPECT_EQ(ok(queue_service->rename_queue(music.id, " MUSIC ")).name, "MUSIC");
}

TEST_F(GroupsAndQueues, TheQueueListIsSortedIgnoringCaseWithItsEventCounts) {
  const auto beta = ok(queue_service->create_queue("beta"));
  const auto alpha = ok(queue_service->create_queue("Alpha"));
  // Each event row names an action list, so lists 900 and 901 are inserted before the events.
  seed("INSERT INTO action_list (id) VALUES (900), (901);");
  seed("INSERT INTO event (action_list_id, name, queue_id) VALUES (900, 'e1', " + std::to_string(beta.id) +
       "), (901, 'e2', " + std::to_string(beta.id) + ");");
  EXPECT_EQ(ok(queue_service->get_queues()),
            (std::vector<QueueDto>{{alpha.id, "Alpha", 0}, {beta.id, "beta", 2}}));
  EXPECT_EQ(failure(queue_service->delete_queue(beta.id)), "Queue is in use by 2 event(s)");
}

}  // namespace
}  // namespace korvel::application::services
