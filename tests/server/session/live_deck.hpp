#pragma once
// The connection code over the program's real services: a migrated database in a temp folder
// holding a small deck, the real client, client state and action services (runs change item states
// through the real state writer), the real registry, grant store, request broker and approval
// registry, and recording fakes for what lies outside (the front-end, the plugin side, the plugin
// message handlers, usage, the desktop's approval notices, the auto-return wait).
//
// The deck: profile 1 "Main" (3 x 5) with board 1 (page 0), board 2 "Pad" (returns by itself, no
// page) and board 4 (page 1); profile 2 "Other" with board 3 (page 0, a stored style).
// Items: 10 on board 1 (states 100 "Off", 101 "On"; press: next-state), 11 on board 1 (states 110,
// 111; release: next-state), 20 on board 2 (states 200, 201; release: next-state). Client 1 "Known"
// (uuid "known-uuid") shows board 1. The desktop shows profile 1, board 1, client 1.
// The plugin catalog lists "clock" and "fixture"; "fixture" declares the item action "toggle",
// producing "done" (boolean) and "action" (string). Plugin actions go to the real action adapter,
// through the request broker, to the plugin's live connection.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "application/action_service/action_service.hpp"
#include "application/client_navigation/history.hpp"
#include "application/services/client_service.hpp"
#include "application/services/client_state_service.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "domain/ports/plugin_action_port.hpp"
#include "domain/ports/plugin_connection_events.hpp"
#include "persistence/pool.hpp"
#include "server/handlers/event_broadcaster.hpp"
#include "server/handlers/plugin_handlers.hpp"
#include "server/session/connection.hpp"
#include "server/session/fakes.hpp"
#include "server/session/server_state.hpp"
#include "server/support/runtime.hpp"
#include "server/support/serving.hpp"
#include "support/async/notify.hpp"
#include "test_support/quiet_ports.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server::session::testing {

// Lines written by the fakes, in the order things happened.
class Journal {
 public:
  void add(std::string line);
  std::vector<std::string> all() const;
  // Only the lines that start with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The front-end's side of the announcements: "clients_changed", "item_state_changed 10 101", ...
class RecordingFrontend final : public domain::EventBroadcaster {
 public:
  explicit RecordingFrontend(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  using Done = boost::asio::awaitable<domain::Result<void>>;
  Done item_state_changed(const domain::Item& item) override;
  Done item_deleted(std::uint32_t board_id, std::uint32_t row, std::uint32_t col) override;
  Done clients_changed() override;
  Done profile_changed(std::uint32_t profile_id) override;
  Done current_state_changed(std::string client_uuid) override;
  Done client_deleted(std::string client_uuid) override;
  Done variable_updated(const domain::Variable& variable) override;
  Done variable_deleted(std::string variable_uuid) override;
  // What every call answers.
  std::optional<domain::DomainError> failure;

 private:
  Done note(std::string line);
  std::shared_ptr<Journal> journal_;
};

// "connected clock 1", "disconnected clock 1"; fails them while `refuse` is set.
class FakePluginEvents final : public domain::PluginConnectionEvents {
 public:
  explicit FakePluginEvents(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  boost::asio::awaitable<domain::Result<void>> plugin_connected(std::string plugin_id,
                                                                std::uint64_t spawn_generation) override;
  boost::asio::awaitable<domain::Result<void>> plugin_disconnected(std::string plugin_id,
                                                                   std::uint64_t spawn_generation) override;
  std::optional<std::string> plugin_version(std::string_view plugin_id) const override;

  std::atomic<bool> refuse{false};
  std::map<std::string, std::string, std::less<>> versions;
  // Where the events go on to once journaled (the plugin runtime), when set before the first one.
  std::shared_ptr<domain::PluginConnectionEvents> forward;

 private:
  std::shared_ptr<Journal> journal_;
};

// "event clock", "settings request clock r-1", "store settings clock"; answers `failure` when set.
class FakePluginHandlers final : public handlers::PluginMessageHandlers {
 public:
  explicit FakePluginHandlers(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  boost::asio::awaitable<handlers::HandlerResult> handle_plugin_event(messages::PluginInboundEvent event,
                                                                      handlers::AuthenticatedPlugin identity) override;
  boost::asio::awaitable<handlers::HandlerResult> handle_plugin_settings_request(std::string request_id,
                                                                                 std::string plugin_id,
                                                                                 state::ConnectionId connection) override;
  boost::asio::awaitable<handlers::HandlerResult> store_plugin_settings(std::string plugin_id,
                                                                        messages::JsonValue payload) override;
  std::optional<domain::DomainError> failure;

 private:
  handlers::HandlerResult answer(std::string line);
  std::shared_ptr<Journal> journal_;
};

// "request <id> <name>".
class RecordingRequests final : public ConnectionRequestNotifier {
 public:
  explicit RecordingRequests(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void notify(const std::string& request_id, const std::string& name, const std::string& address,
              const std::string& client_uuid) override;
  std::vector<std::string> ids() const;
  // The client uuid each request named, in the same order.
  std::vector<std::string> client_uuids() const;

 private:
  std::shared_ptr<Journal> journal_;
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;
  std::vector<std::string> client_uuids_;
};

class FixedPolicy final : public domain::ConnectionPolicySetting {
 public:
  domain::ConnectionPolicyRecord connection_policy() const override { return policy.load(); }
  std::atomic<domain::ConnectionPolicyRecord> policy{domain::ConnectionPolicyRecord::AllowAll};
};

// Waits end only when the test lets them go; "wait 300ms" is written for each.
class GateTimer final : public application::action_service::RunTimer {
 public:
  explicit GateTimer(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  boost::asio::awaitable<void> wait(std::chrono::nanoseconds duration) override;
  void open();

 private:
  std::shared_ptr<Journal> journal_;
  support::async::Notify gate_;
  std::atomic<bool> open_{false};
};

class RecordingUsage final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent event) override;
  std::vector<domain::UsageEvent> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::UsageEvent> events_;
};

// Frames a device sends.
std::string event_frame(std::string_view event, std::string_view payload_json);
std::string press_frame(std::int32_t item_id);
std::string release_frame(std::int32_t item_id);
std::string register_frame(std::string_view name, std::optional<std::string_view> client_uuid = std::nullopt,
                           std::optional<std::string_view> device_json = std::nullopt);

// What was written to the socket, each text frame shortened to its event's name (with the reason of
// connectionRejected: "connectionRejected Denied"); close frames and aborts as FakeSocket writes them.
std::vector<std::string> shapes(const FakeSocket& socket);
// The inner "event" objects of the text frames with this event name, in order.
std::vector<nlohmann::json> events_named(const FakeSocket& socket, std::string_view name);
// Whether the socket was sent "authenticated".
bool authenticated(const FakeSocket& socket);

// What answers the messages a plugin sends on its own: recording fakes that journal them, or the
// program's plugin handling over the deck's settings and event services.
enum class PluginSide : std::uint8_t { recording, handling };

class LiveDeck {
 public:
  // Without a catalog the deck's plugins come from a fixed list: "clock", and "fixture" with its item
  // action "toggle". Without a selection port the desktop's selection is kept in memory.
  explicit LiveDeck(PluginSide side = PluginSide::recording, std::shared_ptr<domain::PluginCatalog> catalog = nullptr,
                    std::shared_ptr<domain::SelectionPort> selection_port = nullptr);
  ~LiveDeck();

  // Runs the statements on the writer connection.
  void seed(const std::string& sql);
  // The item's current state id, as stored.
  std::optional<std::int32_t> stored_state(std::int32_t item_id);
  // Where the client's row says it is: (profile id, board id).
  std::optional<std::pair<std::int32_t, std::int32_t>> client_row(const std::string& uuid);
  std::size_t client_count();

  // Starts a connection task on the fake socket; the future is ready once the task has ended.
  std::future<void> connect(std::shared_ptr<FakeSocket> socket, ConnectionIdentity identity = {});

  // The real HTTP server with the main router and its WebSocket upgrades over this deck's
  // connection task, at a free loopback port; its served folders lie under `folder`. Refused plugin
  // credentials are reported to `failures` when given.
  std::unique_ptr<testkit::Serving> serve(const std::filesystem::path& folder,
                                          std::shared_ptr<state::PluginConnectionFailures> failures = nullptr,
                                          http::ServeOptions options = {});

  // Polls until `done` holds, at most `limit`; false when it never did.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));

  // An identity admitted by the grant store for the plugin "clock" (its newest grant).
  state::PluginIdentity plugin_identity();
  state::EditorIdentity editor_identity();

  test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<RecordingFrontend> frontend = std::make_shared<RecordingFrontend>(journal);
  std::shared_ptr<FakePluginEvents> plugin_events = std::make_shared<FakePluginEvents>(journal);
  std::shared_ptr<FakePluginHandlers> plugin_handlers = std::make_shared<FakePluginHandlers>(journal);
  std::shared_ptr<RecordingRequests> requests = std::make_shared<RecordingRequests>(journal);
  std::shared_ptr<FixedPolicy> policy = std::make_shared<FixedPolicy>();
  std::shared_ptr<GateTimer> timer = std::make_shared<GateTimer>(journal);
  std::shared_ptr<RecordingUsage> usage = std::make_shared<RecordingUsage>();
  // What the desktop shows: client 1 on profile 1, board 1.
  std::shared_ptr<domain::SelectionPort> selection =
      std::make_shared<test_support::MemorySelection>(domain::Selection{1, 1, 1});
  std::shared_ptr<ManualTimer> grant_timer = std::make_shared<ManualTimer>();
  std::shared_ptr<application::client_navigation::NavigationHistory> history =
      std::make_shared<application::client_navigation::NavigationHistory>();
  // Declared after the database, so that whatever still runs ends before it closes.
  std::unique_ptr<testkit::Runtime> runtime;
  std::shared_ptr<ServerState> state;
  std::shared_ptr<ConnectionTasks> tasks;
  // What the runs' plugin actions go through.
  std::shared_ptr<domain::PluginActionPort> plugin_actions;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace korvel::server::session::testing
