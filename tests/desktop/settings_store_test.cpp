/*
 * Runs the settings store on real files in temporary folders, and its record readers and writers
 * on tables of JSON. The store tests put a store.json in place or start without one, act through
 * the store or the ports over it, then check the returned values and, where something was written,
 * the file itself. Captured log lines show what was ignored or cleared. The readers take a record
 * as an object or as an array in member order and give the record or an error text; the writers
 * give objects with sorted names.
 */
#include "desktop/adapters/store.hpp"

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop::adapters {
namespace {

using support::log::ScopedCapture;

// The ordered type keeps the members as they stand in the file, and its comparison counts their
// order, so a test that compares whole objects also checks the order they were written in. A
// missing or malformed file makes the parse throw, which fails the test.
nlohmann::ordered_json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return nlohmann::ordered_json::parse(in);
}

// The stream closes on return, so a store opened afterwards sees the whole text. A file already
// there is replaced.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path);
  out << text;
}

// Keeps the store's own messages, in the order they were captured. Lines logged under another
// target are dropped, so the tests can compare the whole list exactly.
std::vector<std::string> messages(const ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture.events()) {
    if (event.target == "desktop_lib::adapters::store") out.push_back(event.message);
  }
  return out;
}

// A store is kept when its version is the integer 1; otherwise it ends up holding the version
// alone. The clearing is logged when entries are lost, so a missing file and an empty object get
// their version silently.
TEST(SchemaCheck, ClearsEveryStoreThatWasNotWrittenInVersionOne) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> file;  // nothing: no file at all
    std::vector<std::string> logged;
    nlohmann::ordered_json after;
  };
  const std::string unreadable_prefix = "Ignoring unreadable `version` in store.json: ";
  const std::string clearing = "Clearing store.json: it was not written in version 1";
  // A version that can be read but differs, such as 2, logs the clearing alone. One that cannot be
  // read as a u32 logs the reason first and then the clearing: the text "1" and the fraction 1.0
  // both count as unreadable, though their value would be 1.
  const std::vector<Case> cases = {
      {"first start", std::nullopt, {}, {{"version", 1}}},
      {"empty store", "{}", {}, {{"version", 1}}},
      {"settings, no version", R"({"settings": {"tray": {"enabled": true}}})", {clearing}, {{"version", 1}}},
      {"version 2", R"({"version": 2, "selection": {}})", {clearing}, {{"version", 1}}},
      {"version as text", R"({"version": "1", "selection": {}})",
       {unreadable_prefix + "invalid type: string \"1\", expected u32", clearing}, {{"version", 1}}},
      {"version as fraction", R"({"version": 1.0, "selection": {}})",
       {unreadable_prefix + "invalid type: floating point `1.0`, expected u32", clearing}, {{"version", 1}}},
      {"version 1 with entries", R"({"selection": {"clientId": 3}, "version": 1})", {},
       {{"selection", {{"clientId", 3}}}, {"version", 1}}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (c.file) write_file(dir / "store.json", *c.file);
    // The capture starts before the store is made, so a message logged while constructing it would
    // count too.
    ScopedCapture capture;
    DesktopSettingsStore store(dir / "store.json");
    ASSERT_TRUE(store.check_schema_version()) << c.name;
    EXPECT_EQ(messages(capture), c.logged) << c.name;
    EXPECT_EQ(read_json(dir / "store.json"), c.after) << c.name;
  }
}

// Compares the raw text, as a parse would hide a rewrite that changed only the spacing. The text
// is compact and names the version first, which sorted or indented output would not reproduce.
TEST(SchemaCheck, AStoreInVersionOneIsNotRewritten) {
  test::TempDir dir;
  write_file(dir / "store.json", R"({"version":1,"selection":{"clientId":3}})");
  DesktopSettingsStore store(dir / "store.json");
  ASSERT_TRUE(store.check_schema_version());
  std::ifstream in(dir / "store.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"version":1,"selection":{"clientId":3}})");
}

// A read never fails towards the caller here: the entry "loud" gives the default record and one
// log line that names the entry and the type found. The file's version is 1, so the fault lies in
// this entry alone.
TEST(SettingsPortTest, DefaultsWhenAbsentOrUnreadableAndASetReplacesTheUnreadableEntry) {
  test::TempDir dir;
  write_file(dir / "store.json", R"({"version": 1, "settings": "loud"})");
  auto store = std::make_shared<DesktopSettingsStore>(dir / "store.json");
  SettingsPort port(store);
  ScopedCapture capture;
  const SettingsRecord defaults = port.get();
  EXPECT_EQ(defaults.server.port, 8723);
  EXPECT_EQ(defaults.server.connection_policy, domain::ConnectionPolicyRecord::AskFirst);
  EXPECT_FALSE(defaults.tray.enabled);
  EXPECT_TRUE(defaults.analytics.enabled);
  EXPECT_EQ(messages(capture),
            std::vector<std::string>{"Ignoring unreadable `settings` in store.json: invalid type: string \"loud\", "
                                     "expected struct SettingsRecord"});

  // The set has to succeed over the unreadable text still in the file. Analytics is not touched,
  // so its default of true must be written out with the rest.
  SettingsRecord mine;
  mine.server = {9000, domain::ConnectionPolicyRecord::AllowAll};
  mine.tray.enabled = true;
  ASSERT_TRUE(port.set(mine));
  EXPECT_EQ(read_json(dir / "store.json")["settings"],
            nlohmann::ordered_json::parse(R"({"analytics":{"enabled":true},)"
                                          R"("server":{"connectionPolicy":"allowAll","port":9000},"tray":{"enabled":true}})"));
  // The value is read back through the same port, then through a second port on the same store,
  // which must see the policy the first one set.
  EXPECT_EQ(port.get(), mine);
  EXPECT_EQ(StoredConnectionPolicy(std::make_shared<SettingsPort>(store)).connection_policy(),
            domain::ConnectionPolicyRecord::AllowAll);
}

// One table per stored record: the value as stored, and the record it reads as or the error.
template <class Record>
struct ReadCase {
  std::string_view json;
  // Empty means that the read must fail with `error`; rows that succeed leave the error out.
  std::optional<Record> expected;
  std::string error = {};
};

// The reader is passed in, so the same loop serves each record type. A failed ASSERT leaves this
// helper but not the calling test: it stops the table before a value or an error that is not there
// would be used.
template <class Record, class Reader>
void expect_reads(const std::vector<ReadCase<Record>>& cases, Reader read_record) {
  for (const auto& c : cases) {
    auto read = read_record(nlohmann::ordered_json::parse(c.json));
    if (c.expected) {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }
}

// Objects are matched by exact name, so "Server" is an unknown member and is skipped, while arrays
// go by position: `[[9000]]` sets the port and leaves the policy at its default. An array may be
// shorter than the record but not longer. Null does not count as "not given": a null server is an
// error. The port takes integers from 0 to 65535, so 70000, -1 and 8723.0 are each refused with a
// text of their own.
TEST(SettingsRecords, MembersNotGivenTakeTheirDefaultsInBothForms) {
  using P = domain::ConnectionPolicyRecord;
  const SettingsRecord defaults{};
  // Each member differs from its default (8723, ask first, tray off, analytics on), so a member
  // that was skipped or fell back would show.
  const SettingsRecord blocked{{80, P::BlockAll}, {true}, {false}};
  // Empty braces take the struct's own member defaults, so analytics stays enabled here.
  const SettingsRecord port_9000{{9000, P::AskFirst}, {}, {}};
  expect_reads<SettingsRecord>(
      {
          {R"({"server":{"port":80,"connectionPolicy":"blockAll"},"tray":{"enabled":true},"analytics":{"enabled":false},"extra":[1]})",
           blocked},
          {R"([[80,"blockAll"],[true],[false]])", blocked},
          {"{}", defaults},
          {"[]", defaults},
          {R"({"server":{"port":9000}})", port_9000},
          {R"([[9000]])", port_9000},
          {R"({"server":{"connectionPolicy":"blockAll"}})", SettingsRecord{{8723, P::BlockAll}, {}, {}}},
          {R"({"server":{"connectionPolicy":{"allowAll":null}}})", SettingsRecord{{8723, P::AllowAll}, {}, {}}},
          {R"({"tray":[true]})", SettingsRecord{{}, {true}, {}}},
          {R"({"Server":{"port":9000}})", defaults},
          {R"({"server":{"port":70000}})", std::nullopt, "invalid value: integer `70000`, expected u16"},
          {R"({"server":{"port":-1}})", std::nullopt, "invalid value: integer `-1`, expected u16"},
          {R"({"server":{"port":8723.0}})", std::nullopt, "invalid type: floating point `8723.0`, expected u16"},
          {R"({"server":{"connectionPolicy":"AskFirst"}})", std::nullopt,
           "unknown variant `AskFirst`, expected one of `allowAll`, `askFirst`, `blockAll`"},
          {R"({"server":{"connectionPolicy":{"askFirst":1}}})", std::nullopt,
           "invalid type: integer `1`, expected unit"},
          {R"({"tray":true})", std::nullopt, "invalid type: boolean `true`, expected struct TraySettingsRecord"},
          {R"({"server":null})", std::nullopt, "invalid type: null, expected struct ServerSettingsRecord"},
          // The first wrong member in byte order of the names is the one reported.
          {R"({"tray":1,"analytics":2})", std::nullopt,
           "invalid type: integer `2`, expected struct AnalyticsSettingsRecord"},
          {R"([{},{},{},{}])", std::nullopt, "invalid length 4, expected fewer elements in array"},
          {"null", std::nullopt, "invalid type: null, expected struct SettingsRecord"},
      },
      read_settings_record);
}

// Here null and a missing member both mean none. The array form runs board, client, profile, so
// `[null,5]` sets the client. 2147483648 is one above the largest i32 and is refused, as is 2.0,
// although its value is whole.
TEST(SettingsRecords, TheSelectionHoldsSignedIdsEachNoneWhenNotGiven) {
  expect_reads<domain::Selection>(
      {
          {R"({"clientId":null,"profileId":3})", domain::Selection{std::nullopt, 3, std::nullopt}},
          {"[1,2,3]", domain::Selection{1, 2, 3}},
          {"[null,5]", domain::Selection{std::nullopt, 5, std::nullopt}},
          {"{}", domain::Selection{}},
          {R"({"boardId":2.0})", std::nullopt, "invalid type: floating point `2.0`, expected i32"},
          {R"({"boardId":2147483648})", std::nullopt, "invalid value: integer `2147483648`, expected i32"},
      },
      read_selection_record);
}

// In the array form the second place is `noticeShown`, so positions do not follow the sorted order
// used for writing. A null id reads as none, but null counters are an error. An empty array does
// not pass for the `actionsRun` map, though a record may be given as an array.
TEST(SettingsRecords, TheAnalyticsRecordDefaultsEveryMember) {
  domain::AnalyticsRecord counted;
  counted.analytics_id = "id";
  counted.counters.presses = 4;
  counted.counters.actions_run = {{"a", 2}};
  domain::AnalyticsRecord shown;
  shown.notice_shown = true;
  expect_reads<domain::AnalyticsRecord>(
      {
          {R"({"analyticsId":"id","counters":{"presses":4,"actionsRun":{"a":2}}})", counted},
          {R"([null,true])", shown},
          {"{}", domain::AnalyticsRecord{}},
          {R"({"analyticsId":7})", std::nullopt, "invalid type: integer `7`, expected a string"},
          {R"({"counters":{"actionsRun":[]}})", std::nullopt, "invalid type: sequence, expected a map"},
          {R"({"counters":null})", std::nullopt, "invalid type: null, expected struct UsageCountersRecord"},
      },
      read_analytics_record);
}

// Either list may be left out, but a link must be whole. One plugin without its `builtPath` fails
// the entire record, even with a good iconset beside it, so no partial list is handed on. Array
// links need their exact length: for an iconset, one element is too few and three are too many.
TEST(SettingsRecords, DevelopmentLinksNeedEveryMemberOfALink) {
  const domain::DevelopmentLinksRecord plugin{{{"p", "/src/p", "/built/p"}}, {}};
  // An iconset link holds a JSON value, so the array `["i","/src/i"]` has to come out as this
  // object with its members named.
  const domain::DevelopmentLinksRecord iconset{
      {}, {{domain::JsonValue{{"packageId", "i"}, {"sourcePath", "/src/i"}}}}};
  expect_reads<domain::DevelopmentLinksRecord>(
      {
          {R"({"plugins":[{"packageId":"p","sourcePath":"/src/p","builtPath":"/built/p"}]})", plugin},
          {R"({"plugins":[["p","/src/p","/built/p"]],"iconsets":[]})", plugin},
          {R"({"iconsets":[["i","/src/i"]]})", iconset},
          {"{}", domain::DevelopmentLinksRecord{}},
          {R"({"plugins":[{"packageId":"p","sourcePath":"/src/p"}],"iconsets":[["i","/src/i"]]})", std::nullopt,
           "missing field `builtPath`"},
          {R"({"iconsets":[["i"]]})", std::nullopt,
           "invalid length 1, expected struct IconsetDevelopmentLinkRecord with 2 elements"},
          {R"({"iconsets":[["i","/s","x"]]})", std::nullopt, "invalid length 3, expected fewer elements in array"},
          {R"({"plugins":null})", std::nullopt, "invalid type: null, expected a sequence"},
      },
      read_development_links_record);
}

// Every object of a written record lists its members in ascending byte order of their names, at
// every depth; what is written reads back as the record it came from.
TEST(SettingsRecords, EachRecordIsWrittenInByteOrderOfItsMemberNamesAndReadsBack) {
  // The map entries are given out of order on purpose: "system.next-state" before "com.x.Ping",
  // and "b" before "A". The expected texts have them sorted, capitals before small letters as in
  // ASCII.
  domain::AnalyticsRecord counted;
  counted.analytics_id = "id";
  counted.last_heartbeat = "2026-12-14";
  counted.counters.presses = 4;
  counted.counters.actions_run = {{"system.next-state", 2}, {"com.x.Ping", 1}};
  counted.counters.clients_connected = {{"b", 1}, {"A", 3}};
  // The iconset's members are given with `sourcePath` first, to check that the sorting reaches
  // into the value a link carries.
  const domain::DevelopmentLinksRecord links{
      {{"p", "/src/p", "/built/p"}},
      {{domain::JsonValue{{"sourcePath", "/src/i"}, {"packageId", "i"}}}}};
  const std::vector<std::pair<StoreJson, std::string_view>> cases = {
      {to_json(SettingsRecord{}),
       R"({"analytics":{"enabled":true},"server":{"connectionPolicy":"askFirst","port":8723},"tray":{"enabled":false}})"},
      {to_json(domain::Selection{std::nullopt, 3, std::nullopt}), R"({"boardId":null,"clientId":null,"profileId":3})"},
      {to_json(counted),
       R"({"analyticsId":"id","counters":{"actionsRun":{"com.x.Ping":1,"system.next-state":2},)"
       R"("clientsConnected":{"A":3,"b":1},"eventsFired":0,"presses":4},"disabledUndelivered":false,)"
       R"("lastHeartbeat":"2026-12-14","lastVersion":null,"noticeShown":false})"},
      {to_json(links),
       R"({"iconsets":[{"packageId":"i","sourcePath":"/src/i"}],)"
       R"("plugins":[{"builtPath":"/built/p","packageId":"p","sourcePath":"/src/p"}]})"},
  };
  // The dumped text is compared because it shows the order of members at every depth.
  for (const auto& [written, text] : cases) EXPECT_EQ(written.dump(), text);
  // The reads below pick rows by index, so a row added to the table must go at its end or these
  // numbers must change.
  EXPECT_EQ(read_settings_record(cases[0].first), SettingsRecord{});
  EXPECT_EQ(read_selection_record(cases[1].first), (domain::Selection{std::nullopt, 3, std::nullopt}));
  EXPECT_EQ(read_analytics_record(cases[2].first), counted);
  // The lists are compared one by one: the iconset was built in the other member order, so its
  // text after the round trip is checked instead.
  auto read_links = read_development_links_record(cases[3].first);
  ASSERT_TRUE(read_links) << read_links.error();
  EXPECT_EQ(read_links->plugins, links.plugins);
  EXPECT_EQ(read_links->iconsets.at(0).value.dump(), R"({"packageId":"i","sourcePath":"/src/i"})");
}

// A hand-edited or damaged file may nest far deeper than any record; it is set aside like any
// unreadable file instead of overflowing the stack.
TEST(SettingsStore, AFileNestedVeryDeepIsSetAsideNotACrash) {
  test::TempDir dir;
  // Each level is one opening bracket, so a parser that calls itself per level would need 200,000
  // nested calls.
  constexpr std::size_t depth = 200'000;
  {
    // The block closes the stream, so the file is complete on disk before the store reads it.
    std::ofstream out(dir / "store.json");
    // The selection after the nested part is well formed, yet it is lost too, because the file is
    // set aside as a whole.
    out << R"({"settings":)" << std::string(depth, '[') << std::string(depth, ']') << R"(,"selection":{"boardId":4}})";
  }
  auto store = std::make_shared<DesktopSettingsStore>(dir / "store.json");
  ScopedCapture capture;
  EXPECT_EQ(store->read_settings(), std::nullopt);
  EXPECT_EQ(store->read_selection(), std::nullopt);
  // Two reads ran, but one file may be set aside: the second read must not produce another copy.
  // The names are matched by their prefix, as the rest of the name is not fixed here.
  std::size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    aside += entry.path().filename().string().starts_with("store.json.corrupt-") ? 1 : 0;
  }
  EXPECT_EQ(aside, 1u);
}

// `load()` answers directly, while `save()` is an asynchronous operation that gets the pool's
// executor, so the test drives it with `run_async`. Ids that are none are written as null, not
// left out.
TEST(SelectionStore, AbsentGivesTheEmptySelectionAndASaveReadsBack) {
  test::TempDir dir;
  auto store = std::make_shared<DesktopSettingsStore>(dir / "store.json");
  boost::asio::thread_pool blocking(1);
  StoredSelection selection(store, blocking.get_executor());
  EXPECT_EQ(selection.load(), domain::Selection{});
  ASSERT_TRUE(test_support::run_async(selection.save(domain::Selection{1, std::nullopt, 4})));
  EXPECT_EQ(read_json(dir / "store.json")["selection"],
            nlohmann::ordered_json::parse(R"({"boardId":4,"clientId":1,"profileId":null})"));
  // A new store object on the same path makes the values come from the file and not from anything
  // the first store may hold in memory.
  EXPECT_EQ(StoredSelection(std::make_shared<DesktopSettingsStore>(dir / "store.json"), blocking.get_executor()).load(),
            (domain::Selection{1, std::nullopt, 4}));
  // Waits for the pool's work to finish before the store and the folder go away.
  blocking.join();
}

// Both lists live in one entry, so an update has to read the entry, change its own list and write
// both back. Two updates that overlap could lose one side unless the store keeps them apart.
TEST(DevelopmentLinks, EachUpdateKeepsTheOtherListEvenWhenTheyRunAtTheSameTime) {
  test::TempDir dir;
  auto store = std::make_shared<DesktopSettingsStore>(dir / "store.json");
  ASSERT_TRUE(store->update_plugin_links({{"p", "/src/p", "/built/p"}}));
  ASSERT_TRUE(store->update_iconset_links({{domain::JsonValue{{"packageId", "i"}, {"sourcePath", "/src/i"}}}}));
  // An empty list clears the iconsets and must leave the plugin link in place.
  ASSERT_TRUE(store->update_iconset_links({}));
  auto links = store->read_development_links();
  ASSERT_TRUE(links);
  EXPECT_EQ(links->plugins.size(), 1u);
  EXPECT_TRUE(links->iconsets.empty());

  // Each list has a single writer and an update replaces the list, so the end is known however the
  // threads interleave: one plugin "p19" and one iconset "i19". An older number would mean that
  // one thread wrote back a stale copy of the other's list. The results in the loops are dropped,
  // as the final read decides.
  std::thread plugins([&] {
    for (int i = 0; i < 20; ++i) {
      (void)store->update_plugin_links({{fmt::format("p{}", i), "/s", "/b"}});
    }
  });
  std::thread iconsets([&] {
    for (int i = 0; i < 20; ++i) {
      (void)store->update_iconset_links(
          {{domain::JsonValue{{"packageId", fmt::format("i{}", i)}, {"sourcePath", "/s"}}}});
    }
  });
  plugins.join();
  iconsets.join();
  // Read after both joins and through a new store, so the check covers what reached the file.
  links = DesktopSettingsStore(dir / "store.json").read_development_links();
  ASSERT_TRUE(links);
  ASSERT_EQ(links->plugins.size(), 1u);
  EXPECT_EQ(links->plugins[0].package_id, "p19");
  ASSERT_EQ(links->iconsets.size(), 1u);
  EXPECT_EQ(links->iconsets[0].value["packageId"], "i19");
}

// The callback gets the stored record, or a default one when there is none, and changes it in
// place. The second update sets only the heartbeat, so "id-1" survives only if the first write was
// read back.
TEST(AnalyticsState, AnUpdateStartsFromTheDefaultAndKeepsWhatItDoesNotChange) {
  test::TempDir dir;
  DesktopSettingsStore store(dir / "store.json");
  ASSERT_TRUE(store.write_analytics([](domain::AnalyticsRecord& record) { record.analytics_id = "id-1"; }));
  ASSERT_TRUE(store.write_analytics([](domain::AnalyticsRecord& record) { record.record_heartbeat("2026-12-14"); }));
  auto record = store.read_analytics();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->analytics_id, "id-1");
  EXPECT_EQ(record->last_heartbeat, "2026-12-14");
  EXPECT_FALSE(record->notice_shown);
  // The entry is copied out, since the parsed document is a temporary that is gone after this
  // line.
  const auto json = read_json(dir / "store.json")["analytics"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Members that were never set are written as well, so the entry lists the full record in sorted
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"analyticsId", "counters", "disabledUndelivered", "lastHeartbeat",
                                            "lastVersion", "noticeShown"}));
}

// An unreadable usage state is no user data: the next change writes a whole default record over
// it. Unreadable links are kept, as they name the developer's folders.
TEST(AnalyticsState, AnUpdateReplacesAnUnreadableEntryButLeavesUnreadableLinks) {
  test::TempDir dir;
  // Both entries are valid JSON of the wrong shape: a number as the id, and a number where the
  // list of plugins belongs.
  write_file(dir / "store.json", R"({"version":1,"analytics":{"analyticsId":7},"developmentLinks":[1]})");
  DesktopSettingsStore store(dir / "store.json");
  ASSERT_TRUE(store.write_analytics([](domain::AnalyticsRecord& record) { record.notice_shown = true; }));
  domain::AnalyticsRecord expected;
  expected.notice_shown = true;
  EXPECT_EQ(store.read_analytics(), expected);
  // Even an update with an empty list fails, because the links it would have to carry over cannot
  // be read.
  EXPECT_FALSE(store.update_plugin_links({}));
  // Read after both calls, so it shows that the analytics write and the refused update each left
  // `[1]` as it was.
  const auto json = read_json(dir / "store.json");
  EXPECT_EQ(json["analytics"], to_json(expected));
  EXPECT_EQ(json["developmentLinks"], nlohmann::ordered_json::parse("[1]"));
}

// A read reports nothing and logs the reason, while a write returns an error to its caller.
TEST(StoreFailures, AStoreThatCannotBeOpenedReadsNothingAndFailsEveryWrite) {
  test::TempDir dir;
  // A folder stands where the file should be, so opening it as a file fails whatever rights the
  // user running the tests has.
  std::filesystem::create_directory(dir / "store.json");
  DesktopSettingsStore store(dir / "store.json");
  ScopedCapture capture;
  EXPECT_FALSE(store.read_selection());
  // Counted before the write and the schema check run, so the one message belongs to the read.
  ASSERT_EQ(messages(capture).size(), 1u);
  EXPECT_TRUE(messages(capture)[0].starts_with("Failed to open store for read: "));
  auto written = store.write_selection({});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().to_string().starts_with("Infrastructure error: ")) << written.error().to_string();
  // A store that cannot be opened must not pass for a first start, where the check succeeds and
  // writes the version.
  EXPECT_FALSE(store.check_schema_version());
}

}  // namespace
}  // namespace korvel::desktop::adapters
