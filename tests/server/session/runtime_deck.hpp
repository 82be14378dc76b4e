#pragma once
// The live deck with the plugin runtime behind its plugin channel: the installed plugin "fixture"
// (the fixture scripts plugin.js and wrong_version.js, its entry point given) run by the runtime
// from its folder with the node the build links, on the real server, which reports refused
// credentials to the runtime. Needs KORVEL_NODE and KORVEL_PLUGIN_FIXTURES.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "packages/plugin/catalog.hpp"
#include "packages/plugin/service.hpp"
#include "server/session/live_deck.hpp"
#include "test_support/plugin_runtime_fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server::session::testing {

class NoStoredLinks final : public domain::PluginLinkStore {
 public:
  std::vector<domain::PluginDevelopmentLinkRecord> load() const override { return {}; }
  domain::Result<void> save(std::vector<domain::PluginDevelopmentLinkRecord>) override { return {}; }
};

// The installed plugin "fixture" run by the plugin runtime from its folder, as the program starts
// it (the credentials in its environment), on the real server, which reports refused credentials
// to the runtime.
struct RuntimeDeck {
  explicit RuntimeDeck(const std::string& main) : catalog(make_catalog(folders.path(), main)), deck(PluginSide::handling, catalog) {
    packages::plugin::PluginRuntime::Options options;
    options.node = [] { return std::expected<std::filesystem::path, std::string>(KORVEL_NODE); };
    runtime = packages::plugin::PluginRuntime::create(
        deck.runtime->executor(), catalog, {folders / "builtin", folders / "user", folders / "mounts"},
        [port = port] { return port->load(); }, deck.state->auth, status, options);
    deck.plugin_events->forward = std::make_shared<packages::plugin::RuntimeConnectionEvents>(
        runtime, catalog, std::make_shared<test::NoConnections>());
    serving = deck.serve(served.path(), runtime);
    port->store(serving->port());
  }
  ~RuntimeDeck() { (void)deck.runtime->run(runtime->stop_all_plugins(), std::chrono::seconds(30)); }

  static std::shared_ptr<packages::plugin::PluginCatalog> make_catalog(const std::filesystem::path& root,
                                                                        const std::string& main) {
    const std::filesystem::path fixtures = std::filesystem::path(KORVEL_PLUGIN_FIXTURES);
    // The copied scripts find the fixture's "ws" through NODE_PATH.
    ::setenv("NODE_PATH", (fixtures / "node_modules").c_str(), 1);
    std::filesystem::create_directories(root / "user" / "fixture");
    for (const char* script : {"plugin.js", "wrong_version.js"}) {
      std::filesystem::copy_file(fixtures / script, root / "user" / "fixture" / script,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::ofstream(root / "user" / "fixture" / "manifest.json") << fmt::format(
        R"({{"name":"fixture","title":"Fixture","version":"1.0.0","description":"","apiVersion":1,"main":"{}","actions":[]}})",
        main);
    return korvel::packages::plugin::PluginCatalog::create(root / "builtin", root / "user", root / "mounts",
                                                           std::make_shared<NoStoredLinks>());
  }

  domain::CatalogPlugin entry() const { return catalog->plugins().value().at(0); }
  domain::PluginStatusRecord status_now() const { return status->status("fixture"); }
  std::optional<std::uint64_t> generation() { return deck.runtime->run(runtime->current_generation("fixture")); }
  std::string log() const {
    std::ifstream in(folders / "user" / "fixture" / "logs" / "fixture.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir folders;
  test::TempDir served;
  std::shared_ptr<packages::plugin::PluginCatalog> catalog;
  LiveDeck deck;
  std::shared_ptr<std::atomic<std::uint16_t>> port = std::make_shared<std::atomic<std::uint16_t>>(0);
  std::shared_ptr<test::RecordingStatus> status = std::make_shared<test::RecordingStatus>();
  std::shared_ptr<packages::plugin::PluginRuntime> runtime;
  std::unique_ptr<server::testkit::Serving> serving;
};

}  // namespace korvel::server::session::testing
