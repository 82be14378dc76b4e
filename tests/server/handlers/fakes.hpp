#pragma once
// Fakes for the plugin-side handlers: a catalog that declares what the test lists, a plugin or
// editor connection registered in a real registry, and the plugin's side of a host request.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_connections_port.hpp"
#include "server/state/broadcaster.hpp"
#include "server/state/outbound.hpp"
#include "support/async/timeout.hpp"

namespace korvel::server::handlers::testing {

// Declares exactly the (plugin id, name) pairs listed for each question; everything else is undeclared.
class DeclaredCatalog final : public domain::PluginCatalog {
 public:
  using Names = std::set<std::pair<std::string, std::string>>;
  Names actions, push_sources, query_sources, options_sources, events;

  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override {
    return std::vector<domain::CatalogPlugin>{};
  }
  bool has_plugin(std::string_view) const override { return false; }
  bool has_action(std::string_view plugin, std::string_view id) const override { return has(actions, plugin, id); }
  bool has_push_source(std::string_view plugin, std::string_view key) const override {
    return has(push_sources, plugin, key);
  }
  bool has_query_source(std::string_view plugin, std::string_view key) const override {
    return has(query_sources, plugin, key);
  }
  bool source_requires_item(std::string_view, std::string_view) const override { return true; }
  bool has_options_source(std::string_view plugin, std::string_view key) const override {
    return has(options_sources, plugin, key);
  }
  bool has_event(std::string_view plugin, std::string_view type) const override { return has(events, plugin, type); }
  std::vector<domain::PluginLoadError> load_errors() const override { return {}; }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> link(domain::PluginDevelopmentLinkRecord) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("not linkable")));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("not linkable")));
  }

 private:
  static bool has(const Names& names, std::string_view plugin, std::string_view name) {
    return names.contains({std::string(plugin), std::string(name)});
  }
};

// Writes down every list it is given and keeps the last one per plugin.
class RecordingConnections final : public domain::PluginConnectionsPort {
 public:
  std::vector<domain::ConnectionEntry> get(std::string_view plugin_id) const override {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
      if (it->first == plugin_id) return it->second;
    }
    return {};
  }
  bool set(std::string_view plugin_id, std::vector<domain::ConnectionEntry> entries) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::string(plugin_id), std::move(entries));
    return true;
  }
  bool remove(std::string_view plugin_id) override { return set(plugin_id, {}); }

  std::vector<std::pair<std::string, std::vector<domain::ConnectionEntry>>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<domain::ConnectionEntry>>> calls_;
};

// One registered connection and the writer's end of its queue.
struct Peer {
  state::ConnectionId id = state::ConnectionId::generate();
  state::ConnectionChannels channels = state::make_connection_channels(id);

  // The next text queued for the peer; empty when none comes within `wait`.
  boost::asio::awaitable<std::string> next(std::chrono::milliseconds wait = std::chrono::milliseconds(2'000)) {
    std::optional<state::WriterItem> item = co_await support::async::with_timeout(channels.outbox.next(), wait);
    if (!item || item->kind != state::WriterItem::Kind::text) co_return std::string();
    co_return std::move(item->text);
  }
};

inline void connect_plugin(state::Broadcaster& registry, Peer& peer, std::string plugin_id) {
  state::Broadcaster::WriteView view = registry.write();
  view.register_connection(state::ConnectionRegistration{peer.id, state::Role::Plugin, peer.channels.outbound,
                                                           peer.channels.close, std::nullopt});
  state::PluginBinding binding{std::move(plugin_id), 1};
  (void)view.claim_plugin(peer.id, std::move(binding));
}

inline void connect_editor(state::Broadcaster& registry, Peer& peer, std::string plugin_id) {
  state::Broadcaster::WriteView view = registry.write();
  view.register_connection(state::ConnectionRegistration{peer.id, state::Role::Editor, peer.channels.outbound,
                                                           peer.channels.close, std::move(plugin_id)});
}

// The "requestId" of a request frame.
inline std::string request_id_of(const std::string& frame) {
  const std::string marker = R"("requestId":")";
  const std::size_t at = frame.find(marker);
  return at == std::string::npos ? std::string() : frame.substr(at + marker.size(), 36);
}

// The frame with its request id replaced by "<id>", to compare whole frames.
inline std::string without_request_id(std::string frame) {
  const std::string id = request_id_of(frame);
  if (!id.empty()) frame.replace(frame.find(id), id.size(), "<id>");
  return frame;
}

}  // namespace korvel::server::handlers::testing
