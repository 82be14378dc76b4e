/*
 * Issues, checks and revokes random tokens for plugin and editor connections, and records which
 * connection is using them. A plugin grant spans two tables, the grant list and a map from plugin
 * id to current token, so both locks are held whenever either is changed. Validation hands out an
 * identity copied under the lock; since the grant can change right afterwards,
 * plugin_grant_is_live and attach_editor_connection compare that identity with the stored grant
 * again. Editor grants move between unbound, with a release time, and bound, with none.
 */
#include "server/state/plugin_auth.hpp"

#include <algorithm>

#include "server/state/grant_token.hpp"
#include "support/async/spawn.hpp"
#include "support/log/log.hpp"
#include "support/random.hpp"
#include "support/uuid.hpp"

namespace korvel::server::state {

namespace {

constexpr std::string_view plugin_auth_log = "server::plugin_auth";

// The index of the entry holding this token. Every entry is compared, whatever matches, so the
// time taken tells nothing about where (or whether) a token matched.
template <class Grant>
std::optional<std::size_t> find_token(const std::vector<Grant>& grants, std::string_view token) {
  // An index is good only while the caller keeps the table's lock and erases nothing. If two
  // entries held the same token, the later one would win.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < grants.size(); ++i) {
    if (token_equals(token, grants[i].token)) found = i;
  }
  return found;
}

std::string new_token() {
  TokenBytes bytes{};
  support::random_bytes(bytes);
  return support::lower_hex(bytes);
}

}  // namespace

std::uint64_t MonotonicClock::now_ms() const {
  // The cast below drops the fraction of a millisecond, so 1.9 ms reads as 1.
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

PluginAuth::PluginAuth(boost::asio::any_io_executor executor, std::shared_ptr<const domain::PluginCatalog> catalog,
                       Options options)
    : executor_(std::move(executor)),
      catalog_(std::move(catalog)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<MonotonicClock>()),
      timer_(options.timer ? std::move(options.timer) : std::make_shared<application::action_service::SteadyRunTimer>()) {}

// Goes through make_shared because release_editor_connection calls shared_from_this, which throws
// on an object that no shared_ptr owns.
std::shared_ptr<PluginAuth> PluginAuth::create(boost::asio::any_io_executor executor,
                                               std::shared_ptr<const domain::PluginCatalog> catalog, Options options) {
  return std::make_shared<PluginAuth>(std::move(executor), std::move(catalog), std::move(options));
}

std::shared_ptr<PluginAuth> PluginAuth::create(boost::asio::any_io_executor executor,
                                               std::shared_ptr<const domain::PluginCatalog> catalog) {
  return create(std::move(executor), std::move(catalog), Options{});
}

// Goes from the plugin id to its token and from the token to the grant. Does nothing when the
// plugin has no current token, so issue_plugin_grant can call it for a first grant too.
void PluginAuth::drop_plugin_grant_locked(const std::string& plugin_id) {
  auto it = plugin_tokens_.find(plugin_id);
  if (it == plugin_tokens_.end()) return;
  const std::string token = std::move(it->second);
  plugin_tokens_.erase(it);
  std::erase_if(plugin_grants_, [&](const PluginGrant& g) { return g.token == token; });
}

// Replaces the grant the plugin had, so its former token stops validating: once generation 5 is
// issued, the token of generation 4 is no longer found.
boost::asio::awaitable<IssuedPluginGrant> PluginAuth::issue_plugin_grant(std::string plugin_id,
                                                                         std::uint32_t api_version) {
  // fetch_add returns the value before the increment, so the first grant gets 1 and none gets the
  // default 0.
  const std::uint64_t generation = next_generation_.fetch_add(1);
  std::string token = new_token();
  // Both locks stay held to the end, so no other coroutine sees the plugin between losing its old
  // grant and getting the new one.
  auto grants = co_await plugin_grants_mutex_.lock();
  auto tokens = co_await plugin_tokens_mutex_.lock();
  drop_plugin_grant_locked(plugin_id);
  {
    auto connections = co_await plugin_connections_mutex_.lock();
    // The record belongs to the earlier grant, and live_plugin_connection would go on naming it.
    // The connection itself is not closed here.
    plugin_connections_.erase(plugin_id);
  }
  plugin_grants_.push_back(PluginGrant{plugin_id, generation, token, api_version, Role::Plugin});
  plugin_tokens_.insert_or_assign(plugin_id, token);
  KLOG(info, plugin_auth_log, "Plugin grant issued", {{"plugin_id", plugin_id}, {"spawn_generation", generation}});
  IssuedPluginGrant issued{std::move(plugin_id), std::move(token), generation, api_version};
  co_return issued;
}

boost::asio::awaitable<void> PluginAuth::revoke_plugin_grant(std::string plugin_id) {
  auto grants = co_await plugin_grants_mutex_.lock();
  auto tokens = co_await plugin_tokens_mutex_.lock();
  if (plugin_tokens_.contains(plugin_id)) {
    drop_plugin_grant_locked(plugin_id);
    KLOG(info, plugin_auth_log, "Plugin grant revoked", {{"plugin_id", plugin_id}});
  }
  // The record goes even when the plugin had no current token, since the two are stored
  // separately.
  auto connections = co_await plugin_connections_mutex_.lock();
  plugin_connections_.erase(plugin_id);
}

// Revokes only while the plugin's current grant has this generation, so a late clean-up for an old
// process cannot hit its successor: with generation 4 current, a call for 3 returns early and
// leaves token and connection alone.
boost::asio::awaitable<void> PluginAuth::revoke_generation(std::string plugin_id, std::uint64_t generation) {
  auto grants = co_await plugin_grants_mutex_.lock();
  auto tokens = co_await plugin_tokens_mutex_.lock();
  auto token = plugin_tokens_.find(plugin_id);
  if (token == plugin_tokens_.end()) co_return;
  auto grant = std::find_if(plugin_grants_.begin(), plugin_grants_.end(),
                            [&](const PluginGrant& g) { return g.token == token->second; });
  if (grant == plugin_grants_.end() || grant->spawn_generation != generation) co_return;
  drop_plugin_grant_locked(plugin_id);
  {
    auto connections = co_await plugin_connections_mutex_.lock();
    auto live = plugin_connections_.find(plugin_id);
    // The record's own generation is checked as well, because attach_plugin_connection stores the
    // generation it is given without comparing it with the grant.
    if (live != plugin_connections_.end() && live->second.spawn_generation == generation) {
      plugin_connections_.erase(live);
    }
  }
  KLOG(info, plugin_auth_log, "Plugin grant generation revoked", {{"plugin_id", plugin_id}, {"spawn_generation", generation}});
}

// Empties the grants of both kinds and the connection records. The generation counter goes on
// counting, so later grants do not reuse a number, and the admission locks stay, so a coroutine
// holding one still excludes others for that plugin.
boost::asio::awaitable<void> PluginAuth::revoke_all() {
  auto grants = co_await plugin_grants_mutex_.lock();
  auto tokens = co_await plugin_tokens_mutex_.lock();
  plugin_grants_.clear();
  plugin_tokens_.clear();
  {
    auto connections = co_await plugin_connections_mutex_.lock();
    plugin_connections_.clear();
  }
  {
    auto editors = co_await editor_grants_mutex_.lock();
    editor_grants_.clear();
  }
  KLOG(info, plugin_auth_log, "All plugin grants revoked");
}

boost::asio::awaitable<std::optional<PluginGrantInfo>> PluginAuth::find_plugin_grant(std::string token) {
  auto grants = co_await plugin_grants_mutex_.lock();
  std::optional<std::size_t> found = find_token(plugin_grants_, token);
  if (!found) co_return std::nullopt;
  const PluginGrant& grant = plugin_grants_[*found];
  PluginGrantInfo info{grant.plugin_id, grant.spawn_generation, grant.api_version};
  co_return info;
}

// Looks the token up before checking role and version, so the later warnings can name the plugin.
// The answer is a snapshot: the grant may be revoked once the lock is gone, which
// plugin_grant_is_live detects.
boost::asio::awaitable<std::optional<PluginIdentity>> PluginAuth::validate_plugin(std::string token,
                                                                                  std::uint32_t api_version) {
  auto grants = co_await plugin_grants_mutex_.lock();
  std::optional<std::size_t> found = find_token(plugin_grants_, token);
  if (!found) {
    KLOG(warn, plugin_auth_log, "Plugin auth validate: token not found",
         {{"token_len", token.size()}, {"active_grants", plugin_grants_.size()}});
    co_return std::nullopt;
  }
  const PluginGrant& grant = plugin_grants_[*found];
  if (grant.role != Role::Plugin) {
    KLOG(warn, plugin_auth_log, "Plugin auth validate: wrong role",
         {{"plugin_id", grant.plugin_id}, {"role", role_name(grant.role)}});
    co_return std::nullopt;
  }
  if (grant.api_version != api_version) {
    KLOG(warn, plugin_auth_log, "Plugin auth validate: API version mismatch",
         {{"plugin_id", grant.plugin_id}, {"grant_api_version", grant.api_version}, {"requested", api_version}});
    co_return std::nullopt;
  }
  PluginIdentity identity{grant.plugin_id, grant.spawn_generation, grant.api_version, grant.role};
  co_return identity;
}

// Applies the idle limit itself, without relying on the expiry task. With the limit of 60,000 ms,
// a grant released at 1,000 passes at 61,000 and is erased at 61,001.
boost::asio::awaitable<std::optional<EditorIdentity>> PluginAuth::validate_editor(std::string token,
                                                                                  std::uint32_t api_version) {
  const std::uint64_t now = clock_->now_ms();
  auto editors = co_await editor_grants_mutex_.lock();
  std::optional<std::size_t> found = find_token(editor_grants_, token);
  if (found) {
    const EditorGrant& grant = editor_grants_[*found];
    if (!grant.bound_connection && grant.release_time) {
      // The time was read before waiting for the lock, so a release during that wait can be later
      // than now. Counting it as 0 keeps the unsigned subtraction from wrapping to a huge idle
      // time.
      const std::uint64_t idle = now > *grant.release_time ? now - *grant.release_time : 0;
      if (idle > editor_grant_idle_limit_ms) {
        editor_grants_.erase(editor_grants_.begin() + static_cast<std::ptrdiff_t>(*found));
        KLOG(info, plugin_auth_log, "Expired Editor grant revoked");
        // After the erase the old index means the next grant or the end, so the lookup is
        // repeated.
        found = find_token(editor_grants_, token);
      }
    }
  }
  if (!found) co_return std::nullopt;
  const EditorGrant& grant = editor_grants_[*found];
  if (grant.role != Role::Editor || grant.api_version != api_version) co_return std::nullopt;
  EditorIdentity identity{grant.plugin_id, grant.session_id, grant.token, grant.api_version};
  co_return identity;
}

// Removes the plugin's lapsed grants before applying the cap, so they neither push out a usable
// grant nor cause a refusal.
boost::asio::awaitable<domain::Result<EditorGrantDto>> PluginAuth::issue_editor_grant(std::string plugin_id) {
  if (!catalog_->has_plugin(plugin_id)) {
    KLOG(warn, plugin_auth_log, "Editor grant requested for unknown plugin", {{"plugin_id", plugin_id}});
    co_return std::unexpected(domain::DomainError::plugin_not_found(std::move(plugin_id)));
  }
  const std::uint64_t now = clock_->now_ms();
  auto editors = co_await editor_grants_mutex_.lock();
  // A grant that no editor page has taken up counts as released when it is issued: it lapses after
  // the idle limit like a released one. Lapsed ones of the plugin go here, and a plugin holds at most
  // editor_grants_per_plugin of them; the oldest unbound one makes room for a new one.
  const auto lapsed = [&](const EditorGrant& g) {
    return g.plugin_id == plugin_id && !g.bound_connection && g.release_time &&
           now > *g.release_time && now - *g.release_time > editor_grant_idle_limit_ms;
  };
  std::erase_if(editor_grants_, lapsed);
  const auto held = std::count_if(editor_grants_.begin(), editor_grants_.end(),
                                  [&](const EditorGrant& g) { return g.plugin_id == plugin_id; });
  // With 15 held the new grant is simply added; with 16 an unbound one is removed first, which
  // brings the plugin back to 16.
  if (held >= static_cast<std::ptrdiff_t>(editor_grants_per_plugin)) {
    // New grants are appended and erasing keeps the order, so the first match is the one issued
    // earliest, not the one released longest ago.
    auto oldest = std::find_if(editor_grants_.begin(), editor_grants_.end(),
                               [&](const EditorGrant& g) { return g.plugin_id == plugin_id && !g.bound_connection; });
    if (oldest == editor_grants_.end()) {
      KLOG(warn, plugin_auth_log, "Editor grant refused: every grant of the plugin is in use", {{"plugin_id", plugin_id}});
      co_return std::unexpected(
          domain::DomainError::infrastructure("too many editor grants for plugin " + plugin_id));
    }
    editor_grants_.erase(oldest);
  }
  EditorGrant grant;
  grant.plugin_id = std::move(plugin_id);
  grant.session_id = support::new_uuid_v4();
  grant.token = new_token();
  grant.release_time = now;
  KLOG(info, plugin_auth_log, "Editor grant issued", {{"plugin_id", grant.plugin_id}, {"session_id", grant.session_id}});
  EditorGrantDto dto{grant.session_id, grant.token};
  if (std::optional<std::size_t> same = find_token(editor_grants_, grant.token)) {
    editor_grants_[*same] = std::move(grant);
  } else {
    editor_grants_.push_back(std::move(grant));
  }
  co_return dto;
}

// An unknown session and an unbound grant both give nullopt. An expiry task still waiting for the
// grant later finds no such token and ends.
boost::asio::awaitable<std::optional<ConnectionId>> PluginAuth::revoke_editor_grant(std::string session_id) {
  auto editors = co_await editor_grants_mutex_.lock();
  std::optional<ConnectionId> bound;
  std::erase_if(editor_grants_, [&](EditorGrant& g) {
    if (g.session_id != session_id) return false;
    if (g.bound_connection) bound = std::move(g.bound_connection);
    return true;
  });
  KLOG(info, plugin_auth_log, "Editor grant revoked", {{"session_id", session_id}});
  co_return bound;
}

// The table's lock covers just the lookup; the caller gets the plugin's mutex unlocked and locks
// it itself. Because try_emplace leaves an existing entry alone, callers for one plugin share one
// mutex.
boost::asio::awaitable<std::shared_ptr<support::async::AsyncMutex>> PluginAuth::admission_lock(std::string plugin_id) {
  auto locks = co_await admission_locks_mutex_.lock();
  auto [it, inserted] = admission_locks_.try_emplace(std::move(plugin_id));
  if (inserted) it->second = std::make_shared<support::async::AsyncMutex>();
  co_return it->second;
}

// Starts from the plugin id because the identity carries no token. If the identity has generation
// 4 and the plugin has since been issued 5, the current token leads to the grant with 5 and the
// answer is false.
boost::asio::awaitable<bool> PluginAuth::plugin_grant_is_live(PluginIdentity identity) {
  auto grants = co_await plugin_grants_mutex_.lock();
  std::optional<std::string> token;
  {
    auto tokens = co_await plugin_tokens_mutex_.lock();
    if (auto it = plugin_tokens_.find(identity.plugin_id); it != plugin_tokens_.end()) token = it->second;
  }
  if (!token) co_return false;
  std::optional<std::size_t> found = find_token(plugin_grants_, *token);
  if (!found) co_return false;
  const PluginGrant& grant = plugin_grants_[*found];
  co_return grant.spawn_generation == identity.spawn_generation&& grant.api_version ==
      identity.api_version&& grant.role == identity.role;
}

boost::asio::awaitable<std::optional<LivePluginConnection>> PluginAuth::attach_plugin_connection(
    std::string plugin_id, ConnectionId id, std::uint64_t generation) {
  auto connections = co_await plugin_connections_mutex_.lock();
  std::optional<LivePluginConnection> previous;
  if (auto it = plugin_connections_.find(plugin_id); it != plugin_connections_.end()) previous = it->second;
  plugin_connections_.insert_or_assign(std::move(plugin_id), LivePluginConnection{std::move(id), generation});
  co_return previous;
}

// Handles a late close: once B has replaced A, releasing A meets B's id, returns false and leaves
// B's record in place.
boost::asio::awaitable<bool> PluginAuth::release_plugin_connection(std::string plugin_id, ConnectionId id,
                                                                   std::uint64_t generation) {
  auto connections = co_await plugin_connections_mutex_.lock();
  auto it = plugin_connections_.find(plugin_id);
  if (it == plugin_connections_.end() || it->second.id != id || it->second.spawn_generation != generation) {
    co_return false;
  }
  plugin_connections_.erase(it);
  co_return true;
}

boost::asio::awaitable<std::optional<LivePluginConnection>> PluginAuth::live_plugin_connection(std::string plugin_id) {
  auto connections = co_await plugin_connections_mutex_.lock();
  auto it = plugin_connections_.find(plugin_id);
  if (it == plugin_connections_.end()) co_return std::nullopt;
  co_return it->second;
}

boost::asio::awaitable<std::optional<EditorAttachment>> PluginAuth::attach_editor_connection(EditorIdentity identity,
                                                                                             ConnectionId id) {
  auto editors = co_await editor_grants_mutex_.lock();
  std::optional<std::size_t> found = find_token(editor_grants_, identity.token);
  if (!found) co_return std::nullopt;
  EditorGrant& grant = editor_grants_[*found];
  if (grant.role != Role::Editor || grant.api_version != identity.api_version ||
      grant.plugin_id != identity.plugin_id || grant.session_id != identity.session_id) {
    co_return std::nullopt;
  }
  EditorAttachment attachment;
  // Attaching the same connection again reports nothing replaced, so the caller is not handed the
  // connection it has just bound.
  if (grant.bound_connection && *grant.bound_connection != id) attachment.replaced = grant.bound_connection;
  grant.bound_connection = std::move(id);
  // An empty release time also makes an expiry task from an earlier release give up.
  grant.release_time.reset();
  co_return attachment;
}

boost::asio::awaitable<bool> PluginAuth::release_editor_connection(EditorIdentity identity, ConnectionId id) {
  auto editors = co_await editor_grants_mutex_.lock();
  std::optional<std::size_t> found = find_token(editor_grants_, identity.token);
  if (!found) co_return false;
  EditorGrant& grant = editor_grants_[*found];
  if (!grant.bound_connection || *grant.bound_connection != id) co_return false;
  grant.bound_connection.reset();
  const std::uint64_t released = clock_->now_ms();
  grant.release_time = released;
  // The task holds a shared pointer, which keeps the store alive during the wait. A grant that was
  // issued but never attached gets no such task; validate_editor and issue_editor_grant drop it
  // instead.
  support::async::spawn_detached(executor_,
                                 expire_editor_grant(shared_from_this(), grant.token, grant.session_id, released),
                                 "editor grant expiry");
  co_return true;
}

boost::asio::awaitable<void> PluginAuth::expire_editor_grant(std::shared_ptr<PluginAuth> self, std::string token,
                                                             std::string session_id, std::uint64_t release_time) {
  // The wait comes before the lock, otherwise other editor calls would be blocked for the whole
  // idle limit.
  co_await self->timer_->wait(std::chrono::milliseconds(editor_grant_idle_limit_ms));
  auto editors = co_await self->editor_grants_mutex_.lock();
  std::optional<std::size_t> found = find_token(self->editor_grants_, token);
  if (!found) co_return;
  const EditorGrant& grant = self->editor_grants_[*found];
  // Each release starts its own task, so an older one may wake for a grant used since. Released at
  // 1,000, attached again and released at 5,000: the first task sees 5,000 instead of 1,000 and
  // leaves the grant to the second.
  if (grant.session_id != session_id || grant.bound_connection || grant.release_time != release_time) co_return;
  self->editor_grants_.erase(self->editor_grants_.begin() + static_cast<std::ptrdiff_t>(*found));
  KLOG(info, plugin_auth_log, "Expired Editor grant revoked", {{"session_id", session_id}});
}

boost::asio::awaitable<void> record_auth_failure(PluginConnectionFailures& runtime, std::string plugin_id,
                                                 std::string code, std::string message,
                                                 std::uint64_t spawn_generation) {
  // plugin_id is passed without a move because the log line below still needs it.
  domain::Result<void> outcome =
      co_await runtime.on_connection_failed(plugin_id, spawn_generation, std::move(code), std::move(message));
  if (!outcome) {
    KLOG(warn, "application::services::plugin_service", "Failed to record Plugin authentication failure",
         {{"plugin", plugin_id}, {"spawn_generation", spawn_generation}, {"error", outcome.error().to_string()}});
  }
}

}  // namespace korvel::server::state
