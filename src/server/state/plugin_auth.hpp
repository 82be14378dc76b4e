#pragma once
// The one store of credentials for the two loopback channels. A plugin process may connect to
// "/ws/plugin" only with the token of the plugin grant issued when it was spawned; an editor page
// may connect to "/ws/editor" only with the token of an editor grant the desktop asked for. The
// store issues, checks and revokes both kinds, keeps which connection uses a grant, and gives each
// plugin an admission lock that orders the admissions and clean-ups of its connections.
//
// Each table has its own asynchronous mutex; where several are held they are taken in the order
// plugin grants, plugin tokens, plugin connections, editor grants. Tokens are looked up by scanning
// with a constant-time comparison, never by a hashed or ordered key, and never logged.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "application/action_service/run_ports.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_grants.hpp"
#include "domain/result.hpp"
#include "server/state/role.hpp"
#include "support/async/mutex.hpp"

namespace korvel::server::state {

using domain::IssuedPluginGrant;
using domain::PluginConnectionFailures;
using domain::PluginGrants;

// The plugin API version spoken on both loopback channels.
inline constexpr std::uint32_t supported_api_version = 1;
// A released editor grant stays valid this long for the page to come back; 60,000 ms itself still
// admits.
inline constexpr std::uint64_t editor_grant_idle_limit_ms = 60'000;
// The editor grants one plugin may hold at once.
inline constexpr std::size_t editor_grants_per_plugin = 16;

// Milliseconds for the editor grants' release times.
class GrantClock {
 public:
  virtual ~GrantClock() = default;
  virtual std::uint64_t now_ms() const = 0;
};

// Milliseconds since it was made, from the system's monotonic clock; not wall-clock time.
class MonotonicClock final : public GrantClock {
 public:
  MonotonicClock() : start_(std::chrono::steady_clock::now()) {}
  std::uint64_t now_ms() const override;

 private:
  std::chrono::steady_clock::time_point start_;
};

struct PluginGrantInfo {
  std::string plugin_id;
  std::uint64_t spawn_generation = 0;
  std::uint32_t api_version = 0;

  friend bool operator==(const PluginGrantInfo&, const PluginGrantInfo&) = default;
};

// What a successful plugin check yields.
struct PluginIdentity {
  std::string plugin_id;
  std::uint64_t spawn_generation = 0;
  std::uint32_t api_version = 0;
  Role role = Role::Plugin;

  friend bool operator==(const PluginIdentity&, const PluginIdentity&) = default;
};

// What a successful editor check yields. Holds the token: never log it.
struct EditorIdentity {
  std::string plugin_id;
  std::string session_id;
  std::string token;  // 64 lower-case hexadecimal characters
  std::uint32_t api_version = 0;

  friend bool operator==(const EditorIdentity&, const EditorIdentity&) = default;
};

// The answer of issue_editor_grant, for the front-end: {"sessionId": ..., "token": ...}.
struct EditorGrantDto {
  std::string session_id;
  std::string token;
};

// The plugin connection that admission accepted last.
struct LivePluginConnection {
  ConnectionId id;
  std::uint64_t spawn_generation = 0;

  friend bool operator==(const LivePluginConnection&, const LivePluginConnection&) = default;
};

// A grant bound to a connection; `replaced` is the different connection it was bound to before.
struct EditorAttachment {
  std::optional<ConnectionId> replaced;
};

class PluginAuth final : public PluginGrants, public std::enable_shared_from_this<PluginAuth> {
 public:
  struct Options {
    std::shared_ptr<const GrantClock> clock;  // a MonotonicClock when unset
    // The wait of an editor grant's expiry task; a steady timer when unset.
    std::shared_ptr<application::action_service::RunTimer> timer;
  };

  // Expiry tasks run on `executor`. `catalog` is asked whether a plugin exists.
  static std::shared_ptr<PluginAuth> create(boost::asio::any_io_executor executor,
                                            std::shared_ptr<const domain::PluginCatalog> catalog, Options options);
  static std::shared_ptr<PluginAuth> create(boost::asio::any_io_executor executor,
                                            std::shared_ptr<const domain::PluginCatalog> catalog);

  boost::asio::awaitable<IssuedPluginGrant> issue_plugin_grant(std::string plugin_id,
                                                               std::uint32_t api_version) override;
  boost::asio::awaitable<void> revoke_plugin_grant(std::string plugin_id) override;
  boost::asio::awaitable<void> revoke_generation(std::string plugin_id, std::uint64_t generation) override;
  boost::asio::awaitable<void> revoke_all() override;

  // The plugin grant with this token, checking neither role nor version; logs nothing.
  boost::asio::awaitable<std::optional<PluginGrantInfo>> find_plugin_grant(std::string token);
  // Admits a token of a plugin grant with this API version; logs why not (WARN, target
  // "server::plugin_auth": "Plugin auth validate: token not found" with token_len and
  // active_grants, "... wrong role", "... API version mismatch").
  boost::asio::awaitable<std::optional<PluginIdentity>> validate_plugin(std::string token, std::uint32_t api_version);
  // Admits a token of an editor grant with this API version. A grant released more than the idle
  // limit ago is removed here ("Expired Editor grant revoked") and refused.
  boost::asio::awaitable<std::optional<EditorIdentity>> validate_editor(std::string token, std::uint32_t api_version);

  // PluginNotFound for a plugin the catalog does not list. A new grant lapses when no editor takes it
  // up within the idle limit; a plugin holds at most editor_grants_per_plugin (the oldest unbound one
  // goes; Infrastructure when all are bound).
  boost::asio::awaitable<domain::Result<EditorGrantDto>> issue_editor_grant(std::string plugin_id);
  // Removes the session's grant; answers the connection that was bound to it, which the caller
  // then takes out of the registry.
  boost::asio::awaitable<std::optional<ConnectionId>> revoke_editor_grant(std::string session_id);

  // The connection code's part.

  // The plugin's admission lock, made on first use and kept.
  boost::asio::awaitable<std::shared_ptr<support::async::AsyncMutex>> admission_lock(std::string plugin_id);
  // Whether the plugin's current grant is still the one this identity came from (same generation,
  // API version and role).
  boost::asio::awaitable<bool> plugin_grant_is_live(PluginIdentity identity);
  // Records the connection as the plugin's admitted one; answers the record it replaced.
  boost::asio::awaitable<std::optional<LivePluginConnection>> attach_plugin_connection(std::string plugin_id,
                                                                                       ConnectionId id,
                                                                                       std::uint64_t generation);
  // Removes the plugin's record only when it names this connection and generation.
  boost::asio::awaitable<bool> release_plugin_connection(std::string plugin_id, ConnectionId id,
                                                         std::uint64_t generation);
  boost::asio::awaitable<std::optional<LivePluginConnection>> live_plugin_connection(std::string plugin_id);
  // Binds the identity's grant to the connection when the grant still matches it (role, API
  // version, plugin and session); nothing when it does not.
  boost::asio::awaitable<std::optional<EditorAttachment>> attach_editor_connection(EditorIdentity identity,
                                                                                   ConnectionId id);
  // Unbinds the grant when it is bound to this connection and starts its expiry wait; false when
  // it was not (a newer connection took it over, or it is gone).
  boost::asio::awaitable<bool> release_editor_connection(EditorIdentity identity, ConnectionId id);

  PluginAuth(boost::asio::any_io_executor executor, std::shared_ptr<const domain::PluginCatalog> catalog,
             Options options);

 private:
  struct PluginGrant {
    std::string plugin_id;
    std::uint64_t spawn_generation = 0;
    std::string token;
    std::uint32_t api_version = 0;
    Role role = Role::Plugin;
  };
  struct EditorGrant {
    std::optional<std::uint64_t> release_time;
    std::string plugin_id;
    std::string session_id;
    std::string token;
    std::uint32_t api_version = supported_api_version;
    std::optional<ConnectionId> bound_connection;
    Role role = Role::Editor;
  };

  static boost::asio::awaitable<void> expire_editor_grant(std::shared_ptr<PluginAuth> self, std::string token,
                                                          std::string session_id, std::uint64_t release_time);
  // Removes the plugin's current grant and its token; the caller holds both locks.
  void drop_plugin_grant_locked(const std::string& plugin_id);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<const domain::PluginCatalog> catalog_;
  std::shared_ptr<const GrantClock> clock_;
  std::shared_ptr<application::action_service::RunTimer> timer_;

  support::async::AsyncMutex plugin_grants_mutex_;
  std::vector<PluginGrant> plugin_grants_;
  support::async::AsyncMutex plugin_tokens_mutex_;
  std::unordered_map<std::string, std::string> plugin_tokens_;
  support::async::AsyncMutex plugin_connections_mutex_;
  std::unordered_map<std::string, LivePluginConnection> plugin_connections_;
  support::async::AsyncMutex editor_grants_mutex_;
  std::vector<EditorGrant> editor_grants_;
  support::async::AsyncMutex admission_locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<support::async::AsyncMutex>> admission_locks_;
  std::atomic<std::uint64_t> next_generation_{1};
};

// Reports a refused plugin connection to the runtime. A failure of the runtime is logged (WARN,
// target "application::services::plugin_service", "Failed to record Plugin authentication
// failure" with plugin, spawn_generation and error) and goes no further.
boost::asio::awaitable<void> record_auth_failure(PluginConnectionFailures& runtime, std::string plugin_id,
                                                 std::string code, std::string message, std::uint64_t spawn_generation);

}  // namespace korvel::server::state
