/*
 * Checks keep_reads, which wraps a function that opens compiler sources so that what one source
 * has read answers the sources opened later, until a write count changes. The fixture opens a new
 * source for each press, all over the same in-memory rows, and sets the compiled steps beside the
 * number of reads that reached those rows. The tests cover three rules: a write makes kept reads
 * stale, a failed read is asked again, and keeping rows does not freeze a random choice.
 */
#include "application/action_service/compiler/kept_source.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/action_service/compiler/fake_source.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "persistence/sqlite/connection.hpp"

namespace korvel::application::action_service::compiler {
namespace {

using domain::Action;
using domain::Step;
using testing::FakeCatalog;
using testing::FakeSource;
using testing::StoredRows;
using Steps = std::vector<Step>;

constexpr std::int32_t pressed = 7;

Action stored_system_action(std::string kind, std::int32_t id = 0) {
  Action action;
  action.id = id;
  action.kind = std::move(kind);
  action.group = "system";
  action.uuid = "uuid-" + action.kind;
  return action;
}

// The fake rows behind a connection that counts the reads that reach it.
class CountedSource final : public FakeSource {
 public:
  // The counter belongs to the fixture and is held by reference, because each press opens its own
  // source and the total has to run on across them.
  CountedSource(std::shared_ptr<StoredRows> rows, int& reads) : FakeSource(std::move(rows)), reads_(reads) {}
  domain::Result<std::vector<CompilerTrigger>> list_triggers(std::int32_t item_id) override {
    ++reads_;
    return FakeSource::list_triggers(item_id);
  }
  domain::Result<std::vector<Action>> list_actions(std::int32_t list_id) override {
    // Counted before the rows are asked, so a read that fails counts as well; the total of 3 in
    // the failed-read test depends on this order.
    ++reads_;
    return FakeSource::list_actions(list_id);
  }
  domain::Result<std::optional<std::int32_t>> find_child_list(std::int32_t action_id, std::string_view role) override {
    ++reads_;
    return FakeSource::find_child_list(action_id, role);
  }

 private:
  int& reads_;
};

// Compiles item 7's press through sources that keep their reads under `writes`, the deck's count.
class KeptReadsTest : public ::testing::Test {
 protected:
  // A new source per press means that a repeat without reads can't come from state inside one
  // source. On failure the error is reported and empty steps are returned, since a fatal assertion
  // needs a void function.
  Steps press() {
    const std::unique_ptr<CompilerSource> source = open(*connection);
    auto steps = compiler.compile_item_trigger(*source, "press", pressed);
    EXPECT_TRUE(steps) << steps.error().to_string();
    return steps ? *steps : Steps{};
  }

  // What the sources are opened on; the fake rows never read it.
  persistence::sqlite::SqlResult<domain::DbConnection> connection = domain::DbConnection::open(":memory:");
  std::shared_ptr<StoredRows> rows = std::make_shared<StoredRows>();
  std::uint64_t writes = 0;
  int reads = 0;
  std::size_t drawn = 0;
  // The lambda looks up `drawn` when it is called, so a test can change the pick between two
  // presses of the same compiler.
  ActionCompiler compiler{std::make_shared<FakeCatalog>(), [this](std::size_t) { return drawn; }};
  // Both lambdas read the fixture's members at call time, which is how a later `++writes` or a
  // replaced trigger row becomes visible without wrapping again.
  OpenSource open = keep_reads(
      [this](domain::DbConnection&) -> std::unique_ptr<CompilerSource> {
        return std::make_unique<CountedSource>(rows, reads);
      },
      [this] { return writes; });
};

TEST_F(KeptReadsTest, ARepeatedPressReadsNothingWhileTheDeckIsUnwrittenAndEverythingAfterAWrite) {
  rows->triggers[pressed] = {CompilerTrigger{domain::TriggerType::Press, rows->add_list({stored_system_action("next-state")})}};
  ASSERT_EQ(press(), Steps{Step::AdvanceState{}});
  ASSERT_EQ(reads, 2);  // the triggers, then the list
  EXPECT_EQ(press(), Steps{Step::AdvanceState{}});
  EXPECT_EQ(reads, 2);

  // A write moves the count: the next press reads again and compiles what is stored now.
  rows->triggers[pressed] = {CompilerTrigger{domain::TriggerType::Press, rows->add_list({stored_system_action("go-back")})}};
  ++writes;
  EXPECT_EQ(press(), Steps{Step::GoBack{}});
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(press(), Steps{Step::GoBack{}});
  EXPECT_EQ(reads, 4);
}

TEST_F(KeptReadsTest, AFailedReadIsNotKept) {
  const std::int32_t list = rows->add_list({stored_system_action("go-back")});
  rows->triggers[pressed] = {CompilerTrigger{domain::TriggerType::Press, list}};
  rows->failing.insert("list_actions " + std::to_string(list));
  auto failed = compiler.compile_item_trigger(*open(*connection), "press", pressed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), testing::read_failure("list_actions " + std::to_string(list)));

  rows->failing.clear();
  EXPECT_EQ(press(), Steps{Step::GoBack{}});
  EXPECT_EQ(reads, 3);  // the kept triggers, then the list twice
}

TEST_F(KeptReadsTest, AKeptRandomActionIsDrawnAnewAtEveryPress) {
  // The order matters: draw 0 picks go-back and draw 1 picks next-state. Id 90 ties the random
  // action to this list through its "actions" role.
  const std::int32_t children = rows->add_list({stored_system_action("go-back"), stored_system_action("next-state")});
  const std::int32_t random = 90;
  rows->add_child(random, "actions", children);
  rows->triggers[pressed] = {
      CompilerTrigger{domain::TriggerType::Press, rows->add_list({stored_system_action("random-action", random)})}};
  drawn = 0;
  ASSERT_EQ(press(), Steps{Step::GoBack{}});
  const int first = reads;
  drawn = 1;
  EXPECT_EQ(press(), Steps{Step::AdvanceState{}});
  drawn = 0;
  EXPECT_EQ(press(), Steps{Step::GoBack{}});
  // The different steps came from rows already read: two more presses with changed draws add no
  // read, so the choice is made at compile time and not kept with the rows.
  EXPECT_EQ(reads, first);
}

}  // namespace
}  // namespace korvel::application::action_service::compiler
