// Package downloads under way: a registry on this machine offers plugins whose archives of 8 MiB it
// sends at 2 KiB/s, and the front-end starts their installation. Only two archives arrive at once,
// so the blocking pool still serves a device's icon while they trickle. A SIGTERM that comes once
// the archives have begun to arrive abandons the downloads, so the program ends with 0 within 2
// seconds instead of waiting for the archive (or for its watchdog), and no staging folder or
// half-installed plugin is left behind. With downloads waiting their turn and a usage collector that
// never answers, the exit still ends with 0, once the usage report's 2 seconds are over.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "server/support/http_client.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/slowdown.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view plugin_id = "com.example.clock";
constexpr std::size_t archive_size = std::size_t{8} * 1024 * 1024;
// How long what the program does may take to show at the registry.
constexpr std::chrono::seconds show_limit{20};

// A registry on 127.0.0.1: the catalogues at once, each archive 256 bytes every 125 ms. It is a
// usage collector too: the first batch is answered 503, every later one never. Each connection has
// a thread of its own; all end with the registry.
class TricklingRegistry {
 public:
  explicit TricklingRegistry(std::vector<std::string> ids = {std::string(plugin_id)}) : ids_(std::move(ids)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the registry cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~TricklingRegistry() {
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Archive bytes sent so far, over every download.
  std::size_t archive_bytes_sent() const { return sent_.load(); }
  // Downloads whose archive has begun to arrive.
  std::size_t downloads_arriving() const { return arriving_.load(); }
  std::size_t usage_batches() const { return batches_.load(); }

 private:
  void accept_all() {
    while (!stopping_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, peer] {
        serve(peer);
        ::close(peer);
      });
    }
  }

  // One request per connection; false when the peer went away.
  void serve(int peer) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd wait{peer, POLLIN, 0};
      if (stopping_) return;
      if (::poll(&wait, 1, 50) <= 0) continue;
      const ssize_t got = ::read(peer, buffer, sizeof(buffer));
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    if (line.starts_with("GET /v1/plugins ")) return answer(peer, catalogue());
    if (line.starts_with("GET /v1/iconsets ")) return answer(peer, R"({"packages":[]})");
    for (const std::string& id : ids_) {
      if (line.starts_with("GET /v1/download/" + id + "/1.0.0 ")) return trickle(peer);
    }
    if (line.starts_with("POST /v1/batch ")) {
      if (batches_++ == 0) {
        (void)send_all(peer, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      return hold(peer);
    }
    (void)send_all(peer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  std::string catalogue() const {
    nlohmann::json packages = nlohmann::json::array();
    for (const std::string& id : ids_) {
      const nlohmann::json artifact = {{"objectKey", id + "/1.0.0.zip"},
                                       {"checksum", std::string(64, 'a')},
                                       {"size", archive_size},
                                       {"sourceCommit", "c0ffee"},
                                       {"publishedAt", "2026-12-01T00:00:00Z"}};
      packages.push_back({{"name", id},
                          {"recommendedVersion", "1.0.0"},
                          {"downloadCount", 1},
                          {"manifest",
                           {{"title", "Clock"},
                            {"description", "Shows the time."},
                            {"author", "Example"},
                            {"platforms", {"linux"}},
                            {"apiVersion", 1}}},
                          {"versions", {{{"version", "1.0.0"}, {"status", "published"}, {"artifact", artifact}}}}});
    }
    return nlohmann::json{{"packages", std::move(packages)}}.dump();
  }

  static bool send_all(int peer, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

  static void answer(int peer, const std::string& body) {
    (void)send_all(peer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  void trickle(int peer) {
    if (!send_all(peer, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(archive_size) + "\r\n\r\n")) {
      return;
    }
    const std::string chunk(256, 'z');
    ++arriving_;
    for (std::size_t sent = 0; sent < archive_size && !stopping_; sent += chunk.size()) {
      if (!send_all(peer, chunk)) return;
      sent_ += chunk.size();
      // 2 KiB a second; a peer that has gone shows as a readable end of stream.
      pollfd wait{peer, POLLIN, 0};
      if (::poll(&wait, 1, 125) > 0) {
        char ignored[64];
        if (::read(peer, ignored, sizeof(ignored)) <= 0) return;
      }
    }
  }

  // Reads what comes and never answers, until the peer or the registry goes.
  void hold(int peer) {
    char ignored[4096];
    while (!stopping_) {
      pollfd wait{peer, POLLIN, 0};
      if (::poll(&wait, 1, 50) > 0 && ::read(peer, ignored, sizeof(ignored)) <= 0) return;
    }
  }

  std::vector<std::string> ids_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<std::size_t> arriving_{0};
  std::atomic<std::size_t> batches_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    found.push_back(it->path().filename().string());
  }
  return found;
}

void expect_sigterm_ends_with_0_within(Child& korvel, std::chrono::seconds bound) {
  const auto asked = std::chrono::steady_clock::now();
  const int code = korvel.stop(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(code, 0) << korvel.output();
  EXPECT_LT(took, test::slowed(bound)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                       << " ms\n"
                                       << korvel.output();
}

const std::vector<std::string> four_plugins = {"com.example.clock", "com.example.timer", "com.example.lamp",
                                               "com.example.fan"};

// A data folder for a program whose device server listens on `port` and whose registry (and usage
// collector, when analytics is on) is `registry`; the program's environment.
std::vector<std::string> prepare_program(const fs::path& data, const TricklingRegistry& registry, std::uint16_t port,
                                         bool analytics = false) {
  prepare_database(data);
  test_support::write_program_settings(data, port, analytics);
  std::vector<std::string> environment = test_support::program_environment(data);
  environment.push_back("KORVEL_REGISTRY_URL=" + registry.url());
  if (analytics) environment.push_back("KORVEL_USAGE_COLLECTOR_URL=" + registry.url() + "/v1/batch");
  return environment;
}

// Asks the front-end of the program on `data` to install each plugin; each call returns at once.
void install_plugins(const fs::path& data, const std::vector<std::string>& ids) {
  FrontEnd front_end(data / "open-korvel.html");
  for (const std::string& id : ids) {
    const nlohmann::json started = front_end.invoke("install_package", {{"packageType", "plugin"}, {"packageId", id}});
    ASSERT_TRUE(started.value("success", false)) << started.dump();
  }
}

TEST(ExitDuringDownload, SigtermAbandonsATricklingDownloadEndsWith0WithinTwoSecondsAndLeavesNoStaging) {
  TricklingRegistry registry;
  test::TempDir data;
  Child korvel({KORVEL_BINARY}, prepare_program(data.path(), registry, free_port()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  ASSERT_NO_FATAL_FAILURE(install_plugins(data.path(), {std::string(plugin_id)}));

  // The archive has begun to arrive.
  ASSERT_TRUE(eventually([&] { return registry.archive_bytes_sent() >= 1024; }, show_limit)) << korvel.output();

  expect_sigterm_ends_with_0_within(korvel, std::chrono::seconds(2));
  EXPECT_LT(registry.archive_bytes_sent(), archive_size);
  EXPECT_EQ(entries_of(data / "plugins" / ".staging"), std::vector<std::string>{}) << korvel.output();
  EXPECT_FALSE(fs::exists(data / "plugins" / std::string(plugin_id))) << korvel.output();
}

// Four slow downloads leave the blocking pool to the work that must not wait for an archive: a
// device's icon is looked up there, and is answered while they trickle.
TEST(DownloadsUnderWay, FourTricklingDownloadsLeaveTheBlockingPoolToADevicesIconRequest) {
  TricklingRegistry registry(four_plugins);
  test::TempDir data;
  const std::uint16_t port = free_port();
  Child korvel({KORVEL_BINARY}, prepare_program(data.path(), registry, port));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  ASSERT_NO_FATAL_FAILURE(install_plugins(data.path(), four_plugins));
  ASSERT_TRUE(eventually([&] { return registry.downloads_arriving() >= 2; }, show_limit)) << korvel.output();
  // Time for the other two to take their threads, if they could.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string host = "127.0.0.1:" + std::to_string(port);
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(test::slowed(std::chrono::seconds(5)));
  const server::testkit::RawExchange icon = server::testkit::send_raw_and_listen(
      port, "GET /icons/no-such-set/icons/lamp.png HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
      static_cast<int>(patience.count()));
  EXPECT_TRUE(icon.received.starts_with("HTTP/1.1 404")) << icon.received << "\n" << korvel.output();
  expect_sigterm_ends_with_0_within(korvel, std::chrono::seconds(2));
}

// Four downloads asked for, two under way and two waiting their turn, and a usage collector that
// never answers the exit's report: the downloads are abandoned as the exit is asked for, the waiting
// ones fail as they start, and the report's send is given up on after its 2 seconds.
TEST(ExitDuringDownload, WithFourDownloadsAskedForAndASilentUsageCollectorTheExitEndsWith0AfterTheReportsTwoSeconds) {
  TricklingRegistry registry(four_plugins);
  test::TempDir data;
  Child korvel({KORVEL_BINARY}, prepare_program(data.path(), registry, free_port(), /*analytics=*/true));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  // The start's report is refused before the downloads are asked for, so that the exit's report is
  // the second batch, whatever the downloads hold up.
  ASSERT_TRUE(eventually([&] { return registry.usage_batches() >= 1; }, show_limit)) << korvel.output();
  ASSERT_NO_FATAL_FAILURE(install_plugins(data.path(), four_plugins));
  // Two archives have begun to arrive, and the refused report still waits for its retry.
  ASSERT_TRUE(eventually([&] { return registry.downloads_arriving() >= 2; }, show_limit)) << korvel.output();
  ASSERT_EQ(registry.downloads_arriving(), 2u) << korvel.output();
  ASSERT_EQ(registry.usage_batches(), 1u) << korvel.output();

  // The report's 2 seconds and a margin, well short of the 20-second watchdog.
  expect_sigterm_ends_with_0_within(korvel, std::chrono::seconds(8));
  EXPECT_EQ(registry.usage_batches(), 2u) << korvel.output();
  EXPECT_EQ(registry.downloads_arriving(), 2u) << "a download that waited for its turn began after the exit";
  EXPECT_EQ(entries_of(data / "plugins" / ".staging"), std::vector<std::string>{}) << korvel.output();
}

}  // namespace
}  // namespace korvel::e2e
