#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::shell {
namespace {

boost::asio::awaitable<CommandResult> echo(Json arguments) {
  if (arguments.is_null()) co_return std::unexpected(std::string("nothing to echo"));
  co_return arguments;
}

TEST(CommandsTest, EveryInvocationAnswersOneEnvelope) {
  Commands commands;
  ASSERT_TRUE(commands.add("echo", echo));
  EXPECT_FALSE(commands.add("echo", echo));
  boost::asio::io_context context;
  auto invoke = [&](std::string name, Json arguments) {
    auto answer = boost::asio::co_spawn(context, commands.invoke(std::move(name), std::move(arguments)),
                                        boost::asio::use_future);
    context.restart();
    context.run();
    return answer.get();
  };
  EXPECT_EQ(invoke("echo", Json{{"a", 1}}), Json::parse(R"({"ok":true,"value":{"a":1}})"));
  EXPECT_EQ(invoke("echo", nullptr), Json::parse(R"({"ok":false,"error":"nothing to echo"})"));
  EXPECT_EQ(invoke("plugin:x|y", nullptr), Json::parse(R"({"ok":false,"error":"unknown command `plugin:x|y`"})"));
}

TEST(ShellTest, AnExitRequestGoesThroughTheRunEventHandlerWhichMayPreventIt) {
  Shell shell;
  std::atomic<int> asked{0};
  shell.set_run_event_handler([&](const ExitRequested& request) {
    ++asked;
    return request.code == 3;  // the first request (no code) is held back
  });
  shell.request_exit();
  shell.request_exit(3);
  EXPECT_EQ(shell.loop().run(), 3);
  EXPECT_EQ(asked.load(), 2);
}

TEST(ShellTest, EmitsReachEveryTarget) {
  Emitter events;
  std::vector<std::string> seen;
  events.add_target([&](std::string_view name, const Json& payload) { seen.push_back("a " + std::string(name) + payload.dump()); });
  events.add_target([&](std::string_view name, const Json&) { seen.push_back("b " + std::string(name)); });
  ASSERT_TRUE(events.emit("client-updates", Json{{"n", 1}}));
  EXPECT_FALSE(events.emit("", nullptr));
  EXPECT_EQ(seen, (std::vector<std::string>{R"(a client-updates{"n":1})", "b client-updates"}));
}

TEST(TrayTest, MenuChoicesReachTheHandlerOnlyForOfferedEntries) {
  MainLoop loop;
  auto tray = Tray::build("main", "Korvel", std::nullopt,
                          {{"open", "Open", true}, {"quit", "Quit", true}, {"off", "Off", false}}, loop);
  ASSERT_TRUE(tray) << tray.error();
  std::vector<std::string> chosen;
  int clicks = 0;
  (*tray)->set_handlers([&](const std::string& id) { chosen.push_back(id); }, [&](const TrayIconEvent&) { ++clicks; });
  (*tray)->choose("quit");
  (*tray)->choose("off");
  (*tray)->choose("unknown");
  (*tray)->click({MouseButton::Left, ButtonState::Up});
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  EXPECT_EQ(clicks, 1);
}

TEST(TrayTest, AMenuOrIconThatCannotBeBuiltIsRefused) {
  MainLoop loop;
  static const std::uint8_t pixels[16] = {};
  struct Case {
    const char* name;
    std::optional<IconImage> icon;
    std::vector<TrayMenuItem> menu;
    bool built;
  };
  const std::vector<Case> cases = {
      {"a 2x2 icon", IconImage{2, 2, pixels}, {{"open", "Open", true}}, true},
      {"no icon", std::nullopt, {{"open", "Open", true}}, true},
      {"too few pixels", IconImage{3, 2, pixels}, {{"open", "Open", true}}, false},
      {"an empty icon", IconImage{0, 0, {}}, {{"open", "Open", true}}, false},
      {"an entry without an id", std::nullopt, {{"", "Open", true}}, false},
      {"an entry without a text", std::nullopt, {{"open", "", true}}, false},
      {"two entries with one id", std::nullopt, {{"open", "Open", true}, {"open", "Again", true}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tray::build("main", "Korvel", c.icon, c.menu, loop).has_value(), c.built) << c.name;
  }
}

TEST(SingleInstanceTest, ASecondLaunchAsksTheFirstToRevealItselfAndAReleasedFolderCanBeTakenAgain) {
  test::TempDir dir;
  std::atomic<int> reveals{0};
  auto first = SingleInstance::acquire(dir.path(), [&] { ++reveals; });
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::First>(*first));

  auto second = SingleInstance::acquire(dir.path(), [] {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::Second>(*second));
  EXPECT_TRUE(std::get<SingleInstance::Second>(*second).told);
  for (int i = 0; i < 500 && reveals.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(reveals.load(), 1);

  std::get<SingleInstance::First>(*first).guard->release();
  auto third = SingleInstance::acquire(dir.path(), [] {});
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::First>(*third));
}

TEST(SingleInstanceTest, AFolderTooDeepForASocketStillKeepsASecondLaunchOut) {
  test::TempDir dir;
  const std::filesystem::path deep = dir / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  auto first = SingleInstance::acquire(deep, [] {});
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::First>(*first));
  auto second = SingleInstance::acquire(deep, [] {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::Second>(*second));
  EXPECT_FALSE(std::get<SingleInstance::Second>(*second).told);
}

}  // namespace
}  // namespace korvel::shell

namespace korvel::shell {
namespace {

TEST(RestartTest, TheProgramStartsItselfAgainWithTheGivenArguments) {
  // The test program itself, started anew, lists no tests for a filter that matches none and ends.
  EXPECT_EXIT((void)restart_process({"korvel_shell_tests", "--gtest_filter=NoSuchTest.AtAll"}),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvel::shell
