// The settings, window and analytics commands over a real settings store in a temp folder, the real
// usage reporter's handle (its channel read by the test) and real sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "desktop/adapters/store.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "harness.hpp"
#include "test_support/temp_dir.hpp"
#include "usage/reporter.hpp"
#include "usage/store.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

namespace usage = korvel::usage;

// Wires the commands to a settings store on disk and to a reporter whose channel the test empties
// itself, so an effect can be checked from three sides: the command's answer, what the store reads
// back, and the messages from sent(). Tests break or replace one handle of the runtime at a time
// to reach the failure paths. Members are destroyed in reverse order of declaration, so their
// order matters. The address test at the end needs none of this and calls device_addresses
// directly with listed addresses and a resolver of its own.
struct SettingsFixture : ::testing::Test {
  korvel::test::TempDir dir;
  test::Harness harness;
  // The reporter's saves run here, and each resumes on the harness's runtime: the pool goes first
  // (it is declared after the harness), so that no save still under way posts to a runtime that
  // has gone.
  boost::asio::thread_pool blocking{1};
  // The temp folder starts empty, so a test begins with nothing saved: read_settings has no value
  // until a save succeeds.
  std::shared_ptr<adapters::DesktopSettingsStore> store =
      std::make_shared<adapters::DesktopSettingsStore>(dir / "store.json");
  // Reporters that a test builds later write to this same channel, so sent() sees their messages
  // too.
  support::async::Channel<usage::UsageMessage> channel;
  std::shared_ptr<AppRuntime> runtime = std::make_shared<AppRuntime>();

  SettingsFixture() {
    runtime->store = store;
    runtime->settings = std::make_shared<adapters::SettingsPort>(store);
    runtime->server_port = std::make_shared<PortCell>();
    runtime->server_start_error = std::make_shared<TextCell>();
    // The usage state goes through the same store as the settings, so the notice flag and the
    // settings share one store.json.
    runtime->usage_reporter = std::make_shared<usage::UsageReporter>(
        "analytics-1", channel, std::make_shared<usage::SettingsUsageStateStore>(store, blocking.get_executor()),
        std::make_shared<usage::ExitDeadline>());
    // The server_port cell stays unset here, and get_server_port then answers this number. It
    // differs from the default 8723 and from the 9000 a test saves, so the answer shows where it
    // came from.
    runtime->configured_port = 8799;
    harness.state->manage(runtime);
  }

  // Takes what is waiting without blocking and leaves the channel empty, so a second call returns
  // only what arrived since the first.
  std::vector<usage::UsageMessage> sent() {
    std::vector<usage::UsageMessage> out;
    while (auto message = channel.try_receive()) out.push_back(std::move(*message));
    return out;
  }
};

// What get_settings answers while nothing is saved. Answers are compared as text, so the order of
// members counts here as well.
const std::string fresh =
    R"({"server":{"port":8723,"connectionPolicy":"AskFirst"},"tray":{"enabled":false},"analytics":{"enabled":true}})";

using test::success;

TEST_F(SettingsFixture, AFreshStoreAnswersTheDefaultsAndASetIsReadBack) {
  EXPECT_EQ(harness.call("get_settings"), Answer(success(fresh)));
  const std::string changed =
      R"({"server":{"port":9000,"connectionPolicy":"BlockAll"},"tray":{"enabled":false},"analytics":{"enabled":false}})";
  EXPECT_EQ(harness.call("set_settings", R"({"settings":)" + changed + "}"), Answer(success("null")));
  EXPECT_EQ(harness.call("get_settings"), Answer(success(changed)));
  // Read from the store directly and not through a command, which shows that the policy's text was
  // turned into its enum value.
  EXPECT_EQ(store->read_settings()->server.connection_policy, domain::ConnectionPolicyRecord::BlockAll);
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<usage::SetEnabledMessage>(messages[0]));
  EXPECT_FALSE(std::get<usage::SetEnabledMessage>(messages[0]).enabled);
  // The same settings again still tell the reporter.
  EXPECT_EQ(harness.call("set_settings", R"({"settings":)" + changed + "}"), Answer(success("null")));
  // The earlier sent() emptied the channel, so this one message belongs to the second save alone.
  EXPECT_EQ(sent().size(), 1u);
  // The server keeps the port it was started on.
  EXPECT_EQ(harness.call("get_server_port"), Answer(success("8799")));
}

TEST_F(SettingsFixture, PortZeroIsRefusedAndNothingChanges) {
  // The tray flag and the policy differ from the defaults on purpose: had the save gone through in
  // part, the store would now hold something.
  EXPECT_EQ(harness.call("set_settings",
                         R"({"settings":{"server":{"port":0,"connectionPolicy":"AllowAll"},"tray":{"enabled":true},)"
                         R"("analytics":{"enabled":true}}})"),
            Answer(R"({"success":false,"data":null,"error":"Infrastructure error: Server port must be between 1 and 65535"})"));
  // No value at all, so the refusal came before any of the settings were written.
  EXPECT_FALSE(store->read_settings().has_value());
  EXPECT_TRUE(sent().empty());
}

TEST_F(SettingsFixture, PortAvailabilityTriesARealListener) {
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  // Zeroed, so sin_port is 0 and the system picks a free port at bind. A fixed number could
  // already be taken on the machine.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  // Goes in as the size of the buffer and comes back as the size used, so it must be set before
  // getsockname.
  socklen_t length = sizeof(address);
  ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
  // The port is stored in network byte order, so it has to be converted before it is put into a
  // payload.
  const std::string port = std::to_string(ntohs(address.sin_port));
  EXPECT_EQ(harness.call("is_port_available", R"({"port":)" + port + "}"), Answer(success("false")));
  // Binding to port 0 means any free port, so this answers true although set_settings refuses 0 as
  // a setting.
  EXPECT_EQ(harness.call("is_port_available", R"({"port":0})"), Answer(success("true")));
  // The port the running server listens on is its own.
  runtime->server_port->set(ntohs(address.sin_port));
  // The socket is still listening at this point, so true can come only from the match with
  // server_port and not from a trial listener.
  EXPECT_EQ(harness.call("is_port_available", R"({"port":)" + port + "}"), Answer(success("true")));
  ::close(held);
  // With the cell cleared and the socket closed, the answer depends on a trial again. No
  // connection was made to the socket, so none lingers on the port.
  runtime->server_port->clear();
  EXPECT_EQ(harness.call("is_port_available", R"({"port":)" + port + "}"), Answer(success("true")));
}

TEST_F(SettingsFixture, AnalyticsCommandsReachTheReporter) {
  EXPECT_EQ(harness.call("get_analytics_id"), Answer(success(R"("analytics-1")")));
  EXPECT_EQ(harness.call("report_screen", R"({"width":1366,"height":768,"scale":1.5})"), Answer(success("null")));
  // A whole scale is accepted and written as "@1" without decimals, while 1.5 keeps its fraction.
  EXPECT_EQ(harness.call("report_screen", R"({"width":800,"height":600,"scale":1})"), Answer(success("null")));
  EXPECT_EQ(harness.call("track_ui_click", R"({"target":"nav.profiles","page":"deck"})"), Answer(success("null")));
  // A target with a space and capitals is dropped quietly: the answer is a success, but no message
  // is sent. That is why two screens and two clicks give three messages.
  EXPECT_EQ(harness.call("track_ui_click", R"({"target":"Not Valid","page":"deck"})"), Answer(success("null")));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(std::get<usage::ScreenMessage>(messages[0]).screen, "1366x768@1.5");
  EXPECT_EQ(std::get<usage::ScreenMessage>(messages[1]).screen, "800x600@1");
  EXPECT_EQ(std::get<usage::UiClickMessage>(messages[2]).target, "nav.profiles");
  EXPECT_EQ(harness.call("get_analytics_notice_shown"), Answer(success("false")));
  EXPECT_EQ(harness.call("mark_analytics_notice_shown"), Answer(success("null")));
  EXPECT_EQ(harness.call("get_analytics_notice_shown"), Answer(success("true")));
}

TEST_F(SettingsFixture, TheNoticeFlagIsStoredOverAnUnreadableEntryAndAFailedSaveIsNoSuccess) {
  {
    // The stream has a block of its own, so the file is closed and its text written out before the
    // command reads it.
    std::ofstream out(dir / "store.json");
    // The id is a number where text is expected, which makes the analytics entry unreadable. The
    // flag then counts as unset, and marking it must still work.
    out << R"({"version":1,"analytics":{"analyticsId":7}})";
  }
  EXPECT_EQ(harness.call("get_analytics_notice_shown"), Answer(success("false")));
  EXPECT_EQ(harness.call("mark_analytics_notice_shown"), Answer(success("null")));
  EXPECT_EQ(harness.call("get_analytics_notice_shown"), Answer(success("true")));

  // A store that cannot be written: the flag stays unset, and the answer says so.
  korvel::test::TempDir other;
  // A folder takes the name of the store's file, so writing the file fails even for a user whom
  // permissions would not stop.
  std::filesystem::create_directory(other / "store.json");
  auto unwritable = std::make_shared<adapters::DesktopSettingsStore>(other / "store.json");
  // The first store already has the flag set, so the new reporter needs a store of its own for the
  // last check to mean anything.
  runtime->usage_reporter = std::make_shared<usage::UsageReporter>(
      "analytics-1", channel, std::make_shared<usage::SettingsUsageStateStore>(unwritable, blocking.get_executor()),
      std::make_shared<usage::ExitDeadline>());
  const auto answer = harness.call("mark_analytics_notice_shown");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("success":false)"), std::string::npos) << *answer;
  EXPECT_EQ(harness.call("get_analytics_notice_shown"), Answer(success("false")));
}

TEST_F(SettingsFixture, ASettingsSaveRunsOnTheBlockingPoolAndAFailedOneAnswersAsAFailure) {
  // Lets the commands do their blocking work on the fixture's pool, which is also where the
  // reporter saves.
  harness.blocking = blocking.get_executor();
  const std::string changed =
      R"({"server":{"port":9000,"connectionPolicy":"BlockAll"},"tray":{"enabled":false},"analytics":{"enabled":true}})";
  // The pool's one thread is held: a save made on the caller's thread would answer all the same.
  std::promise<void> release;
  // The handler owns its copy of the future and keeps the pool's single thread busy until
  // set_value is called.
  boost::asio::post(blocking, [held = release.get_future().share()] { held.wait(); });
  // start hands back a future. A plain call would wait for an answer that cannot come while this
  // same thread still has to release the pool.
  std::future<Answer> answer = harness.start("set_settings", R"({"settings":)" + changed + "}");
  // The timeout is the wanted result: the command is queued behind the held thread. The next line
  // checks that nothing was saved in the meantime either.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(store->read_settings());
  release.set_value();
  // The long limit matters only when the test fails. Normally the answer is there soon after the
  // release.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), Answer(success("null")));
  EXPECT_EQ(store->read_settings()->server.port, 9000);

  // A store that cannot be written answers the failure, from the pool as well.
  korvel::test::TempDir other;
  std::filesystem::create_directory(other / "store.json");
  runtime->settings =
      std::make_shared<adapters::SettingsPort>(std::make_shared<adapters::DesktopSettingsStore>(other / "store.json"));
  // The pool's thread is free again, so an ordinary call can wait for the answer.
  const Answer failed = harness.call("set_settings", R"({"settings":)" + changed + "}");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find(R"("success":false)"), std::string::npos) << *failed;
}

TEST_F(SettingsFixture, RevealAnswersNullWithoutAWindow) {
  // A bare null, without the success, data and error members that the other commands here answer
  // with.
  EXPECT_EQ(harness.call("reveal_main_window"), Answer("null"));
}

TEST(DeviceAddresses, EveryIPv4AddressADeviceCanOpenAndNeverAnError) {
  using domain::AddressFamily;
  using domain::LocalAddress;
  using Listed = domain::Result<std::vector<LocalAddress>>;
  const auto v4 = [](std::string a) { return LocalAddress{"eth0", AddressFamily::IPv4, std::move(a)}; };
  const auto v6 = [](std::string a) { return LocalAddress{"eth0", AddressFamily::IPv6, std::move(a)}; };
  const std::vector<LocalAddress> unusable = {
      v4("127.0.0.1"), v4("169.254.10.20"), v4("255.255.255.255"), v4("224.0.0.1"), v4("239.1.1.1"),
      v4("0.0.0.0"),   v6("::1"),           v6("::"),              v6("fe80::1"),   v6("ff02::1"),
      v6("::ffff:192.168.1.2")};
  const auto with_unusable = [&](std::vector<LocalAddress> usable) {
    usable.insert(usable.end(), unusable.begin(), unusable.end());
    return Listed(usable);
  };
  // One row of the table. The listing may be an error, and a host of nullopt means the computer
  // has no name to offer.
  struct Case {
    const char* what;
    Listed listed;
    std::optional<std::string> host;
    std::vector<std::string> expected;
    // What the host's name resolves to here.
    std::vector<std::string> resolved = {"192.168.1.20"};
  };
  const std::vector<Case> cases = {
      {"private and public IPv4, sorted as text, each once, before the host name; no IPv6 (the server listens on IPv4)",
       with_unusable({v4("192.168.1.20"), v6("fd00::2"), v4("10.0.0.5"), v4("192.168.1.20"), v4("9.9.9.9"),
                      v6("2001:db8::5")}),
       "desk.local",
       {"10.0.0.5", "192.168.1.20", "9.9.9.9", "desk.local"}},
      {"an IPv6 address alone is no way in", Listed({v6("2001:db8::5"), v4("127.0.0.1")}), std::nullopt, {"127.0.0.1"}},
      {"the only IPv4 address is public", Listed({v4("203.0.113.7"), v4("127.0.0.1")}), std::nullopt, {"203.0.113.7"}},
      {"a documentation-range address given to an interface", Listed({v4("192.0.2.2"), v6("fe80::fc:ff:fe00:1")}),
       std::nullopt, {"192.0.2.2"}},
      {"nothing but loopback and link-local", with_unusable({}), "desk.local", {"127.0.0.1"}, {"127.0.0.1"}},
      {"a host name that resolves to another computer names no way in", Listed({v4("192.168.1.20")}), "desk.local",
       {"192.168.1.20"}, {"192.168.1.99"}},
      {"a host name that nothing here answers for", Listed({v4("192.168.1.20")}), "desk.local", {"192.168.1.20"}, {}},
      {"a host name that resolves to one of the addresses, among others", Listed({v4("10.0.0.5"), v4("192.168.1.20")}),
       "desk.local", {"10.0.0.5", "192.168.1.20", "desk.local"}, {"172.16.0.1", "10.0.0.5"}},
      {"the interfaces cannot be listed", Listed(std::unexpected(domain::DomainError::infrastructure(std::string("no ifaddrs")))),
       std::nullopt, {"127.0.0.1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    // Notes each name it is asked for and answers from the row, so no real name lookup takes
    // place.
    const auto resolve = [&](const std::string& name) {
      asked.push_back(name);
      return c.resolved;
    };
    EXPECT_EQ(device_addresses(c.listed, c.host, resolve), c.expected) << c.what;
    // The name is looked up exactly once when there is one, even if no address is usable, and the
    // resolver is left alone when there is none.
    EXPECT_EQ(asked, c.host ? std::vector<std::string>{*c.host} : std::vector<std::string>{}) << c.what;
  }
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
