/*
 * Checks the repositories for events, their sources, their groups and their queues. Most rows come
 * from seed_events, whose ids and cases are picked so that a wrong order, a loose text match or a
 * duplicate shows up in the result. Event reads are expected to carry the event's sources, and the
 * writes are checked for what they leave behind: deleting a group only detaches its events, a
 * queue in use cannot be deleted, and action lists outlive the events that used them.
 */
#include "persistence/repositories/event_repository.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/repositories/repo_fixture.hpp"

namespace {

namespace domain = korvel::domain;
using domain::DomainErrorKind;

template <class T>
std::vector<std::int32_t> ids(const std::vector<T>& records) {
  // Keeps the order of the records, so comparing ids checks the sorting too.
  std::vector<std::int32_t> out;
  for (const auto& record : records) out.push_back(record.id);
  return out;
}

class EventRepo : public korvel::test::RepoDb {
 protected:
  // Events 1 (global, group 1, queue 1), 2 (item-bound, group 1, disabled), 3 (global, no group);
  // event 1 listens twice to p/tick, event 2 once, event 3 to p/Tick.
  void seed_events() {
    // The deck goes first because event 2 refers to item 1. The source ids are inserted out of
    // order, which makes the id order expected by the tests a real check.
    seed_deck();
    seed(R"sql(
      INSERT INTO action_list (id) VALUES (1), (2), (3), (4);
      INSERT INTO event_group (id, name) VALUES (1, 'G');
      INSERT INTO queue (id, name) VALUES (1, 'Q');
      INSERT INTO event (id, action_list_id, item_id, event_group_id, queue_id, name, enabled) VALUES
        (1, 1, NULL, 1, 1, 'one', 1), (2, 2, 1, 1, NULL, 'two', 0), (3, 3, NULL, NULL, NULL, 'three', 1);
      INSERT INTO event_source (id, event_id, "group", type, settings) VALUES
        (5, 1, 'p', 'tick', '{"a":1}'), (2, 1, 'p', 'tick', NULL), (3, 2, 'p', 'tick', NULL),
        (4, 3, 'p', 'Tick', NULL), (6, 1, 'p', 'other', NULL);
    )sql");
  }

  korvel::persistence::SqliteEventRepository events;
  korvel::persistence::SqliteEventSourceRepository sources;
  korvel::persistence::SqliteEventGroupRepository groups;
  korvel::persistence::SqliteQueueRepository queues;
};

TEST_F(EventRepo, ListBySourceMatchesExactlyAndReturnsEachEventOnceWithAllItsSources) {
  seed_events();
  const auto found = ok(events.list_by_source(*db, "p", "tick"));
  // Event 1 has two matching sources, 5 and 2, yet appears once. Event 3 is left out because its
  // type is 'Tick'.
  ASSERT_EQ(ids(found), (std::vector<std::int32_t>{1, 2}));
  // Source 6 has type 'other' and did not match, but the event still comes back with its full set.
  EXPECT_EQ(ids(found[0].sources), (std::vector<std::int32_t>{2, 5, 6}));
  // Disabled events are returned as well, so callers have to look at the flag themselves.
  EXPECT_FALSE(found[1].enabled);
  EXPECT_TRUE(ok(events.list_by_source(*db, "p", "none")).empty());
}

TEST_F(EventRepo, ListsLeaveOutItemBoundEventsWhereTheyShould) {
  seed_events();
  EXPECT_EQ(ids(ok(events.list_global(*db))), (std::vector<std::int32_t>{1, 3}));
  // Event 2 is in group 1 too, but it is bound to an item and so left out.
  EXPECT_EQ(ids(ok(events.list_by_group(*db, 1))), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(ids(ok(events.list_by_item(*db, 1))), (std::vector<std::int32_t>{2}));
  const auto one = ok(events.find(*db, 3));
  ASSERT_TRUE(one);
  EXPECT_EQ(ids(one->sources), (std::vector<std::int32_t>{4}));
  EXPECT_EQ(ok(events.find(*db, 42)), std::nullopt);
  // The pair is the queue id and its number of events: queue 1 has event 1 only.
  EXPECT_EQ(ok(events.count_by_queue(*db)), (std::vector<domain::QueueCount>{{1, 1}}));
}

TEST_F(EventRepo, UpdatesReturnTheEventWithItsSourcesAndClearWithAbsentValues) {
  seed_events();
  // An absent group is written as NULL. The returned event must still carry its sources, although
  // the update did not touch them.
  const auto left = ok(events.set_group(*db, 1, std::nullopt));
  EXPECT_EQ(left.event_group_id, std::nullopt);
  EXPECT_EQ(ids(left.sources), (std::vector<std::int32_t>{2, 5, 6}));
  EXPECT_EQ(ok(events.set_queue(*db, 1, std::nullopt)).queue_id, std::nullopt);
  EXPECT_EQ(ok(events.update(*db, {3, "renamed", std::nullopt})).name, "renamed");

  EXPECT_EQ(failure(events.rename(*db, 42, "x")).to_string(), "Infrastructure error: Record not found");
  // An item-bound event cannot have a queue; a missing group is a broken reference.
  EXPECT_EQ(failure(events.set_queue(*db, 2, 1)).kind(), DomainErrorKind::Infrastructure);
  // Group 9 does not exist.
  EXPECT_EQ(failure(events.set_group(*db, 3, 9)).kind(), DomainErrorKind::Infrastructure);
}

TEST_F(EventRepo, InsertAndDeleteKeepTheActionLists) {
  seed_events();
  // Uses action list 4, the one no seeded event refers to.
  const auto stored = ok(events.insert(*db, {4, std::nullopt, 1, std::nullopt, "new", true, "{}"}));
  EXPECT_TRUE(stored.sources.empty());
  const auto source = ok(sources.insert(*db, {stored.id, "p", "tick", std::nullopt}));
  const auto changed = ok(sources.update(*db, {source.id, "q", "tock", "{}"}));
  // The update does not name an event, and the source stays with the one it was inserted for.
  EXPECT_EQ(changed, (domain::EventSource{source.id, stored.id, "q", "tock", "{}"}));
  EXPECT_EQ(failure(sources.insert(*db, {42, "p", "x", std::nullopt})).kind(), DomainErrorKind::Infrastructure);

  ok(events.delete_many(*db, {}));
  // Id 42 matches no event. It must neither fail the call nor keep the other two from being
  // deleted.
  const std::vector<std::int32_t> doomed{1, stored.id, 42};
  ok(events.delete_many(*db, doomed));
  EXPECT_EQ(ids(ok(events.list_global(*db))), (std::vector<std::int32_t>{3}));
  // The 4 is the id the new event gets after the seeded 1 to 3. Its source and those of event 1
  // are gone with their events.
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_source WHERE event_id IN (1, 4)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_list"), 4);
}

TEST_F(EventRepo, DeletingAGroupDetachesItsEvents) {
  seed_events();
  EXPECT_TRUE(ok(groups.insert(*db, "new")).enabled);
  EXPECT_EQ(failure(groups.rename(*db, 42, "x")).to_string(), "Infrastructure error: Record not found");
  EXPECT_FALSE(ok(groups.set_enabled(*db, 1, false)).enabled);
  ok(groups.delete_group(*db, 1));
  // Deleting a group that does not exist succeeds as well.
  ok(groups.delete_group(*db, 42));
  EXPECT_EQ(ok(groups.find(*db, 1)), std::nullopt);
  // Event 2 was in the deleted group. It still exists, now without a group.
  EXPECT_EQ(ok(events.find(*db, 2))->event_group_id, std::nullopt);
}

TEST_F(EventRepo, QueuesAreFoundByNameInAnyCaseAndRefuseDeletionWhileInUse) {
  seed_events();
  ok(queues.insert(*db, "Ärger"));
  EXPECT_EQ(ok(queues.find_by_name(*db, "q")), (domain::Queue{1, "Q"}));
  // The lookup folds Ä and ä too, which goes further than the uniqueness rule checked below.
  EXPECT_EQ(ok(queues.find_by_name(*db, "äRGER"))->name, "Ärger");
  EXPECT_EQ(ok(queues.find_by_name(*db, "none")), std::nullopt);
  // Only ASCII case is folded by the table's uniqueness rule.
  EXPECT_EQ(failure(queues.insert(*db, "q")).kind(), DomainErrorKind::Infrastructure);

  // Event 1 still uses the queue. Once it is detached, the same delete goes through.
  EXPECT_EQ(failure(queues.delete_queue(*db, 1)).kind(), DomainErrorKind::Infrastructure);
  ok(events.set_queue(*db, 1, std::nullopt));
  ok(queues.delete_queue(*db, 1));
  EXPECT_EQ(ok(queues.find(*db, 1)), std::nullopt);
  EXPECT_EQ(failure(queues.rename(*db, {1, "gone"})).to_string(), "Infrastructure error: Record not found");
}

}  // namespace
