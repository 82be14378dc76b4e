/*
 * Runs the variable service against a real database in a temporary directory and records what it
 * announces. A variable has a stored value and may also have a current one in the service's
 * memory; the persistent flag decides whether setting a value changes the stored one as well. Most
 * tests act through the service, then compare the current value, the stored value and the
 * announcements. A second service on the same database stands in for a restart. The last part
 * covers the locked view that decisions and the variable resolver go through, and the rules for
 * names, updates and listing.
 */
#include "application/services/variable_service.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/fakes/blocking_runtime.hpp"
#include "domain/entities/deck.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/transactions/writer_variable_writes.hpp"
#include "support/text/unicode.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::application::services {
namespace {

using domain::DomainErrorKind;
using domain::ScalarValue;
using domain::Variable;
using domain::VariableType;

// Keeps the variable records announced, by value, and the deleted uuids.
class VariableAnnouncements final : public domain::EventBroadcaster {
 public:
  using Done = boost::asio::awaitable<domain::Result<void>>;
  // The events that do not concern variables report success and are not recorded.
  Done item_state_changed(const domain::Item&) override { co_return domain::Result<void>{}; }
  Done item_deleted(std::uint32_t, std::uint32_t, std::uint32_t) override { co_return domain::Result<void>{}; }
  Done clients_changed() override { co_return domain::Result<void>{}; }
  Done profile_changed(std::uint32_t) override { co_return domain::Result<void>{}; }
  Done current_state_changed(std::string) override { co_return domain::Result<void>{}; }
  Done client_deleted(std::string) override { co_return domain::Result<void>{}; }
  // Copies the record, so later changes to the variable do not alter what was announced. The mutex
  // is there because the notifier is given the runtime's executor, so this may run on another
  // thread than the test body. Nothing suspends while it is held.
  Done variable_updated(const Variable& variable) override {
    std::lock_guard lock(mutex);
    updated.push_back(variable);
    co_return domain::Result<void>{};
  }
  Done variable_deleted(std::string uuid) override {
    std::lock_guard lock(mutex);
    deleted.push_back(std::move(uuid));
    co_return domain::Result<void>{};
  }

  std::mutex mutex;
  std::vector<Variable> updated;
  std::vector<std::string> deleted;
};

TEST(VariableNames, AreTrimmedAndLimited) {
  struct Case {
    std::string name;
    std::optional<std::string> cleaned;
    std::string error;
  };
  // Eighty characters in 160 bytes. That this name passes shows the limit counts characters, not
  // bytes; one more letter makes 81 and is refused.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\xc3\xa9";  // é: two bytes, one character
  // Trimming comes before the control character check, so the newline after "Counter" is harmless
  // while the tab inside "a\tb" is refused. The bytes c2 85 encode the control character U+0085.
  // That literal is split because "b" is a hex digit and would be read as part of the escape.
  const std::vector<Case> cases{
      {"  Counter \n", "Counter", ""},
      {eighty, eighty, ""},
      {eighty + "x", std::nullopt, "Invalid variable name: name must be at most 80 characters"},
      {"a\tb", std::nullopt, "Invalid variable name: name must not contain control characters"},
      {"a\xc2\x85" "b", std::nullopt, "Invalid variable name: name must not contain control characters"},
      {"   ", std::nullopt, "Variable name is required"},
      {"", std::nullopt, "Variable name is required"},
  };
  for (const auto& c : cases) {
    auto cleaned = VariableService::validate_variable_name(c.name);
    if (c.cleaned) {
      ASSERT_TRUE(cleaned) << c.name << ": " << cleaned.error().to_string();
      EXPECT_EQ(*cleaned, *c.cleaned);
    } else {
      ASSERT_FALSE(cleaned) << c.name;
      EXPECT_EQ(cleaned.error().to_string(), c.error) << c.name;
    }
  }
}

// Each test gets its own database with two variables: "Label", text and not persistent, and
// "Count", a number and persistent.
class VariableServiceDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    writes = std::make_shared<persistence::transactions::WriterVariableWrites>(handles->writer, repository);
    // The two variables are written past the service, so its value map starts without them and
    // nothing has been announced when a test begins.
    auto made_label = writes->create_variable("Label", VariableType::String, false, ScalarValue("idle"));
    auto made_count = writes->create_variable("Count", VariableType::Number, true, ScalarValue(1.0));
    ASSERT_TRUE(made_label && made_count);
    label = *made_label;
    count = *made_count;
    service = make_service();
  }

  // A service as a fresh start of the program builds it: an empty value map on the same database.
  std::shared_ptr<VariableService> make_service() {
    // Services built here share the repository, the writes and the announcement recorder. Only the
    // in-memory values start anew, so whatever a second service knows came from the database.
    return std::make_shared<VariableService>(
        repository, std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor()),
        writes, Notifier(announcements, pools.runtime.get_executor()));
  }

  // Separates the two layers of the result: an error fails the test, while an unknown variable is
  // returned as an ordinary nullopt.
  std::optional<ScalarValue> current(VariableService& on, const std::string& uuid) {
    auto value = pools.run(on.load_variable(uuid));
    EXPECT_TRUE(value) << value.error().to_string();
    return value ? *value : std::nullopt;
  }

  // Reads the record through find_variable, which shows the database value even when the service
  // holds a newer one in memory. The variable must exist, or the test fails.
  std::optional<ScalarValue> stored(const std::string& uuid) {
    auto variable = pools.run(service->find_variable(uuid));
    EXPECT_TRUE(variable && *variable);
    return variable && *variable ? std::optional((*variable)->value) : std::nullopt;
  }

  // Declared first so that it is destroyed last, after the service and the database handles that
  // use files in it.
  test::TempDir dir;
  // Optional because the handles exist only once SetUp has opened the database.
  std::optional<persistence::DbHandles> handles;
  test_support::BlockingRuntime pools;
  std::shared_ptr<const domain::VariableRepository> repository =
      std::make_shared<persistence::SqliteVariableRepository>();
  std::shared_ptr<domain::VariableWrites> writes;
  std::shared_ptr<VariableAnnouncements> announcements = std::make_shared<VariableAnnouncements>();
  std::shared_ptr<VariableService> service;
  Variable label;
  Variable count;
};

// Setting "busy" changes the current value and is announced, but the stored "idle" stays.
TEST_F(VariableServiceDb, NonPersistentValueLivesInMemoryOnly) {
  auto set = pools.run(service->set_and_broadcast(label.uuid, ScalarValue("busy")));
  ASSERT_TRUE(set) << set.error().to_string();
  EXPECT_EQ(*set, (VariableDto{label.uuid, "Label", VariableType::String, false, ScalarValue("busy")}));

  EXPECT_EQ(current(*service, label.uuid), ScalarValue("busy"));
  EXPECT_EQ(stored(label.uuid), ScalarValue("idle"));
  ASSERT_EQ(announcements->updated.size(), 1u);
  EXPECT_EQ(announcements->updated[0].value, ScalarValue("busy"));

  // The new service has no in-memory value for the variable and falls back to the stored one, so
  // "busy" is lost.
  auto restarted = make_service();
  EXPECT_EQ(current(*restarted, label.uuid), ScalarValue("idle"));
}

// The counterpart for a persistent variable: 7.5 reaches the database and is therefore still there
// for the second service.
TEST_F(VariableServiceDb, PersistentValueIsStoredToo) {
  ASSERT_TRUE(pools.run(service->set_and_broadcast(count.uuid, ScalarValue(7.5))));
  EXPECT_EQ(stored(count.uuid), ScalarValue(7.5));
  auto restarted = make_service();
  EXPECT_EQ(current(*restarted, count.uuid), ScalarValue(7.5));
}

TEST_F(VariableServiceDb, RefusedValuesChangeNothing) {
  struct Case {
    std::string uuid;
    ScalarValue value;
    std::string error;
  };
  // Covers a number that is not finite, a value of the wrong type, which is refused rather than
  // converted to 1, and an unknown uuid.
  const std::vector<Case> cases{
      {count.uuid, ScalarValue(std::numeric_limits<double>::infinity()),
       "Invalid variable value: number value must be finite"},
      {count.uuid, ScalarValue(true), "Invalid variable value: expected number value, got boolean value"},
      {"gone-uuid", ScalarValue(1.0), "Variable not found: gone-uuid"},
  };
  for (const auto& c : cases) {
    auto set = pools.run(service->set_and_broadcast(c.uuid, c.value));
    ASSERT_FALSE(set) << c.error;
    EXPECT_EQ(set.error().to_string(), c.error);
  }
  // Checks both places as well as the announcements, since a refusal must leave no trace in
  // memory, in the database or with listeners.
  EXPECT_EQ(current(*service, count.uuid), ScalarValue(1.0));
  EXPECT_EQ(stored(count.uuid), ScalarValue(1.0));
  EXPECT_TRUE(announcements->updated.empty());
}

// Loading an unknown uuid succeeds with no value, whereas setting one is an error.
TEST_F(VariableServiceDb, UnknownUuidLoadsAsNone) {
  auto value = pools.run(service->load_variable("no-such-uuid"));
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(*value, std::nullopt);
}

TEST_F(VariableServiceDb, DeleteDropsTheValueAndAnnounces) {
  // Gives the variable an in-memory value first, so that the delete has something to drop besides
  // the record.
  ASSERT_TRUE(pools.run(service->set_and_broadcast(label.uuid, ScalarValue("busy"))));
  ASSERT_TRUE(pools.run(service->delete_variable(label.uuid)));
  EXPECT_EQ(*service->cached_value(label.uuid), std::nullopt);
  // Loading would fall back to the stored "idle" if only the in-memory value had gone, so nullopt
  // here means that the record is gone too.
  EXPECT_EQ(current(*service, label.uuid), std::nullopt);
  EXPECT_EQ(announcements->deleted, std::vector<std::string>{label.uuid});

  // Deleting twice is an error, not a silent success, and listeners are not told a second time.
  auto again = pools.run(service->delete_variable(label.uuid));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), DomainErrorKind::VariableNotFound);
  EXPECT_EQ(announcements->deleted.size(), 1u);
}

TEST_F(VariableServiceDb, RunDecidesUnderTheServiceLock) {
  auto mutex = std::make_shared<support::async::AsyncMutex>();
  // The test keeps the same mutex, which lets the decision below probe whether it is held.
  VariableAccess access(service, mutex);
  std::vector<std::optional<ScalarValue>> seen;
  bool locked_while_deciding = false;
  // A decision gets the current value and returns the new one, or nothing to leave the variable
  // alone. This one dereferences its input, so it may only be used with a number variable that
  // exists.
  action_service::VariableDecision add_one = [&](const std::optional<ScalarValue>& value) {
    seen.push_back(value);
    locked_while_deciding = !mutex->try_lock().has_value();
    return std::optional(ScalarValue(*value->as_number() + 1));
  };
  ASSERT_TRUE(pools.run(access.set_value_with(count.uuid, add_one)));
  ASSERT_TRUE(pools.run(access.set_value_with(count.uuid, add_one)));
  // The second decision sees the 2.0 written by the first, so reading, deciding and writing follow
  // one another without a stale value: 1 becomes 2, then 3.
  EXPECT_EQ(seen, (std::vector<std::optional<ScalarValue>>{ScalarValue(1.0), ScalarValue(2.0)}));
  EXPECT_TRUE(locked_while_deciding);
  EXPECT_EQ(stored(count.uuid), ScalarValue(3.0));

  // A decision for a missing variable sees none; declining writes nothing.
  action_service::VariableDecision decline = [&](const std::optional<ScalarValue>& value) {
    seen.push_back(value);
    return std::optional<ScalarValue>();
  };
  // A missing variable is not an error as long as the decision declines.
  ASSERT_TRUE(pools.run(access.set_value_with("gone-uuid", decline)));
  EXPECT_EQ(seen.back(), std::nullopt);
  // The two increments account for both announcements; the declined decision added none.
  EXPECT_EQ(announcements->updated.size(), 2u);
  EXPECT_TRUE(mutex->try_lock().has_value());
}

// Joins the real resolver to the real service through the locked view, which here takes the place
// of a fake reader.
TEST_F(VariableServiceDb, ResolverReadsTheCurrentValueThroughTheLockedView) {
  auto mutex = std::make_shared<support::async::AsyncMutex>();
  VariableResolver resolver(std::make_shared<VariableAccess>(service, mutex));
  ASSERT_TRUE(pools.run(service->set_and_broadcast(label.uuid, ScalarValue("busy"))));
  struct Case {
    std::string uuid;
    std::optional<ScalarValue> expected;
  };
  // "Label" is answered from memory, "Count" from the database because this service has not set
  // it, and the unknown uuid from neither.
  const std::vector<Case> cases{
      {label.uuid, ScalarValue("busy")}, {count.uuid, ScalarValue(1.0)}, {"gone-uuid", std::nullopt}};
  for (const auto& c : cases) {
    domain::SourceRef source{.group = "variables", .key = c.uuid};
    EXPECT_EQ(pools.run(resolver.resolve(std::nullopt, source)), c.expected) << c.uuid;
  }
  EXPECT_TRUE(mutex->try_lock().has_value());
}


TEST_F(VariableServiceDb, CreateStartsFromTheTypesEmptyValueUnderTheCleanedName) {
  struct Case {
    std::string name;
    VariableType type;
    ScalarValue value;
  };
  // The caller gives no starting value; the type determines it as 0, false or empty text. The
  // padded name shows that the trimmed form is the one kept.
  const std::vector<Case> cases{{"  Speed  ", VariableType::Number, ScalarValue(0.0)},
                                {"Flag", VariableType::Boolean, ScalarValue(false)},
                                {"Text", VariableType::String, ScalarValue(std::string())}};
  for (const auto& c : cases) {
    auto made = pools.run(service->create_variable(c.name, c.type, true));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->name, std::string(support::text::trim(c.name)));
    EXPECT_EQ(made->type, c.type);
    EXPECT_EQ(made->value, c.value);
    EXPECT_EQ(stored(made->uuid), c.value);
    // A created variable is in the value map at once, without having been loaded or set first.
    EXPECT_EQ(*service->cached_value(made->uuid), c.value);
    ASSERT_FALSE(announcements->updated.empty());
    EXPECT_EQ(announcements->updated.back().uuid, made->uuid);
  }
}

TEST_F(VariableServiceDb, NamesAreUniqueUnderFullLowerCase) {
  ASSERT_TRUE(pools.run(service->create_variable("\xc3\x84rger", VariableType::Number, false)));  // Ärger
  // Taken after the successful create, so the check below measures only what the refused ones add.
  const auto announced = announcements->updated.size();
  struct Case {
    std::string name;
    std::string error;
  };
  // The database's own collation folds only ASCII letters; the service compares full lower case.
  const std::vector<Case> cases{{"label", "Variable name already exists: label"},
                                {"\xc3\xa4RGER", "Variable name already exists: \xc3\xa4RGER"},
                                {"  ", "Variable name is required"}};
  // Both spellings of the accented name fold to the same lower-case text, so the second is a
  // duplicate. The message repeats the name as requested, not as it is already stored.
  for (const auto& c : cases) {
    auto made = pools.run(service->create_variable(c.name, VariableType::String, false));
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().to_string(), c.error);
  }
  EXPECT_EQ(announcements->updated.size(), announced);
  auto listed = pools.run(service->get_variables());
  ASSERT_TRUE(listed);
  // "Label", "Count" and the one accented name: no refused create left a record.
  EXPECT_EQ(listed->size(), 3u);
}

TEST_F(VariableServiceDb, UpdateChecksTheTypeAndMayChangeOnlyTheCaseOfItsOwnName) {
  // The new name equals the old one when case is ignored, which is allowed because a variable does
  // not clash with itself. The same call makes it persistent, so the value shows up in the
  // database as well as in memory.
  auto renamed = pools.run(service->update_variable(label.uuid, " LABEL ", true, ScalarValue("on")));
  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(*renamed, (VariableDto{label.uuid, "LABEL", VariableType::String, true, ScalarValue("on")}));
  EXPECT_EQ(stored(label.uuid), ScalarValue("on"));
  EXPECT_EQ(*service->cached_value(label.uuid), ScalarValue("on"));
  const auto announced = announcements->updated.size();

  struct Case {
    std::string uuid;
    std::string name;
    ScalarValue value;
    std::string error;
  };
  // Each row breaks a single rule. The text "5" is not parsed into a number, and "label" clashes
  // with the variable just renamed to "LABEL", again ignoring case.
  const std::vector<Case> cases{
      {count.uuid, "Count", ScalarValue("5"), "Invalid variable value: expected number value, got string value"},
      {count.uuid, "label", ScalarValue(2.0), "Variable name already exists: label"},
      {"gone-uuid", "Gone", ScalarValue(2.0), "Variable not found: gone-uuid"},
      {count.uuid, "", ScalarValue(2.0), "Variable name is required"},
  };
  for (const auto& c : cases) {
    auto updated = pools.run(service->update_variable(c.uuid, c.name, false, c.value));
    ASSERT_FALSE(updated) << c.error;
    EXPECT_EQ(updated.error().to_string(), c.error);
  }
  EXPECT_EQ(stored(count.uuid), ScalarValue(1.0));
  // "Count" has not been set through this service, so its map holds no value for it, and a refused
  // update must not add one.
  EXPECT_EQ(*service->cached_value(count.uuid), std::nullopt);
  EXPECT_EQ(announcements->updated.size(), announced);
}

TEST_F(VariableServiceDb, TheListIsSortedIgnoringCaseWithCurrentValues) {
  for (const char* name : {"beta", "Alpha", "gamma", "alpha"}) {
    // The fourth name is swapped for one that starts with a Greek capital alpha. Wrapping the
    // literal in std::string makes this compare the text, not the pointers.
    ASSERT_TRUE(writes->create_variable(name == std::string("alpha") ? "\xce\x91lpha" : name, VariableType::String,
                                        false, ScalarValue("x")));
  }
  // Gives one listed variable a current value that differs from its stored "idle", so the loop at
  // the end can tell which of the two the list reports.
  ASSERT_TRUE(pools.run(service->set_and_broadcast(label.uuid, ScalarValue("busy"))));
  auto listed = pools.run(service->get_variables());
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::vector<std::string> names;
  for (const auto& v : *listed) names.push_back(v.name);
  // Greek capital alpha sorts after every Latin letter once lower-cased.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Count", "gamma", "Label", "\xce\x91lpha"}));
  for (const auto& v : *listed) {
    if (v.uuid == label.uuid) {
      EXPECT_EQ(v.value, ScalarValue("busy"));
    }
  }
}

}  // namespace
}  // namespace korvel::application::services
