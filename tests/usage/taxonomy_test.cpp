// The vocabulary of the report: names and properties of each happening, what only counts, which
// ids may be named, the heartbeat, the platform facts, and the texts of clicks, screens and times.
#include "usage/taxonomy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "usage/reporter.hpp"
#include "usage/usage_fakes.hpp"

namespace korvel::usage {
namespace {

using domain::UsageEvent;
using domain::UsageEventKind;
using nlohmann::json;
using testing::FixedInventory;

// The part before the first dot decides: "deck.tools.run" is looked up as "deck", so it becomes
// "local". "systemx.a" makes sure "system" is matched as a whole part and not as a prefix, and an
// empty id also ends as "local".
TEST(UsageShareableId, NamesOnlySystemAndKnownPluginIds) {
  // "light-control" came from the registry; "deck" is not known although "deck.tools" may be a plugin id.
  FixedInventory inventory({"light-control", "deck.tools"});
  const std::map<std::string, std::string> cases = {
      {"system.delay", "system.delay"},
      {"system", "system"},
      {"light-control.dim", "light-control.dim"},
      {"light-control", "light-control"},
      {"linked-plugin.dim", "local"},
      {"systemx.a", "local"},
      {"deck.tools.run", "local"},
      {"nodots", "local"},
      {"", "local"},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(UsageTaxonomy::shareable_id(id, inventory), expected) << id;
}

// All rows share one counters record, so the comparison after the loop shows that none of the
// reported kinds counts anything.
TEST(UsageDescribe, ReportedKindsCarryTheirProperties) {
  FixedInventory inventory({"light-control"});
  domain::UsageCountersRecord counters;
  struct Case {
    UsageEvent event;
    std::string name;
    json properties;
  };
  // The event's fields are filled by position and the ones left out keep their defaults. The
  // tablet row therefore has no system and no browser, and both keys must still be present as
  // null.
  const std::vector<Case> cases = {
      {{UsageEventKind::BoardCreated}, "board_created", json::object()},
      {{UsageEventKind::ItemCreated}, "item_created", json::object()},
      {{UsageEventKind::ActionAdded, "light-control.dim"}, "action_added", {{"action_type", "light-control.dim"}}},
      {{UsageEventKind::ActionAdded, "mine.secret"}, "action_added", {{"action_type", "local"}}},
      {{UsageEventKind::EventCreated}, "event_created", json::object()},
      {{UsageEventKind::EventSourceAdded, "system.hotkey"}, "event_source_added", {{"event_source", "system.hotkey"}}},
      {{UsageEventKind::RoutineCreated}, "routine_created", json::object()},
      {{UsageEventKind::ProfileImported}, "profile_imported", json::object()},
      {{UsageEventKind::ProfileExported}, "profile_exported", json::object()},
      // Package ids go as they are, known or not.
      {{UsageEventKind::PluginInstalled, "mine.pkg"}, "plugin_installed", {{"plugin_id", "mine.pkg"}}},
      {{UsageEventKind::PluginRemoved, "mine.pkg"}, "plugin_removed", {{"plugin_id", "mine.pkg"}}},
      {{UsageEventKind::IconsetInstalled, "glyphs"}, "iconset_installed", {{"iconset_id", "glyphs"}}},
      {{UsageEventKind::ClientAdded, "phone", "android", "chrome"},
       "client_added",
       {{"device_type", "phone"}, {"device_os", "android"}, {"browser", "chrome"}}},
      {{UsageEventKind::ClientAdded, "tablet"},
       "client_added",
       {{"device_type", "tablet"}, {"device_os", nullptr}, {"browser", nullptr}}},
  };
  for (const auto& c : cases) {
    auto described = UsageTaxonomy::describe(c.event, counters, inventory);
    // Stops the test before the lines below dereference an empty result.
    ASSERT_TRUE(described) << c.name;
    EXPECT_EQ(described->name, c.name);
    EXPECT_EQ(described->properties, c.properties) << c.name;
  }
  EXPECT_EQ(counters, domain::UsageCountersRecord{});
}

// The opposite of the test above: each event returns nothing to queue, and its only trace is in
// the counters passed by reference.
TEST(UsageDescribe, CountingKindsQueueNothingAndCount) {
  FixedInventory inventory;
  domain::UsageCountersRecord counters;
  for (const auto& event : std::vector<UsageEvent>{{UsageEventKind::Press},
                                                   {UsageEventKind::Press},
                                                   {UsageEventKind::ActionRun, "mine.a"},
                                                   {UsageEventKind::ActionRun, "mine.a"},
                                                   {UsageEventKind::ActionRun, "system.delay"},
                                                   {UsageEventKind::EventFired},
                                                   {UsageEventKind::ClientConnected, "phone"}}) {
    EXPECT_FALSE(UsageTaxonomy::describe(event, counters, inventory));
  }
  EXPECT_EQ(counters.presses, 2u);
  // Stored as recorded: the ids are made shareable only in the heartbeat.
  EXPECT_EQ(counters.actions_run, (std::map<std::string, std::uint64_t>{{"mine.a", 2}, {"system.delay", 1}}));
  EXPECT_EQ(counters.events_fired, 1u);
  EXPECT_EQ(counters.clients_connected, (std::map<std::string, std::uint64_t>{{"phone", 1}}));
}

// Ids are made shareable here, when the report is built, so several recorded ids can end under one
// key.
TEST(UsageHeartbeat, FoldsUnknownActionsIntoLocalAndCarriesTheDeck) {
  FixedInventory inventory({"light-control"});
  domain::UsageCountersRecord counters;
  counters.presses = 7;
  // "linked.a" and "linked.b" both become "local" and must be added, 1 + 2 = 3; overwriting would
  // leave only one of the two counts.
  counters.actions_run = {{"linked.a", 1}, {"linked.b", 2}, {"system.delay", 2}};
  counters.events_fired = 3;
  counters.clients_connected = {{"phone", 2}};
  // Filled by position: plugins, profiles, boards, items, events, routines, variables, local
  // plugins. The seven numbers all differ, so two swapped fields show up in the comparison below.
  DeckInventory deck{{"light-control"}, 2, 5, 10, 1, 4, 6, 3};
  auto heartbeat = UsageTaxonomy::heartbeat(counters, deck, inventory);
  EXPECT_EQ(heartbeat.name, "app_heartbeat");
  EXPECT_EQ(heartbeat.properties, (json{{"presses", 7},
                                        {"actions_run", {{"local", 3}, {"system.delay", 2}}},
                                        {"events_fired", 3},
                                        {"clients_connected", {{"phone", 2}}},
                                        {"profiles", 2},
                                        {"boards", 5},
                                        {"items", 10},
                                        {"events", 1},
                                        {"routines", 4},
                                        {"variables", 6},
                                        {"plugins", {"light-control"}},
                                        {"local_plugins", 3}}));

  // With nothing counted the keys stay, holding 0, an empty object or an empty array. A
  // default-constructed json value would be null, which these checks refuse.
  auto quiet = UsageTaxonomy::heartbeat({}, {}, inventory);
  EXPECT_EQ(quiet.properties["presses"], 0);
  EXPECT_EQ(quiet.properties["actions_run"], json::object());
  EXPECT_EQ(quiet.properties["clients_connected"], json::object());
  EXPECT_EQ(quiet.properties["plugins"], json::array());
}

TEST(UsagePlatform, FactsOfThisKindOfMachine) {
  // The returned lookup keeps its own copy of the map, since the parameter is gone once this
  // lambda returns. A name that is missing gives nullopt, while one set to "" gives an empty
  // string; the locale rows need that difference.
  auto environment = [](std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
      auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  };
  PlatformSources sources{"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "x86_64", "6.1.0-18-amd64",
                          environment({{"LANG", "en_US.UTF-8"}})};
  // The version joins VERSION_ID, without its quotes, and the kernel release: "12" and
  // "6.1.0-18-amd64" give "12 (6.1.0-18-amd64)". The screen is not known yet at this point.
  auto platform = UsagePlatform::from_sources("0.9.0", sources);
  EXPECT_EQ(platform, (UsagePlatform{"0.9.0", "Linux", "x86_64", "12 (6.1.0-18-amd64)", "en-US", std::nullopt}));

  // Without VERSION_ID there is no version at all: neither the kernel release alone nor
  // PRETTY_NAME takes its place.
  sources.os_release = "NAME=Debian\nPRETTY_NAME=\"Debian trixie/sid\"\n";
  EXPECT_EQ(UsagePlatform::from_sources("0.9.0", sources).os_version, std::nullopt);

  struct LocaleCase {
    std::map<std::string, std::string> environment;
    std::optional<std::string> tag;
  };
  // LC_ALL wins over LANG, and an empty LC_ALL is passed over for LC_MESSAGES. The encoding and
  // modifier are cut and the underscore becomes a hyphen, so "de_AT.UTF-8@euro" gives "de-AT". "C"
  // and "POSIX" name no language and give nothing, also with an encoding attached.
  const std::vector<LocaleCase> locales = {
      {{{"LANG", "en_US.UTF-8"}}, "en-US"},
      {{{"LC_ALL", "de_AT.UTF-8@euro"}, {"LANG", "en_US.UTF-8"}}, "de-AT"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US.UTF-8"}}, "fr-FR"},
      {{{"LANG", "C"}}, std::nullopt},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LC_ALL", "POSIX"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : locales) EXPECT_EQ(locale_tag(environment(c.environment)), c.tag);
}

// Two kinds of unknown are kept apart: an unknown version or locale is sent as null, while an
// unknown screen leaves its key out.
TEST(UsageProperties, CommonOnesAndTheScreenOnceKnown) {
  UsagePlatform platform{"0.9.0", "Linux", "aarch64", std::nullopt, std::nullopt, std::nullopt};
  json common{{"app_version", "0.9.0"}, {"os", "Linux"}, {"os_version", nullptr}, {"arch", "aarch64"}, {"locale", nullptr}};
  EXPECT_EQ(usage_common_properties(platform), common);
  EXPECT_EQ(usage_screen_property(platform), common);
  platform.screen = "1920x1080@1";
  common["screen"] = "1920x1080@1";
  EXPECT_EQ(usage_screen_property(platform), common);
  // The screen belongs to the screen property alone; the common ones leave it out even when it is
  // known.
  EXPECT_FALSE(usage_common_properties(platform).contains("screen"));
}

// The platform here has a screen, but "$set" takes the common properties, so the screen is not
// part of the start event.
TEST(UsageOwnEvents, StartAndUpdate) {
  UsagePlatform platform{"0.9.0", "Linux", "x86_64", "12 (6.1.0)", "en-US", "800x600@1"};
  auto started = UsageTaxonomy::app_started(platform);
  EXPECT_EQ(started.name, "app_started");
  EXPECT_EQ(started.properties,
            (json{{"$set", usage_common_properties(platform)}, {"$set_once", {{"first_app_version", "0.9.0"}}}}));
  EXPECT_EQ(UsageTaxonomy::app_updated("0.8.0", "0.9.0").properties, (json{{"from", "0.8.0"}, {"to", "0.9.0"}}));
}

TEST(UsageClick, ValidationByteByByte) {
  struct Case {
    std::string target;
    std::string page;
    bool valid;
  };
  // A target needs at least two non-empty parts joined by dots, a page is a single part, and both
  // allow only lowercase letters, digits and hyphens. The accented letter is written as its two
  // UTF-8 bytes. The long rows sit on the limit of 64 bytes: "a." plus 62 letters is 64 and
  // passes, one more fails.
  const std::vector<Case> cases = {
      {"board.add-item", "deck-editor", true},
      {"a.b.c-9", "p", true},
      {"board", "deck-editor", false},
      {"board..x", "deck-editor", false},
      {".board", "deck-editor", false},
      {"board.", "deck-editor", false},
      {"Board.add", "deck-editor", false},
      {"board.add item", "deck-editor", false},
      {"board.add_item", "deck-editor", false},
      {"board.caf\xc3\xa9", "deck-editor", false},
      {"a." + std::string(62, 'b'), "p", true},
      {"a." + std::string(63, 'b'), "p", false},
      {"board.add", "", false},
      {"board.add", "deck.editor", false},
      {"board.add", "Deck", false},
      {"board.add", std::string(64, 'p'), true},
      {"board.add", std::string(65, 'p'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_ui_click(c.target, c.page), c.valid) << c.target << " " << c.page;
}

TEST(UsageTexts, ScreenTimestampDayAndDelays) {
  EXPECT_EQ(screen_text(1920, 1080, 1), "1920x1080@1");
  EXPECT_EQ(screen_text(2560, 1440, 2), "2560x1440@2");
  // The scale is written in its shortest form: 1 has no decimals, 1.25 keeps both, and 0.1 shows
  // no binary rounding digits.
  EXPECT_EQ(screen_text(1280, 720, 1.5), "1280x720@1.5");
  EXPECT_EQ(screen_text(1280, 720, 1.25), "1280x720@1.25");
  EXPECT_EQ(screen_text(1280, 720, 0.1), "1280x720@0.1");

  using namespace std::chrono;
  // As sys_days this is midnight UTC, so the durations added below are the time of day.
  const sys_days day = year(2026) / month(3) / 9;
  EXPECT_EQ(usage_timestamp(day + hours(14) + minutes(5) + seconds(7) + milliseconds(123)), "2026-03-09T14:05:07.123Z");
  EXPECT_EQ(usage_timestamp(day + hours(14) + minutes(5) + seconds(7)), "2026-03-09T14:05:07.000Z");
  // The fraction is cut and not rounded: 999,999 microseconds are 999.999 ms and give .999, where
  // rounding would move on to the next second.
  EXPECT_EQ(usage_timestamp(day + microseconds(999'999)), "2026-03-09T00:00:00.999Z");

  EXPECT_EQ(calendar_text(year(2026) / month(3) / 9), "2026-03-09");
  EXPECT_EQ(parse_calendar_text("2026-03-09"), year(2026) / month(3) / 9);
  // "2026-02-30" has the right shape but is no real day, and "2026-03-09T00" begins with a valid
  // date, so the parser must check the calendar and also refuse text left over at the end.
  for (std::string_view bad : {"", "2026-3-9", "2026-02-30", "2026/03/09", "yesterday", "2026-03-09T00"}) {
    EXPECT_EQ(parse_calendar_text(bad), std::nullopt) << bad;
  }

  // The delay starts at 10 and doubles with each attempt up to 300: the sixth would be 10 * 32 =
  // 320 and is capped. Attempts count from 1, hence the k - 1 below.
  const std::vector<std::uint32_t> delays = {10, 20, 40, 80, 160, 300, 300};
  for (std::uint32_t k = 1; k <= delays.size(); ++k) EXPECT_EQ(retry_delay(k).count(), delays[k - 1]) << k;
  // Attempt 33 would mean 32 doublings, more than a 32-bit number can hold, so the cap has to work
  // without computing the full power. The next line does the same near the top of the range.
  EXPECT_EQ(retry_delay(33).count(), 300);
  EXPECT_EQ(retry_delay(4'000'000'000u).count(), 300);
}

}  // namespace
}  // namespace korvel::usage
