/*
 * Tests the writes on event groups and queues: unique queue names, the refusal to delete a queue
 * in use, and the detaching of events when their group goes. Rows are seeded by SQL, the
 * transaction methods run on the fixture's connection, and results are checked by value or by
 * error text. Sorting happens outside the transaction, in sort_queues, and the name comparison has
 * a test without a database.
 */
#include "persistence/transactions/event_group_transactions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/repositories/event_repository.hpp"
#include "tx_fixture.hpp"

namespace {

using korvel::domain::DomainError;
using namespace korvel::persistence;
using namespace korvel::persistence::transactions;

class GroupsAndQueues : public korvel::test::TxDb {
 protected:
  void SetUp() override {
    TxDb::SetUp();
    // Queue 2 serves three events, one of them outside the group; event 4 is in the group without
    // a queue.
    seed(R"sql(
      INSERT INTO queue (id, name) VALUES (1, 'work'), (2, 'Music'), (3, 'ärger');
      INSERT INTO event_group (id, name, enabled) VALUES (1, 'G', 1);
      INSERT INTO action_list (id) VALUES (1), (2), (3), (4);
      INSERT INTO event (id, action_list_id, event_group_id, queue_id, name) VALUES
        (1, 1, 1, 2, 'a'), (2, 2, 1, 2, 'b'), (3, 3, NULL, 2, 'c'), (4, 4, 1, NULL, 'd');
    )sql");
  }
  SqliteEventGroupRepository group_repo;
  SqliteQueueRepository queue_repo;
  SqliteEventRepository event_repo;
  EventGroupTransactions tx{EventGroupRepositories{group_repo, queue_repo, event_repo}};
};

TEST_F(GroupsAndQueues, QueueNamesAreUniqueIgnoringCaseBeyondAscii) {
  EXPECT_EQ(failure(tx.create_queue_tx(*db, "WORK")).to_string(), "Queue name already exists: WORK");
  EXPECT_EQ(failure(tx.create_queue_tx(*db, "Ärger")).to_string(), "Queue name already exists: Ärger");
  // A queue doesn't conflict with itself, so changing the case of its own name is allowed.
  EXPECT_EQ(ok(tx.rename_queue_tx(*db, 1, "Work")).name, "Work");
  EXPECT_EQ(failure(tx.rename_queue_tx(*db, 1, "music")), DomainError::queue_name_conflict("music"));
  // "music" is taken as well, but the missing queue is reported first.
  EXPECT_EQ(failure(tx.rename_queue_tx(*db, 9, "music")).to_string(), "Queue not found: 9");
  EXPECT_EQ(ok(tx.create_queue_tx(*db, "new")).name, "new");
}

TEST_F(GroupsAndQueues, AQueueInUseIsKeptAndCountsComeWithTheList) {
  EXPECT_EQ(failure(tx.delete_queue_tx(*db, 2)).to_string(), "Queue is in use by 3 event(s)");
  auto queues = ok(tx.get_queues_tx(*db));
  sort_queues(queues);
  ASSERT_EQ(queues.size(), 3u);
  // Bytes of the lower-cased names: "music" < "work" < "ärger" (a multi-byte letter sorts last).
  EXPECT_EQ(queues[0].queue.name, "Music");
  EXPECT_EQ(queues[0].count, 3);
  EXPECT_EQ(queues[1].queue.name, "work");
  EXPECT_EQ(queues[1].count, 0);
  EXPECT_EQ(queues[2].queue.name, "ärger");
  ok(tx.delete_queue_tx(*db, 1));
  EXPECT_EQ(failure(tx.delete_queue_tx(*db, 1)).to_string(), "Queue not found: 1");
}

TEST_F(GroupsAndQueues, DeletingAGroupDetachesItsEvents) {
  ok(tx.delete_event_group_tx(*db, 1));
  // Three events lose their group and event 3 had none, so four rows also shows that no event was
  // deleted.
  EXPECT_EQ(count("SELECT count(*) FROM event WHERE event_group_id IS NULL"), 4);
  EXPECT_EQ(failure(tx.delete_event_group_tx(*db, 1)).to_string(), "Event group not found: 1");
  EXPECT_EQ(failure(tx.rename_event_group_tx(*db, 1, "x")).to_string(), "Event group not found: 1");
  auto group = ok(tx.create_event_group_tx(*db, "G"));
  EXPECT_FALSE(ok(tx.set_event_group_enabled_tx(*db, group.id, false)).enabled);
}

TEST(CmpNamesNocase, LowerCasesFullyThenComparesTheNamesThemselves) {
  EXPECT_TRUE(cmp_names_nocase("Alpha", "beta"));
  EXPECT_FALSE(cmp_names_nocase("beta", "Alpha"));
  EXPECT_TRUE(cmp_names_nocase("Ärger", "ärger"));  // equal lower-cased: 'Ä' sorts before 'ä' by bytes
  // Equal names must compare false both ways, as a sort needs a strict ordering.
  EXPECT_FALSE(cmp_names_nocase("x", "x"));
}

}  // namespace
