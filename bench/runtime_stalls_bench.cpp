// What file work elsewhere in the program costs a device: the median time of the main server's
// `GET /client/` while other parts of the same runtime are busy with files, against the same
// figure with nothing else going on, measured in the same run in alternating blocks. Each block
// times the GET on the device's kept-alive connection and, in turn with it, on a fresh connection
// of its own (connect, GET, close: a phone's page load opens several).
//
//   - 16 clients of the Developer Control Channel list the development links without pause, one of
//     them an iconset of 5,000 linked SVGs. Target: ratio at most 1.5, either connection.
//   - 4 plugin logs each take one 60 KiB line after another (what a plugin printing such lines makes
//     its supervision write). Target: ratio at most 1.5, either connection.
//
// The main server, the control channel and the logs share one runtime and one blocking pool, as in
// the program. Every client is a blocking Beast HTTP client on a thread of its own.
#include <atomic>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "application/services/development_link_service.hpp"
#include "desktop/adapters/store.hpp"
#include "live_server.hpp"
#include "packages/factories.hpp"
#include "packages/iconset/catalog.hpp"
#include "packages/plugin/catalog.hpp"
#include "packages/plugin/log.hpp"
#include "ratio.hpp"
#include "server/control/protocol.hpp"
#include "server/control/router.hpp"
#include "http/server.hpp"
#include "support/log/log.hpp"

namespace {

using namespace korvel::bench::live;
namespace bhttp = beast::http;

constexpr int icon_count = 5000;
constexpr int listing_clients = 16;
constexpr int plugin_writers = 4;
constexpr std::size_t plugin_line_bytes = 60 * 1024;
constexpr int default_requests = 2000;
constexpr int blocks = 10;

// No plugin runs: the listing needs the service only to exist.
class NoPlugins final : public domain::PluginService {
 public:
  awaitable<Result<domain::PluginStatusRecord>> start_plugin(std::string) override { co_return none(); }
  awaitable<Result<domain::PluginStatusRecord>> stop_plugin(std::string) override { co_return none(); }
  awaitable<Result<domain::PluginStatusRecord>> restart_plugin(std::string) override { co_return none(); }
  Result<domain::PluginStatusRecord> plugin_status(std::string_view) override { return none(); }
  awaitable<Result<void>> stop_process(std::string) override { co_return Result<void>{}; }
  awaitable<Result<domain::DevelopmentLinkView>> unlink_development_link(std::string id) override {
    co_return std::unexpected(domain::DomainError::development_link_not_found(std::move(id)));
  }
  awaitable<Result<void>> stop_all_plugins() override { co_return Result<void>{}; }

 private:
  static Result<domain::PluginStatusRecord> none() { return domain::PluginStatusRecord{}; }
};

// One keep-alive connection, one request at a time.
class HttpClient {
 public:
  HttpClient(std::uint16_t port, std::string target, std::vector<std::pair<std::string, std::string>> headers = {})
      : host_("127.0.0.1:" + std::to_string(port)), target_(std::move(target)), headers_(std::move(headers)) {
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_.set_option(tcp::no_delay(true));
  }

  // The status of one GET; 0 when the connection failed.
  unsigned get() {
    bhttp::request<bhttp::empty_body> request{bhttp::verb::get, target_, 11};
    request.set(bhttp::field::host, host_);
    for (const auto& [name, value] : headers_) request.set(name, value);
    beast::error_code ec;
    bhttp::write(stream_, request, ec);
    if (ec) return 0;
    bhttp::response<bhttp::string_body> response;
    bhttp::read(stream_, buffer_, response, ec);
    if (ec) return 0;
    return response.result_int();
  }

 private:
  asio::io_context io_;
  tcp::socket stream_{io_};
  beast::flat_buffer buffer_;
  std::string host_;
  std::string target_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// Threads that run `work` over and over while `on` is set, until the object goes.
class Load {
 public:
  template <class Make>
  Load(int threads, Make make) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, work = make(i)]() mutable {
        while (!stop_.load()) {
          if (on_.load()) {
            work();
          } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }
      });
    }
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;
  ~Load() {
    stop_.store(true);
    for (auto& thread : threads_) thread.join();
  }
  void set(bool on) { on_.store(on); }

 private:
  std::atomic<bool> on_{false};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The p50 of `GET /client/` with the load off and on, the two alternating block by block.
struct Medians {
  double quiet_us = 0;
  double loaded_us = 0;
  double ratio() const { return quiet_us > 0 ? loaded_us / quiet_us : -1; }
};

// The same on the kept-alive connection and on a fresh one.
struct Connections {
  Medians kept;
  Medians fresh;
};

Connections measure(HttpClient& device, std::uint16_t port, const std::function<void(bool)>& load, int requests) {
  std::vector<double> quiet, loaded, fresh_quiet, fresh_loaded;
  const int per_block = std::max(1, requests / blocks);
  for (int block = 0; block < 2 * blocks; ++block) {
    const bool on = block % 2 == 1;
    load(on);
    // Let the load get going, or die down.
    std::this_thread::sleep_for(std::chrono::milliseconds(on ? 100 : 20));
    for (int i = 0; i < per_block; ++i) {
      auto start = Clock::now();
      if (device.get() != 200) die("GET /client/ failed");
      (on ? loaded : quiet).push_back(micros(Clock::now() - start));
      start = Clock::now();
      {
        HttpClient fresh(port, "/client/");
        if (fresh.get() != 200) die("GET /client/ on a fresh connection failed");
      }
      (on ? fresh_loaded : fresh_quiet).push_back(micros(Clock::now() - start));
    }
  }
  load(false);
  return {{spread_of(std::move(quiet)).p50_us, spread_of(std::move(loaded)).p50_us},
          {spread_of(std::move(fresh_quiet)).p50_us, spread_of(std::move(fresh_loaded)).p50_us}};
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A linked iconset's source folder with `icon_count` small SVGs.
std::filesystem::path make_iconset(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "glyphs-source";
  write_file(folder / "manifest.json", R"({"type":"iconset","name":"glyphs","version":"1.0.0"})");
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 4h16v16H4z"/></svg>)";
  for (int i = 0; i < icon_count; ++i) write_file(folder / "icons" / fmt::format("glyph-{}.svg", i), svg);
  return folder;
}

awaitable<Result<domain::DevelopmentLinkView>> link(std::shared_ptr<domain::DevelopmentLinkService> links,
                                                    std::string folder) {
  domain::DevelopmentLinkRequest request{domain::PackageType::Iconset, "glyphs", std::move(folder), ""};
  co_return co_await links->create(std::move(request));
}

// One plugin's output: line after line into its own log, as its supervision writes them.
awaitable<void> flood(std::shared_ptr<korvel::packages::plugin::PluginLog> log, std::shared_ptr<std::atomic<bool>> on,
                      std::shared_ptr<std::atomic<bool>> stop) {
  const std::string line(plugin_line_bytes, 'x');
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  while (!stop->load()) {
    if (!on->load()) {
      timer->expires_after(std::chrono::milliseconds(1));
      co_await timer->async_wait(asio::use_awaitable);
      continue;
    }
    std::vector<korvel::packages::plugin::PluginLogLine> lines;
    lines.push_back({"INFO", line});
    co_await korvel::packages::plugin::write_plugin_log_lines(log, std::move(lines));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = settings_from(argc, argv, default_requests);
  korvel::support::log::set_console_level(korvel::support::log::Level::error);
  LiveServer live(settings.runtime_threads, "", {});
  write_file(live.folder() / "client" / "index.html", "<!doctype html><title>deck</title>");
  const std::filesystem::path root = live.folder() / "stalls";

  // The program's catalogs over a settings file of their own, and the control channel's router.
  auto store = std::make_shared<korvel::desktop::adapters::DesktopSettingsStore>(root / "store.json");
  auto plugins = korvel::packages::make_plugin_catalog(root / "resources", root / "data", store);
  auto iconsets = korvel::packages::make_iconset_catalog(root / "resources", root / "data", store);
  auto links = std::make_shared<korvel::application::services::CatalogDevelopmentLinkService>(
      plugins, std::make_shared<NoPlugins>(), iconsets, live.blocking());
  const std::filesystem::path source = make_iconset(root);
  auto linked = asio::co_spawn(live.executor(), link(links, source.string()), asio::use_future).get();
  if (!linked || linked->state != domain::DevelopmentLinkState::Active) die("the iconset did not link");
  auto router = korvel::server::control::build_control_router(std::make_shared<NoPlugins>(), links);
  auto bound = korvel::http::HttpServer::bind(live.executor(), "127.0.0.1", 0, router);
  if (!bound) die("cannot bind the control channel");
  const std::uint16_t control_port = bound->port();
  router->set_port(control_port);
  auto [stop_control, control_stopped] = korvel::support::async::make_oneshot<std::monostate>();
  auto control_served = asio::co_spawn(live.executor(), bound->serve(std::move(control_stopped)), asio::use_future);

  HttpClient device(live.port(), "/client/");
  Connections listing;
  {
    Load listers(listing_clients, [&](int) {
      auto client = std::make_shared<HttpClient>(
          control_port, "/control/development-links",
          std::vector<std::pair<std::string, std::string>>{
              {std::string(korvel::server::control::control_version_header),
               std::to_string(korvel::server::control::CONTROL_PROTOCOL_VERSION)}});
      return [client] {
        if (client->get() != 200) die("a development-links listing failed");
      };
    });
    listing = measure(device, live.port(), [&](bool on) { listers.set(on); }, settings.presses);
  }

  Connections writing;
  {
    auto on = std::make_shared<std::atomic<bool>>(false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::future<void>> floods;
    for (int i = 0; i < plugin_writers; ++i) {
      auto log = korvel::packages::plugin::open_plugin_log_blocking(root / "logs" / fmt::format("plugin-{}.log", i),
                                                           live.blocking());
      if (!log) die("cannot open a plugin log: " + log.error());
      floods.push_back(asio::co_spawn(live.executor(), flood(*log, on, stop), asio::use_future));
    }
    // The writers run on the runtime; this only switches them, block by block.
    writing = measure(device, live.port(), [&](bool active) { on->store(active); }, settings.presses);
    stop->store(true);
    for (auto& done : floods) done.get();
  }

  stop_control.send(std::monostate{});
  control_served.wait_for(std::chrono::seconds(10));

  std::printf("GET /client/ p50, %d requests a side in %d blocks a side, %u runtime threads\n",
              std::max(1, settings.presses / blocks) * blocks, blocks, settings.runtime_threads);
  const auto print = [](const char* connection, const Medians& m, const std::string& load) {
    std::printf("  %-20s nothing else going on %9.1f us   while %s %9.1f us\n", connection, m.quiet_us, load.c_str(),
                m.loaded_us);
  };
  const std::string listers = fmt::format("{} clients list development links ({} icons)", listing_clients, icon_count);
  const std::string writers = fmt::format("{} plugin logs take {} KiB lines", plugin_writers, plugin_line_bytes / 1024);
  print("kept-alive:", listing.kept, listers);
  print("fresh connection:", listing.fresh, listers);
  print("kept-alive:", writing.kept, writers);
  print("fresh connection:", writing.fresh, writers);
  using korvel::bench::at_most;
  using korvel::bench::verdict;
  verdict("GET /client/ p50 while 16 clients list development links", listing.kept.ratio(), at_most(1.5));
  verdict("GET /client/ p50 while 4 plugins write 60 KiB lines", writing.kept.ratio(), at_most(1.5));
  verdict("GET /client/ on a fresh connection, p50 while 16 clients list development links", listing.fresh.ratio(),
          at_most(1.5));
  verdict("GET /client/ on a fresh connection, p50 while 4 plugins write 60 KiB lines", writing.fresh.ratio(),
          at_most(1.5));
  return 0;
}
