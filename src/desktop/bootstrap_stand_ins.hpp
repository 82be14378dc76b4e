#pragma once
// What set-up wires where the real part is not in this program yet. Each one refuses, or says
// loudly what is missing; none of them lets anything through that the real part would check.
//
//   EmptyPluginCatalog         no plugins; links refused
//   IdlePluginService          no plugin process runs; stopping all succeeds (there is none),
//                              starting or unlinking is refused
//   NoDevelopmentLinks         none listed; creating or removing one is refused
//   NoPluginProcesses          a plugin connection matches no live process and is refused
//   UnwiredKeyboard            every key press fails
//   UnwiredFileStore           every import fails
//   StoppedAudio               "The audio engine is not running"
//   DrainingUsage              usage events are dropped, nothing is ever sent
//   UnwiredConnectionRequests  a device that asks to connect waits (it is never let in on its
//                              own); a warning says the front-end could not be told

#include <memory>
#include <string>

#include "domain/ports/audio_player.hpp"
#include "domain/ports/development_link_service.hpp"
#include "domain/ports/file_store.hpp"
#include "domain/ports/keyboard_port.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_connection_events.hpp"
#include "domain/ports/plugin_service.hpp"
#include "domain/ports/usage_port.hpp"
#include "server/session/approval.hpp"

namespace korvel::desktop::stand_ins {

class EmptyPluginCatalog final : public domain::PluginCatalog {
 public:
  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override { return std::vector<domain::CatalogPlugin>{}; }
  bool has_plugin(std::string_view) const override { return false; }
  bool has_action(std::string_view, std::string_view) const override { return false; }
  bool has_push_source(std::string_view, std::string_view) const override { return false; }
  bool has_query_source(std::string_view, std::string_view) const override { return false; }
  bool find_source(std::string_view, std::string_view) const override { return false; }
  bool has_options_source(std::string_view, std::string_view) const override { return false; }
  bool has_event(std::string_view, std::string_view) const override { return false; }
  std::vector<domain::PluginLoadError> load_errors() const override { return {}; }
  std::vector<domain::DevelopmentLinkView> development_links() const override { return {}; }
  domain::Result<domain::DevelopmentLinkView> link(domain::LinkRequest request) override;
  domain::Result<void> unlink(std::string_view package_id) override;
};

class IdlePluginService final : public domain::PluginService {
 public:
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> start_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> stop_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> restart_plugin(std::string plugin_id) override;
  domain::Result<domain::PluginStatusRecord> plugin_status(std::string_view plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink_development_link(
      std::string package_id) override;
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins() override;
};

class NoDevelopmentLinks final : public domain::DevelopmentLinkService {
 public:
  domain::Result<std::vector<domain::DevelopmentLinkView>> list() override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<std::optional<domain::DevelopmentLinkView>> get(std::string_view) override {
    return std::optional<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> create(domain::DevelopmentLinkRequest request) override;
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink(std::string package_id) override;
};

class NoPluginProcesses final : public domain::PluginConnectionEvents {
 public:
  boost::asio::awaitable<domain::Result<void>> plugin_connected(std::string plugin_id, std::uint64_t) override;
  boost::asio::awaitable<domain::Result<void>> plugin_disconnected(std::string plugin_id, std::uint64_t) override;
  std::optional<std::string> plugin_version(std::string_view) const override { return std::nullopt; }
};

class UnwiredKeyboard final : public domain::KeyboardPort {
 public:
  bool supports(std::uint8_t) override { return true; }
  bool has_permission() override { return false; }
  void request_permission() override {}
  boost::asio::awaitable<domain::Result<void>> press(std::uint8_t) override;
  boost::asio::awaitable<domain::Result<void>> release(std::uint8_t) override;
};

class UnwiredFileStore final : public domain::FileStore {
 public:
  domain::Result<std::string> import_icon(std::string_view reference, std::string_view name) override;
  domain::Result<std::string> import_file(std::string_view path) override;
};

class StoppedAudio final : public domain::AudioPlayer {
 public:
  boost::asio::awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> play(domain::SoundSpec) override;
  boost::asio::awaitable<void> stop(domain::SoundScope) override { co_return; }
  boost::asio::awaitable<bool> is_playing(std::optional<domain::SoundTag>) override { co_return false; }
};

class DrainingUsage final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent) override {}
};

class UnwiredConnectionRequests final : public server::session::ConnectionRequestNotifier {
 public:
  void notify(const std::string& request_id, const std::string& name) override;
};

}  // namespace korvel::desktop::stand_ins
