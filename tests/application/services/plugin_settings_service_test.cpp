/*
 * Runs the plugin settings service against a real database in a temporary directory. Settings go
 * in through set_settings and come back through get, while stored looks at the raw text in the
 * plugin's row, so a test can tell what was written from what is read. Rows that the service would
 * not write itself, such as NULL or broken text, are inserted by script through the writer.
 */
#include "application/services/plugin_settings_service.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/fakes/blocking_runtime.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/transactions/writer_plugin_settings_writes.hpp"
#include "support/json/parse.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::application::services {
namespace {

namespace json = support::json;

// A text that does not parse fails the test and yields a default value, so the comparison that
// follows still has something to work on.
json::Value read(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error().to_string();
  return value ? std::move(*value) : json::Value();
}

class PluginSettingsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    // The service reads through the pool, on the blocking executor, and writes through the single
    // writer. Both belong to handles, which must be filled first.
    service.emplace(plugins,
                    std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor()),
                    std::make_shared<persistence::transactions::WriterPluginSettingsWrites>(handles->writer));
  }

  domain::Result<json::Value> get(const std::string& plugin) { return pools.run(service->get_settings(plugin)); }

  // The stored text of the plugin's row; none without a row or with NULL settings.
  std::optional<std::string> stored(const std::string& plugin) {
    auto guard = handles->writer.lock();
    auto row = plugins->find_by_name(guard.connection(), plugin);
    EXPECT_TRUE(row) << row.error().to_string();
    // There are three ways to get nothing: a failed lookup, no row, and a row whose settings are
    // NULL. Only the first also fails the test, through the check above.
    return row && *row ? (*row)->settings : std::nullopt;
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the
  // database handles and the service that use it.
  test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  test_support::BlockingRuntime pools;
  std::shared_ptr<const domain::PluginRepository> plugins = std::make_shared<persistence::SqlitePluginRepository>();
  std::optional<PluginSettingsService> service;
};

TEST_F(PluginSettingsDb, NothingStoredReadsAsTheEmptyObject) {
  EXPECT_EQ(*get("com.example.clock"), read("{}"));
  {
    // The inner scope gives the writer back before the service is used again.
    auto guard = handles->writer.lock();
    ASSERT_TRUE(guard->execute_script("INSERT INTO plugin (name, settings) VALUES ('com.example.null', NULL)"));
  }
  EXPECT_EQ(*get("com.example.null"), read("{}"));
}

TEST_F(PluginSettingsDb, DocumentsAreStoredCompactlyWithMembersInNameOrderAndReadBack) {
  struct Case {
    std::string what;
    json::Value document;
    std::string text;
  };
  // Built member by member so that b really stands before a. The nested object has y before x as
  // well, which shows that the ordering reaches below the top level.
  json::Value::Object reversed;
  reversed.push_back(json::Member{"b", json::Value(1), {}});
  reversed.push_back(json::Member{"a", read(R"({"y": [true, null], "x": "\u00e9"})"), {}});
  // The escape in the input is JSON's and is decoded on reading; the one in the expected text is
  // C++'s, so the stored text must hold the character itself, not an escape.
  const std::vector<Case> cases{
      {"object given b first", json::Value(std::move(reversed)), "{\"a\":{\"x\":\"\u00e9\",\"y\":[true,null]},\"b\":1}"},
      {"array", read("[1, 2.5, \"three\"]"), "[1,2.5,\"three\"]"},
      {"plain string", json::Value("just text"), "\"just text\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(service->set_settings("com.example.clock", c.document));
    EXPECT_EQ(stored("com.example.clock"), c.text);
    EXPECT_EQ(*get("com.example.clock"), read(c.text));
  }
}

TEST_F(PluginSettingsDb, AStoredTextThatDoesNotReadFailsEveryReadUntilASetReplacesIt) {
  {
    auto guard = handles->writer.lock();
    ASSERT_TRUE(guard->execute_script("INSERT INTO plugin (name, settings) VALUES ('com.example.broken', '{')"));
  }
  // The second round shows that a failed read neither repairs nor clears the row: the error is the
  // same and the text is still there.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto broken = get("com.example.broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), domain::DomainErrorKind::Infrastructure);
    // The stored text is one character long, so its end is reported at column 2, just past the
    // brace.
    EXPECT_EQ(broken.error().to_string(), "Infrastructure error: EOF while parsing an object at line 1 column 2");
    EXPECT_EQ(stored("com.example.broken"), "{");
  }
  ASSERT_TRUE(service->set_settings("com.example.broken", read(R"({"on":true})")));
  EXPECT_EQ(*get("com.example.broken"), read(R"({"on":true})"));
}

TEST_F(PluginSettingsDb, ANumberJsonCannotExpressIsRefusedAndNothingIsWritten) {
  // A good document goes in first, so that the refused one has something it could wrongly
  // overwrite.
  ASSERT_TRUE(service->set_settings("com.example.clock", read(R"({"rate":1})")));
  json::Value::Object bad;
  // JSON has no way to write NaN, so the document cannot be turned into text and the set fails
  // before the row changes.
  bad.push_back(json::Member{"rate", json::Value(std::numeric_limits<double>::quiet_NaN()), {}});
  const auto refused = service->set_settings("com.example.clock", json::Value(std::move(bad)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), domain::DomainErrorKind::Infrastructure);
  EXPECT_EQ(stored("com.example.clock"), "{\"rate\":1}");
}

}  // namespace
}  // namespace korvel::application::services
