/*
 * Tests the writes on free-standing events: creation, sources and actions, duplication, update and
 * deletion. The fixture adds one event bound to an item, which most of these methods must treat as
 * not found, though switching it on or off is allowed. Action trees go in as edited input and come
 * back with their stored ids, so a test can read them, convert them with as_edited and save them
 * again.
 */
#include "persistence/transactions/event_transactions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/repositories/event_repository.hpp"
#include "support/uuid.hpp"
#include "tx_fixture.hpp"

namespace {

using korvel::domain::DomainError;
using korvel::test::edited;
using namespace korvel::persistence;
using namespace korvel::persistence::transactions;

class EventWrite : public korvel::test::TxDb {
 protected:
  void SetUp() override {
    TxDb::SetUp();
    seed_deck();
    // Event 90 is bound to item 1 and owns list 90. Being item-bound, it is the negative case for
    // reads and updates and the outsider whose source must not be taken over.
    seed(R"sql(
      INSERT INTO event_group (id, name, enabled) VALUES (1, 'G', 1);
      INSERT INTO queue (id, name) VALUES (1, 'Q');
      INSERT INTO action_list (id) VALUES (90);
      INSERT INTO event (id, action_list_id, item_id, name) VALUES (90, 90, 1, 'bound');
    )sql");
  }
  SqliteEventRepository event_repo;
  SqliteEventSourceRepository source_repo;
  SqliteEventGroupRepository group_repo;
  SqliteQueueRepository queue_repo;
  EventTransactions tx{EventRepositories{event_repo, source_repo, group_repo, queue_repo, actions}};
};

TEST_F(EventWrite, CreatingChecksTheGroupBeforeTheQueue) {
  // Neither id exists, so the text shows which check comes first.
  EXPECT_EQ(failure(tx.create_event_tx(*db, "E", 9, 9, {})).to_string(), "Event group not found: 9");
  EXPECT_EQ(failure(tx.create_event_tx(*db, "E", 1, 9, {})).to_string(), "Queue not found: 9");
  auto event = ok(tx.create_event_tx(*db, "E", 1, 1, {edited("a")}));
  EXPECT_EQ(event.queue_id, 1);
  EXPECT_EQ(ok(tx.get_event_actions_tx(*db, event.id)).actions.size(), 1u);
  // The row exists, yet an item-bound event reads as missing here.
  EXPECT_EQ(failure(tx.get_event_actions_tx(*db, 90)).to_string(), "Event not found: 90");
}

TEST_F(EventWrite, SourcesNamedByIdMustBeTheEventsOwnOnceEach) {
  auto event = ok(tx.create_event_tx(*db, "E", std::nullopt, std::nullopt, {}));
  auto saved = ok(tx.set_event_actions_tx(*db, event.id, "{}", {{std::nullopt, "g", "t", std::nullopt}}, {}));
  const auto source = saved.sources.at(0).id;
  // A source of another event, used below as an id that this event may not name.
  seed("INSERT INTO event_source (id, event_id, \"group\", type) VALUES (77, 90, 'g', 'other')");

  // The first list names a foreign source, the second names the event's own source twice. Both are
  // refused with the same error.
  for (auto bad : {std::vector<EventSourceInput>{{77, "g", "t", std::nullopt}},
                   std::vector<EventSourceInput>{{source, "g", "t", std::nullopt}, {source, "g", "u", std::nullopt}}}) {
    const auto bad_id = bad.back().id.value();
    EXPECT_EQ(failure(tx.set_event_actions_tx(*db, event.id, std::nullopt, bad, {})).to_string(),
              fmt::format("Invalid item state: Event Subscription {} does not belong to Event {}", bad_id, event.id));
  }
  // Naming the source by id updates its row in place and keeps the id. Settings passed as nullopt
  // clear the "{}" saved before, rather than leaving it.
  auto replaced = ok(tx.set_event_actions_tx(*db, event.id, std::nullopt, {{source, "g2", "t2", "{}"}}, {}));
  EXPECT_EQ(replaced.sources.at(0).id, source);
  EXPECT_EQ(replaced.sources.at(0).group, "g2");
  EXPECT_FALSE(replaced.settings);
}

TEST_F(EventWrite, ADuplicateCopiesEverythingUnderNewIdsAndUuids) {
  auto branch = edited("11111111-1111-4111-8111-111111111111", {}, "if-else");
  branch.children["then"] = {edited("22222222-2222-4222-8222-222222222222")};
  auto event = ok(tx.create_event_tx(*db, "E", 1, 1, {branch}));
  // Hands the stored actions back as input, so this save adds settings and a source to the tree
  // already there.
  ok(tx.set_event_actions_tx(*db, event.id, "{\"x\":1}", {{std::nullopt, "g", "t", "s"}},
                             as_edited(ok(tx.get_event_actions_tx(*db, event.id)).actions)));
  auto copy = ok(tx.duplicate_event_tx(*db, event.id));
  EXPECT_NE(copy.id, event.id);
  EXPECT_EQ(copy.name, "E");
  EXPECT_EQ(copy.settings, "{\"x\":1}");
  EXPECT_EQ(copy.event_group_id, 1);
  ASSERT_EQ(copy.sources.size(), 1u);
  EXPECT_EQ(copy.sources[0].type, "t");
  // One source for the original and one for the copy: the row was copied, not moved.
  EXPECT_EQ(count("SELECT count(*) FROM event_source"), 2);
  EXPECT_NE(copy.actions.at(0).uuid, branch.uuid);
  // The nested action is checked too, since the new uuids must reach below the top level.
  EXPECT_NE(copy.actions.at(0).children.at("then").at(0).uuid, branch.children["then"][0].uuid);
}

TEST_F(EventWrite, UpdateChangesGroupAndQueueOnlyWhenTheyDiffer) {
  auto event = ok(tx.create_event_tx(*db, "E", 1, std::nullopt, {}));
  // No group given means the event leaves group 1, and it joins queue 1 in the same call.
  auto updated = ok(tx.set_event_tx(*db, event.id, "F", std::nullopt, 1));
  EXPECT_EQ(updated.name, "F");
  EXPECT_FALSE(updated.event_group_id);
  EXPECT_EQ(updated.queue_id, 1);
  EXPECT_EQ(failure(tx.set_event_tx(*db, 90, "F", std::nullopt, std::nullopt)).to_string(), "Event not found: 90");
  EXPECT_FALSE(ok(tx.set_event_enabled_tx(*db, 90, false)).enabled);  // item-bound events too
}

TEST_F(EventWrite, DeletingAnEventTakesItsSourcesAndWholeTree) {
  auto branch = edited("b", {}, "if-else");
  // Nested under a branch, so its removal shows that the deletion follows child lists and not just
  // the event's own list.
  branch.children["else"] = {edited("deep")};
  auto event = ok(tx.create_event_tx(*db, "E", std::nullopt, std::nullopt, {branch}));
  ok(tx.set_event_actions_tx(*db, event.id, std::nullopt, {{std::nullopt, "g", "t", std::nullopt}},
                             as_edited(ok(tx.get_event_actions_tx(*db, event.id)).actions)));
  EXPECT_EQ(ok(tx.test_event_tx(*db, event.id)), event.action_list_id);
  ok(tx.delete_event_tx(*db, event.id));
  EXPECT_FALSE(ok(action_repo.find_by_uuid(*db, "deep")));
  EXPECT_EQ(count("SELECT count(*) FROM event_source"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM action_list"), 1);  // the item-bound event's
  EXPECT_EQ(failure(tx.delete_event_tx(*db, event.id)), DomainError::event_not_found(event.id));
}

}  // namespace
