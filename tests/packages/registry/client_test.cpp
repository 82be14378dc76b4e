// The registry client against a fake registry on 127.0.0.1 over TLS: the requests it makes, the
// answers it reads, and the text of every kind of failure.
#include "packages/registry/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "packages/registry/fake_registry.hpp"
#include "platform/http_address.hpp"
#include "support/log/capture.hpp"

namespace korvel::packages::registry {
namespace {

using namespace std::chrono_literals;
using testing::FakeRegistry;
using testing::RegistryAnswer;

const std::string catalogue_json = R"({"packages":[{"name":"com.x","downloadCount":1,"versions":[]}]})";

struct ClientRun {
  boost::asio::thread_pool runtime{1};
  boost::asio::thread_pool blocking{2};
  FakeRegistry registry;

  explicit ClientRun(bool tls = true) : registry(tls) {}

  std::shared_ptr<RegistryClient> client(std::optional<std::string> base, RegistryClientOptions options = {}) {
    if (!options.ca_file) options.ca_file = registry.ca_file().string();
    return std::make_shared<RegistryClient>(std::move(base), blocking.get_executor(), std::move(options));
  }
  std::shared_ptr<RegistryClient> client(RegistryClientOptions options = {}) {
    return client(registry.url(), std::move(options));
  }

  template <class T>
  T wait(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime, std::move(task), boost::asio::use_future).get();
  }
  domain::Result<domain::RegistryPluginCatalogue> plugins(const std::shared_ptr<RegistryClient>& c) {
    return wait(c->fetch_plugins());
  }
  domain::Result<std::string> download(const std::shared_ptr<RegistryClient>& c, std::string id,
                                                     std::string version) {
    return wait(c->download(std::move(id), std::move(version)));
  }
};

template <class T>
std::string error_text(const domain::Result<T>& result) {
  return result ? std::string("<success>") : result.error().to_string();
}

TEST(RegistryClient, FetchesBothCataloguesUnderTheBaseWithoutDoubledSlashes) {
  ClientRun run;
  run.registry.answer("/base/v1/plugins", {.body = catalogue_json});
  run.registry.answer("/base/v1/iconsets", {.body = R"({"packages":[]})"});
  auto client = run.client(run.registry.url() + "/base///");
  auto plugins = run.plugins(client);
  ASSERT_TRUE(plugins.has_value()) << error_text(plugins);
  ASSERT_EQ(plugins->packages.size(), 1u);
  EXPECT_EQ(plugins->packages[0].name, "com.x");
  auto iconsets = run.wait(client->fetch_iconsets());
  ASSERT_TRUE(iconsets.has_value()) << error_text(iconsets);
  EXPECT_EQ(run.registry.requests(), (std::vector<std::string>{"/base/v1/plugins", "/base/v1/iconsets"}));
}

TEST(RegistryClient, DownloadEncodesEachSegmentAndReturnsTheBytesUnchanged) {
  ClientRun run;
  const std::string archive("PK\x03\x04\x00\xff", 6);
  run.registry.answer("/v1/download/a%20b%2Fc/1.0.0%2Bbuild%C3%A9", {.body = archive});
  auto bytes = run.download(run.client(), "a b/c", "1.0.0+build\xC3\xA9");
  ASSERT_TRUE(bytes.has_value()) << error_text(bytes);
  EXPECT_EQ(*bytes, archive);
}

TEST(RegistryClient, FailuresAndTheirTexts) {
  ClientRun run;
  const std::string base = run.registry.url();
  run.registry.answer("/v1/download/p/1", {.status = 404});
  run.registry.answer("/v1/download/p/2", {.status = 500, .reason = "Registry On Fire"});
  run.registry.answer("/v1/download/p/3", {.status = 503, .reason = ""});
  run.registry.answer("/v1/download/p/4", {.status = 302, .location = base + "/v1/download/p/5"});
  run.registry.answer("/v1/download/p/5", {.body = "moved"});
  run.registry.answer("/v1/download/p/6", {.status = 302, .location = "http://127.0.0.1:" +
                                                                       std::to_string(run.registry.port()) + "/x"});
  run.registry.answer("/v1/download/p/7", {.status = 204});
  for (int i = 0; i < 11; ++i) {
    run.registry.answer("/r/" + std::to_string(i), {.status = 301, .location = base + "/r/" + std::to_string(i + 1)});
  }
  run.registry.answer("/r/11", {.body = "too far"});
  run.registry.answer("/v1/download/p/8", {.status = 302, .location = base + "/r/0"});
  run.registry.answer("/v1/download/p/9", {.status = 302, .location = base + "/r/2"});

  auto client = run.client();
  struct Case {
    std::string version;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"1", "Infrastructure error: HTTP status client error (404 Not Found) for url (" + base + "/v1/download/p/1)"},
      {"2", "Infrastructure error: HTTP status server error (500 Registry On Fire) for url (" + base +
                "/v1/download/p/2)"},
      {"3", "Infrastructure error: HTTP status server error (503 Service Unavailable) for url (" + base +
                "/v1/download/p/3)"},
      {"4", "<success>"},
      // The refused address is the one named.
      {"6", "Infrastructure error: error following redirect for url (http://127.0.0.1:" +
                std::to_string(run.registry.port()) + "/x)"},
      {"7", "<success>"},
      // Eleven redirects are one too many; ten are followed.
      {"8", "Infrastructure error: error following redirect for url (" + base + "/r/9)"},
      {"9", "<success>"},
  };
  for (const auto& c : cases) {
    auto got = run.download(client, "p", c.version);
    EXPECT_EQ(error_text(got), c.expected) << c.version;
  }
  auto moved = run.download(client, "p", "4");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, "moved");

  // A catalogue_json that is no catalogue_json, and an empty one, cannot be decoded.
  run.registry.answer("/v1/plugins", {.status = 204});
  EXPECT_EQ(error_text(run.plugins(client)), "Infrastructure error: error decoding response body");
  run.registry.answer("/v1/plugins", {.body = R"({"packages":[1]})"});
  EXPECT_EQ(error_text(run.plugins(client)), "Infrastructure error: error decoding response body");
}

TEST(RegistryClient, RefusesAddressesAndCertificatesItCannotTrust) {
  ClientRun run;
  run.registry.answer("/v1/plugins", {.body = catalogue_json});
  EXPECT_EQ(error_text(run.plugins(run.client(std::nullopt))),
            "Infrastructure error: no package registry is set up. To browse and install packages, start Korvel with "
            "KORVEL_REGISTRY_URL set to the registry's https:// address");
  EXPECT_EQ(error_text(run.plugins(run.client("not an address"))), "Infrastructure error: builder error");
  EXPECT_EQ(error_text(run.plugins(run.client("http://registry.example.com"))),
            "Infrastructure error: builder error for url (http://registry.example.com/v1/plugins)");
  EXPECT_EQ(error_text(run.plugins(run.client("ftp://127.0.0.1"))),
            "Infrastructure error: builder error for url (ftp://127.0.0.1/v1/plugins)");
  // The server's certificate is not signed by the authority the client trusts.
  RegistryClientOptions strange;
  strange.ca_file = run.registry.other_ca_file().string();
  EXPECT_EQ(error_text(run.plugins(run.client(strange))),
            "Could not reach the package registry at " + run.registry.url() + ": its certificate could not be verified");
  EXPECT_TRUE(run.registry.requests().empty());
}

TEST(RegistryClient, PlainHttpOnlyToALoopbackRegistry) {
  ClientRun run(false);
  run.registry.answer("/v1/plugins", {.body = catalogue_json});
  auto plugins = run.plugins(run.client());
  ASSERT_TRUE(plugins.has_value()) << error_text(plugins);
  EXPECT_EQ(plugins->packages.size(), 1u);
}

TEST(RegistryClient, StalledBodiesEndTheRequest) {
  ClientRun run;
  run.registry.answer("/v1/plugins", {.body = catalogue_json, .stall_after = 10});
  run.registry.answer("/v1/download/p/1", {.body = std::string(100'000, 'x'), .stall_after = 2000});
  RegistryClientOptions quick;
  quick.fetch_timeout = 2s;  // room for the TLS handshake on a busy machine
  quick.low_speed_time = 1s;
  quick.low_speed_bytes = 1024;
  auto client = run.client(quick);
  EXPECT_EQ(error_text(run.plugins(client)), "Infrastructure error: error decoding response body");
  EXPECT_EQ(error_text(run.download(client, "p", "1")), "Infrastructure error: error decoding response body");
}

TEST(RegistryClient, ADownloadThatKeepsComingIsBoundedInTotal) {
  ClientRun run;
  run.registry.answer("/v1/download/p/1", {.body = std::string(100'000, 'x'), .stall_after = 2000});
  RegistryClientOptions bounded;
  bounded.download_timeout = 1s;  // the stall rule alone would wait 30 s
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(error_text(run.download(run.client(bounded), "p", "1")), "Infrastructure error: error decoding response body");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

TEST(RegistryClient, AbandonEndsTheRequestUnderWayAtOnceAndEveryLaterOneBeforeItStarts) {
  ClientRun run;
  run.registry.answer("/v1/download/p/1", {.body = std::string(100'000, 'x'), .stall_after = 2000});
  run.registry.answer("/v1/plugins", {.body = catalogue_json});
  auto client = run.client();
  std::future<domain::Result<std::string>> pending =
      boost::asio::co_spawn(run.runtime, client->download("p", "1"), boost::asio::use_future);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (run.registry.requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(run.registry.requests().size(), 1u);
  // The head and the first bytes are in.
  std::this_thread::sleep_for(200ms);

  const auto abandoned = std::chrono::steady_clock::now();
  client->abandon();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - abandoned, 1s);
  EXPECT_EQ(error_text(pending.get()),
            "Infrastructure error: error sending request for url (" + run.registry.url() + "/v1/download/p/1)");
  EXPECT_EQ(error_text(run.plugins(client)),
            "Infrastructure error: error sending request for url (" + run.registry.url() + "/v1/plugins)");
  EXPECT_EQ(run.registry.requests().size(), 1u);

  // An exit that was cancelled takes the client up again.
  client->resume();
  EXPECT_TRUE(run.plugins(client).has_value());
  EXPECT_EQ(run.registry.requests().size(), 2u);
}

// An archive that keeps trickling in (fast enough for the stall rule, far too long to wait for)
// whose installation gives up: the operation is dropped, by a cancellation of the task that awaits
// it or by that task's destruction with its runtime. Its transfer ends at once; another download
// of the same client goes on.
TEST(RegistryClient, ADroppedDownloadEndsItsOwnTransferOnly) {
  enum class Drop { cancelled, destroyed };
  for (const Drop drop : {Drop::cancelled, Drop::destroyed}) {
    SCOPED_TRACE(drop == Drop::cancelled ? "cancelled" : "destroyed");
    ClientRun run;
    const std::string archive(8 * 1024 * 1024, 'x');  // some 10 minutes at 512 bytes every 20 ms
    run.registry.answer("/v1/download/p/1", {.body = archive, .trickle = 20ms});
    run.registry.answer("/v1/download/q/1", {.body = archive, .trickle = 20ms});
    auto client = run.client();
    std::future<domain::Result<std::string>> other =
        boost::asio::co_spawn(run.runtime, client->download("q", "1"), boost::asio::use_future);

    auto installing = std::make_unique<boost::asio::io_context>();
    std::thread installer;
    boost::asio::cancellation_signal give_up;
    std::future<domain::Result<std::string>> dropped = boost::asio::co_spawn(
        *installing, client->download("p", "1"), boost::asio::bind_cancellation_slot(give_up.slot(), boost::asio::use_future));
    installer = std::thread([&] { installing->run(); });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (run.registry.requests().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(run.registry.requests().size(), 2u);
    std::this_thread::sleep_for(200ms);  // the first pieces are in

    if (drop == Drop::cancelled) {
      boost::asio::post(*installing, [&] { give_up.emit(boost::asio::cancellation_type::terminal); });
      ASSERT_EQ(dropped.wait_for(10s), std::future_status::ready);
      EXPECT_THROW(dropped.get(), boost::system::system_error);
      EXPECT_TRUE(run.registry.wait_for_hang_up("/v1/download/p/1", 10s));
      installing->stop();
      installer.join();
    } else {
      installing->stop();
      installer.join();
      installing.reset();
      EXPECT_TRUE(run.registry.wait_for_hang_up("/v1/download/p/1", 10s));
    }
    EXPECT_EQ(run.registry.hung_up(), std::vector<std::string>{"/v1/download/p/1"});
    EXPECT_EQ(other.wait_for(0s), std::future_status::timeout);
    client->abandon();
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  }
}

TEST(RegistryClient, DownloadsAreCapped) {
  ClientRun run;
  run.registry.answer("/v1/download/p/1", {.body = std::string(5000, 'x')});
  RegistryClientOptions small;
  small.max_download_bytes = 4096;
  EXPECT_EQ(error_text(run.download(run.client(small), "p", "1")), "Infrastructure error: error decoding response body");
  small.max_download_bytes = 5000;
  EXPECT_TRUE(run.download(run.client(small), "p", "1").has_value());
}

// A registry that cannot be reached is told in plain words, naming the address the user set, by each
// operation alike; the client's own words for it, and curl's, go to the log.
TEST(RegistryClient, NothingListening) {
  ClientRun run;
  std::string closed;
  {
    FakeRegistry gone;
    closed = gone.url();
  }
  support::log::ScopedCapture capture;
  auto client = run.client(closed + "/");
  const std::string told = "Could not reach the package registry at " + closed + ": no connection could be made";
  const domain::Result<domain::RegistryPluginCatalogue> plugins = run.plugins(client);
  ASSERT_FALSE(plugins);
  EXPECT_EQ(plugins.error().kind(), domain::DomainErrorKind::Infrastructure);
  EXPECT_EQ(plugins.error().to_string(), told);
  EXPECT_EQ(error_text(run.wait(client->fetch_iconsets())), told);
  EXPECT_EQ(error_text(run.download(client, "p", "1")), told);

  const auto logged = capture.find("The package registry could not be reached", "packages::registry");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].field("error"), "error sending request for url (" + closed + "/v1/plugins)");
  EXPECT_EQ(logged[1].field("url"), closed + "/v1/iconsets");
  EXPECT_THAT(logged[0].field("detail").value_or(""), ::testing::HasSubstr("127.0.0.1"));
}

// The registry's address may carry a user part with a password; no text of the client's, in the
// window or the log, gives it away, whichever way the request fails.
TEST(RegistryClient, NoTextNamesTheUserPartOfTheAddress) {
  ClientRun run;
  run.registry.answer("/v1/download/p/1", {.status = 404});
  std::string closed;
  {
    FakeRegistry gone;
    closed = gone.url();
  }
  const auto with_user = [](const std::string& url) {
    return url.substr(0, url.find("://") + 3) + "someone:S3cretPw@" + url.substr(url.find("://") + 3);
  };
  support::log::ScopedCapture capture;
  struct Case {
    std::string base;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {with_user(run.registry.url()),
       "Infrastructure error: HTTP status client error (404 Not Found) for url (" + run.registry.url() +
           "/v1/download/p/1)"},
      {with_user(closed), "Could not reach the package registry at " + closed + ": no connection could be made"},
      {"http://someone:S3cretPw@registry.example.com",
       "Infrastructure error: builder error for url (http://registry.example.com/v1/download/p/1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(run.download(run.client(c.base), "p", "1")), c.expected) << c.base;
  }
  const auto logged = capture.find("The package registry could not be reached", "packages::registry");
  ASSERT_EQ(logged.size(), 1u);
  for (const auto& event : capture.events()) {
    EXPECT_THAT(event.message, ::testing::Not(::testing::HasSubstr("S3cretPw")));
    for (const auto& [name, value] : event.fields) {
      EXPECT_THAT(value, ::testing::Not(::testing::HasSubstr("S3cretPw"))) << name;
      EXPECT_THAT(value, ::testing::Not(::testing::HasSubstr("someone"))) << name;
    }
  }
}

TEST(RegistryAddress, IsShownAsWrittenWithoutItsUserPart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://someone:S3cretPw@127.0.0.1:9/v1/plugins", "https://127.0.0.1:9/v1/plugins"},
      {"https://token@registry.example.com", "https://registry.example.com"},
      {"https://registry.example.com/a@b?c=d@e#f@g", "https://registry.example.com/a@b?c=d@e#f@g"},
      {"https://a@b@host:1", "https://host:1"},
      {"HTTPS://Host.Example/Path", "HTTPS://Host.Example/Path"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& [written, shown] : cases) EXPECT_EQ(platform::shown_address(written), shown) << written;
}

TEST(RegistryPathSegment, EncodesByteByByte) {
  EXPECT_EQ(encode_path_segment("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(encode_path_segment("a b+c/é"), "a%20b%2Bc%2F%C3%A9");
}

}  // namespace
}  // namespace korvel::packages::registry
