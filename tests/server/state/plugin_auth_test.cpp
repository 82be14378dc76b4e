/*
 * Drives PluginAuth, which issues grants to plugins and editors, checks tokens against them,
 * records admitted connections and drops grants that are revoked or left idle. make_store gives
 * each test a store with a catalog of two plugins and a clock and timer the test moves by hand, so
 * the idle limit is checked to the millisecond without real waiting. Editor grants go through
 * issue, validate and attach, which bound_editor does in one step; release starts their idle time.
 * Results are awaited into locals and then compared, and several tests also check what is logged.
 * The last test covers record_auth_failure, which works on a runtime double instead of a store.
 */
#include "server/state/plugin_auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "application/fakes/fake_plugin_catalog.hpp"
#include "server/session/fakes.hpp"
#include "support/log/capture.hpp"
#include "support/uuid.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::state {
namespace {

using ::testing::IsEmpty;
using session::testing::ManualClock;
using session::testing::ManualTimer;

// The clock and timer are shared with the PluginAuth built from them, so a change made through
// these pointers is what it sees. auth is null until make_store has filled it.
struct Store {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::shared_ptr<PluginAuth> auth;
};

// The two catalog names bound what the tests can ask for: an editor grant for another name, such
// as ghost, is refused.
boost::asio::awaitable<Store> make_store() {
  Store store;
  auto catalog = std::make_shared<test_support::FakePluginCatalog>(
      std::vector{domain::CatalogPlugin{.name = "clock"}, domain::CatalogPlugin{.name = "weather"}});
  // Nothing braced is built in an expression that suspends (a compiler fault destroys it twice).
  auto executor = co_await boost::asio::this_coro::executor;
  PluginAuth::Options options{store.clock, store.timer};
  store.auth = PluginAuth::create(executor, catalog, options);
  co_return store;
}

// Requires exactly 64 characters, the length of 32 bytes in hex, and rejects upper-case digits
// because they are not in the search set.
bool is_lower_hex_token(const std::string& token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and char may be signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

boost::asio::awaitable<void> generations_and_tokens() {
  Store store = co_await make_store();
  IssuedPluginGrant first = co_await store.auth->issue_plugin_grant("clock", 1);
  // weather gets generation 2 although it is its first grant: one counter serves all plugins, so a
  // generation number is not reused between them.
  IssuedPluginGrant second = co_await store.auth->issue_plugin_grant("weather", 1);
  EXPECT_EQ(first.spawn_generation, 1u);
  EXPECT_EQ(second.spawn_generation, 2u);
  EXPECT_TRUE(is_lower_hex_token(first.token));
  EXPECT_TRUE(is_lower_hex_token(second.token));
  EXPECT_NE(first.token, second.token);
  std::optional<PluginGrantInfo> found = co_await store.auth->find_plugin_grant(second.token);
  // The fields are the plugin, its spawn generation and the API version it was issued for, which
  // is why a 2 stands next to a 1.
  EXPECT_EQ(found, (PluginGrantInfo{"weather", 2, 1}));
}

TEST(PluginAuthTest, GenerationsCountFromOneAcrossPluginsAndTokensAreFreshLowerCaseHex) {
  test_support::run_async(generations_and_tokens());
}

boost::asio::awaitable<void> reissue_retires_old_token(support::log::ScopedCapture& capture) {
  Store store = co_await make_store();
  IssuedPluginGrant old_grant = co_await store.auth->issue_plugin_grant("clock", 1);
  const ConnectionId connection = ConnectionId::generate();
  // Gives the reissue something to retire; without this record the check for a missing one below
  // would pass trivially.
  co_await store.auth->attach_plugin_connection("clock", connection, old_grant.spawn_generation);
  IssuedPluginGrant new_grant = co_await store.auth->issue_plugin_grant("clock", 1);

  std::optional<PluginGrantInfo> old_found = co_await store.auth->find_plugin_grant(old_grant.token);
  std::optional<PluginIdentity> old_valid = co_await store.auth->validate_plugin(old_grant.token, 1);
  std::optional<LivePluginConnection> record = co_await store.auth->live_plugin_connection("clock");
  std::optional<PluginIdentity> new_valid = co_await store.auth->validate_plugin(new_grant.token, 1);
  EXPECT_EQ(old_found, std::nullopt);
  EXPECT_EQ(old_valid, std::nullopt);
  EXPECT_EQ(record, std::nullopt);
  // Generation 2 shows that the new token leads to the second grant and not to a renewed first
  // one.
  EXPECT_EQ(new_valid, (PluginIdentity{"clock", 2, 1, Role::Plugin}));

  // Rebuilt by hand as the first grant would have identified itself. Name, version and role equal
  // those of the new identity, so generation 1 against 2 is what makes it stale.
  const PluginIdentity old_identity{"clock", 1, 1, Role::Plugin};
  const bool old_live = co_await store.auth->plugin_grant_is_live(old_identity);
  const bool new_live = co_await store.auth->plugin_grant_is_live(*new_valid);
  EXPECT_FALSE(old_live);
  EXPECT_TRUE(new_live);

  // The capture was not cleared, so this goes over the whole run, from issuing through the refused
  // validation, and looks in the fully rendered text of each event.
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.render().find(old_grant.token), std::string::npos) << event.render();
    EXPECT_EQ(event.render().find(new_grant.token), std::string::npos) << event.render();
  }
}

TEST(PluginAuthTest, ReissuingRetiresTheOldTokenAndTheAdmittedConnectionRecord) {
  support::log::ScopedCapture capture;
  test_support::run_async(reissue_retires_old_token(capture));
}

boost::asio::awaitable<void> validate_refusals(support::log::ScopedCapture& capture) {
  Store store = co_await make_store();
  // The single active grant, for version 1, is what the cases are measured against, and it
  // accounts for active_grants being 1 in the first of them.
  IssuedPluginGrant grant = co_await store.auth->issue_plugin_grant("clock", 1);
  struct Case {
    std::string name;
    std::string token;
    std::uint32_t version;
    std::string warning;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // The first three cases fail on the token and the last on the version. The upper-case rendering
  // has the right length and the same digits but is still not found, so tokens are compared
  // case-sensitively. The last case has the right token with 2 asked for against 1 granted, and
  // therefore may name the plugin in its warning.
  const std::vector<Case> cases = {
      {"unknown token",
       std::string(64, 'a'),
       1,
       "Plugin auth validate: token not found",
       {{"token_len", "64"}, {"active_grants", "1"}}},
      {"short token", "abc", 1, "Plugin auth validate: token not found", {{"token_len", "3"}}},
      {"upper-case rendering", upper(grant.token), 1, "Plugin auth validate: token not found", {{"token_len", "64"}}},
      {"other version",
       grant.token,
       2,
       "Plugin auth validate: API version mismatch",
       {{"plugin_id", "clock"}, {"grant_api_version", "1"}, {"requested", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the count of one warning belongs to this validation alone.
    capture.sink().clear();
    std::optional<PluginIdentity> identity = co_await store.auth->validate_plugin(c.token, c.version);
    EXPECT_EQ(identity, std::nullopt);
    auto warnings = capture.find(c.warning, "server::plugin_auth");
    EXPECT_EQ(warnings.size(), 1u);
    // Skips the indexing below when nothing was logged. A coroutine cannot use ASSERT here,
    // because it expands to a plain return.
    if (warnings.empty()) continue;
    EXPECT_EQ(warnings[0].level, support::log::Level::warn);
    // Compares just the fields the case lists, so the short token is checked for its length of 3
    // and nothing else.
    for (const auto& [key, value] : c.fields) EXPECT_EQ(warnings[0].field(key), value) << key;
    EXPECT_EQ(warnings[0].render().find(grant.token), std::string::npos);
    EXPECT_EQ(warnings[0].render().find(upper(grant.token)), std::string::npos);
  }
}

TEST(PluginAuthTest, RefusedPluginTokensAreLoggedByTheirLengthOnly) {
  support::log::ScopedCapture capture;
  test_support::run_async(validate_refusals(capture));
}

boost::asio::awaitable<void> revocations(support::log::ScopedCapture& capture) {
  Store store = co_await make_store();
  // Generation 1 is replaced at once by generation 2, which leaves an old number to revoke while a
  // newer grant is active.
  IssuedPluginGrant older = co_await store.auth->issue_plugin_grant("clock", 1);
  IssuedPluginGrant current = co_await store.auth->issue_plugin_grant("clock", 1);
  const ConnectionId connection = ConnectionId::generate();
  co_await store.auth->attach_plugin_connection("clock", connection, current.spawn_generation);

  // An older generation leaves the current grant alone, silently.
  capture.sink().clear();
  // The generation given has to match the current grant. 1 is not 2, so neither the grant nor its
  // connection is touched, and a late revocation for an old process cannot hit its successor.
  co_await store.auth->revoke_generation("clock", older.spawn_generation);
  std::optional<PluginGrantInfo> still = co_await store.auth->find_plugin_grant(current.token);
  EXPECT_TRUE(still.has_value());
  EXPECT_THAT(capture.events(), IsEmpty());

  co_await store.auth->revoke_generation("clock", current.spawn_generation);
  std::optional<PluginGrantInfo> gone = co_await store.auth->find_plugin_grant(current.token);
  std::optional<LivePluginConnection> record = co_await store.auth->live_plugin_connection("clock");
  EXPECT_EQ(gone, std::nullopt);
  EXPECT_EQ(record, std::nullopt);
  // The log was last cleared before the silent revocation, so the one entry comes from the
  // matching generation.
  EXPECT_EQ(capture.find("Plugin grant generation revoked").size(), 1u);

  // Revoking a plugin without a grant logs nothing, but still forgets its admitted connection.
  co_await store.auth->attach_plugin_connection("weather", connection, 7);
  capture.sink().clear();
  // weather has had no grant in this store, yet the attach with generation 7 was recorded, so the
  // connection record is kept apart from the grants and must be dropped separately.
  co_await store.auth->revoke_plugin_grant("weather");
  std::optional<LivePluginConnection> weather = co_await store.auth->live_plugin_connection("weather");
  EXPECT_EQ(weather, std::nullopt);
  EXPECT_THAT(capture.events(), IsEmpty());

  // Revoking everything takes the editor grants too.
  IssuedPluginGrant plugin = co_await store.auth->issue_plugin_grant("weather", 1);
  domain::Result<EditorGrantDto> editor = co_await store.auth->issue_editor_grant("clock");
  EXPECT_TRUE(editor.has_value());
  // One grant of each kind is active here, so a revocation that covered plugins alone would leave
  // the editor token valid below.
  co_await store.auth->revoke_all();
  std::optional<PluginGrantInfo> plugin_after = co_await store.auth->find_plugin_grant(plugin.token);
  std::optional<EditorIdentity> editor_after = co_await store.auth->validate_editor(editor->token, 1);
  EXPECT_EQ(plugin_after, std::nullopt);
  EXPECT_EQ(editor_after, std::nullopt);
}

TEST(PluginAuthTest, RevocationsTakeOnlyWhatTheyNameAndRevokeAllTakesEditorGrantsToo) {
  support::log::ScopedCapture capture;
  test_support::run_async(revocations(capture));
}

boost::asio::awaitable<void> plugin_connection_records() {
  Store store = co_await make_store();
  const ConnectionId first = ConnectionId::generate();
  const ConnectionId second = ConnectionId::generate();
  std::optional<LivePluginConnection> none = co_await store.auth->attach_plugin_connection("clock", first, 1);
  // attach returns the record it replaced: nothing for the first connection, then the first one
  // with its generation 1.
  std::optional<LivePluginConnection> replaced = co_await store.auth->attach_plugin_connection("clock", second, 2);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(replaced, (LivePluginConnection{first, 1}));
  // The older connection's end does not disturb the newer record.
  const bool by_first = co_await store.auth->release_plugin_connection("clock", first, 1);
  // Connection and generation must both match. The record is second with 2, so first with 1 and
  // second with 1 are refused, and the last call succeeds because those refusals left the record
  // in place.
  const bool wrong_generation = co_await store.auth->release_plugin_connection("clock", second, 1);
  const bool by_second = co_await store.auth->release_plugin_connection("clock", second, 2);
  EXPECT_FALSE(by_first);
  EXPECT_FALSE(wrong_generation);
  EXPECT_TRUE(by_second);

  // Asking twice for clock gives equal handles, so admissions of one plugin meet at the same lock,
  // while weather has its own. The locks are compared here, not taken.
  auto lock_a = co_await store.auth->admission_lock("clock");
  auto lock_b = co_await store.auth->admission_lock("clock");
  auto lock_c = co_await store.auth->admission_lock("weather");
  EXPECT_EQ(lock_a, lock_b);
  EXPECT_NE(lock_a, lock_c);
}

TEST(PluginAuthTest, APluginsConnectionRecordIsReleasedOnlyByTheConnectionItNames) {
  test_support::run_async(plugin_connection_records());
}

// Leaves a clock editor grant in the in-use state and returns the identity that later attach,
// release and validate calls need. Validation comes before attaching because the attach takes the
// identity it yields, not the raw token.
boost::asio::awaitable<EditorIdentity> bound_editor(Store& store, ConnectionId connection) {
  domain::Result<EditorGrantDto> dto = co_await store.auth->issue_editor_grant("clock");
  EXPECT_TRUE(dto.has_value());
  std::optional<EditorIdentity> identity = co_await store.auth->validate_editor(dto->token, 1);
  EXPECT_TRUE(identity.has_value());
  std::optional<EditorAttachment> attached = co_await store.auth->attach_editor_connection(*identity, connection);
  EXPECT_TRUE(attached.has_value());
  co_return *identity;
}

boost::asio::awaitable<void> idle_limit_at_the_check(support::log::ScopedCapture& capture) {
  struct Case {
    std::uint64_t idle_ms;
    bool admitted;
  };
  // The limit is inclusive: 60,000 ms of idleness still admits and one more millisecond does not.
  const std::vector<Case> cases = {{0, true}, {60'000, true}, {60'001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle_ms);
    // A fresh store for each case, since a grant removed or a clock moved by one case would
    // otherwise affect the next.
    Store store = co_await make_store();
    const ConnectionId connection = ConnectionId::generate();
    // Starting at 1,000 shows that idleness is counted from the release: the last admitted moment
    // is 61,000 on the clock, and the first refused one is 61,001.
    store.clock->now = 1'000;
    EditorIdentity identity = co_await bound_editor(store, connection);
    const bool released = co_await store.auth->release_editor_connection(identity, connection);
    EXPECT_TRUE(released);
    capture.sink().clear();
    store.clock->now = 1'000 + c.idle_ms;
    // The timer has not been released, so it is this check itself that removes the expired grant
    // and logs it, without depending on the waiting task.
    std::optional<EditorIdentity> again = co_await store.auth->validate_editor(identity.token, 1);
    EXPECT_EQ(again.has_value(), c.admitted);
    EXPECT_EQ(capture.find("Expired Editor grant revoked", "server::plugin_auth").size(), c.admitted ? 0u : 1u);
  }

  // A grant never bound to a connection counts its idle time from its issue.
  Store store = co_await make_store();
  domain::Result<EditorGrantDto> unused = co_await store.auth->issue_editor_grant("weather");
  store.clock->now = 60'000;
  std::optional<EditorIdentity> later = co_await store.auth->validate_editor(unused->token, 1);
  EXPECT_EQ(later, (EditorIdentity{"weather", unused->session_id, unused->token, 1}));
  // Asked for with another version while the grant is still within its time, so the refusal is due
  // to the version.
  std::optional<EditorIdentity> other_version = co_await store.auth->validate_editor(unused->token, 2);
  EXPECT_EQ(other_version, std::nullopt);
  // Far beyond the limit, so the grant lapses whatever the earlier checks did.
  store.clock->now = 1'000'000'000;
  std::optional<EditorIdentity> lapsed = co_await store.auth->validate_editor(unused->token, 1);
  EXPECT_EQ(lapsed, std::nullopt);
}

TEST(PluginAuthTest, AReleasedEditorGrantStillAdmitsAtTheIdleLimitAndIsRemovedPastIt) {
  support::log::ScopedCapture capture;
  test_support::run_async(idle_limit_at_the_check(capture));
}

boost::asio::awaitable<void> expiry_task(support::log::ScopedCapture& capture) {
  Store store = co_await make_store();
  const ConnectionId first = ConnectionId::generate();
  const ConnectionId second = ConnectionId::generate();
  EditorIdentity identity = co_await bound_editor(store, first);

  // Closed and reopened within the wait: the grant stays. Each close reads the clock afresh.
  store.clock->now = 1'000;
  const bool closed = co_await store.auth->release_editor_connection(identity, first);
  // The expiry task has to be asleep on the timer before the test wakes it; otherwise the release
  // below could come too early to exercise it.
  co_await store.timer->wait_for_sleepers(1);
  co_await store.auth->attach_editor_connection(identity, second);
  store.timer->release_all();
  // Lets the woken task run and find the grant in use by second, before validation checks that it
  // was kept.
  co_await test_support::yield_now();
  std::optional<EditorIdentity> kept = co_await store.auth->validate_editor(identity.token, 1);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(kept.has_value());

  // Closed twice: only the wait of the last close removes it.
  store.clock->now = 2'000;
  // This close starts a second wait, and attaching first again makes that wait outdated. The close
  // at 3,000 starts the third.
  const bool closed_again = co_await store.auth->release_editor_connection(identity, second);
  co_await store.auth->attach_editor_connection(identity, first);
  store.clock->now = 3'000;
  const bool closed_last = co_await store.auth->release_editor_connection(identity, first);
  EXPECT_TRUE(closed_again);
  EXPECT_TRUE(closed_last);
  // Both outstanding waits, from the closes at 2,000 and 3,000, must be asleep so that they are
  // woken together and compete for the same grant.
  co_await store.timer->wait_for_sleepers(2);
  capture.sink().clear();
  store.timer->release_all();
  // Removal happens in the woken task, so the test yields until the log shows it before counting
  // the entries.
  co_await test_support::yield_until([&] { return !capture.find("Expired Editor grant revoked").empty(); });
  auto expired = capture.find("Expired Editor grant revoked", "server::plugin_auth");
  // Two waits ended but one entry is logged, so the grant is expired once.
  EXPECT_EQ(expired.size(), 1u);
  if (!expired.empty()) {
    EXPECT_EQ(expired[0].field("session_id"), identity.session_id);
  }
  // The clock still reads 3,000, the moment of the last close, so no idle time has passed by the
  // clock. The refusal therefore comes from the wait having removed the grant, not from the check
  // at validation.
  std::optional<EditorIdentity> gone = co_await store.auth->validate_editor(identity.token, 1);
  EXPECT_EQ(gone, std::nullopt);
  // Covers the waits of all three closes: reopening in between does not shorten a later one.
  for (auto duration : store.timer->durations()) EXPECT_EQ(duration, std::chrono::milliseconds(60'000));
}

TEST(PluginAuthTest, AReleasedEditorGrantNotTakenUpAgainIsRemovedByItsLastWait) {
  support::log::ScopedCapture capture;
  test_support::run_async(expiry_task(capture));
}

boost::asio::awaitable<void> editor_bindings() {
  Store store = co_await make_store();
  const ConnectionId older = ConnectionId::generate();
  const ConnectionId newer = ConnectionId::generate();
  EditorIdentity identity = co_await bound_editor(store, older);

  // A second attach is not refused but takes the grant over, and replaced names the older
  // connection so that the caller can deal with it.
  std::optional<EditorAttachment> takeover = co_await store.auth->attach_editor_connection(identity, newer);
  EXPECT_TRUE(takeover && takeover->replaced == older);
  // The older connection's end leaves the grant bound to the newcomer and starts no wait.
  const bool released_by_older = co_await store.auth->release_editor_connection(identity, older);
  EXPECT_FALSE(released_by_older);
  // bound_editor attaches without releasing, and the release by older was refused, so no wait has
  // been started in this test.
  EXPECT_TRUE(store.timer->durations().empty());

  // An identity that no longer matches the grant binds nothing.
  EditorIdentity other_session = identity;
  other_session.session_id = "another-session";
  std::optional<EditorAttachment> refused = co_await store.auth->attach_editor_connection(other_session, older);
  EXPECT_FALSE(refused.has_value());

  // Revoking goes by session id and returns the connection bound last, which also confirms that
  // the refused attach did not rebind the grant to older.
  std::optional<ConnectionId> bound = co_await store.auth->revoke_editor_grant(identity.session_id);
  EXPECT_EQ(bound, newer);
}

TEST(PluginAuthTest, AnEditorGrantIsBoundToItsLatestConnectionAndRevokingItNamesThatConnection) {
  test_support::run_async(editor_bindings());
}

boost::asio::awaitable<void> editor_grant_requests(support::log::ScopedCapture& capture) {
  Store store = co_await make_store();
  domain::Result<EditorGrantDto> unknown = co_await store.auth->issue_editor_grant("ghost");
  EXPECT_FALSE(unknown.has_value());
  // Reading error() is valid only when there is no value, and the EXPECT above does not stop the
  // coroutine, hence the guard.
  if (!unknown) {
    EXPECT_EQ(unknown.error().to_string(), "Plugin not found: ghost");
  }
  EXPECT_EQ(capture.find("Editor grant requested for unknown plugin", "server::plugin_auth").size(), 1u);

  domain::Result<EditorGrantDto> first = co_await store.auth->issue_editor_grant("clock");
  domain::Result<EditorGrantDto> second = co_await store.auth->issue_editor_grant("clock");
  EXPECT_TRUE(support::is_canonical_uuid(first->session_id));
  EXPECT_TRUE(is_lower_hex_token(first->token));
  EXPECT_NE(first->session_id, second->session_id);
  // Unlike a plugin grant, an editor grant does not retire the earlier one for the same plugin, so
  // two editors of clock can be open side by side.
  std::optional<EditorIdentity> first_still = co_await store.auth->validate_editor(first->token, 1);
  EXPECT_TRUE(first_still.has_value());

  capture.sink().clear();
  // Nothing was bound, so no connection is returned, but the request is still logged once.
  std::optional<ConnectionId> none = co_await store.auth->revoke_editor_grant("no-such-session");
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(capture.find("Editor grant revoked").size(), 1u);
}

TEST(PluginAuthTest, EditorGrantsAreIssuedOnlyForKnownPluginsAndRevokingAnUnknownSessionIsLogged) {
  support::log::ScopedCapture capture;
  test_support::run_async(editor_grant_requests(capture));
}

boost::asio::awaitable<void> unused_editor_grants() {
  Store store = co_await make_store();
  // Never taken up: admitted up to the idle limit after issue, refused past it.
  store.clock->now = 5'000;
  domain::Result<EditorGrantDto> unused = co_await store.auth->issue_editor_grant("clock");
  // Issued at 5,000, so the limit of 60,000 ms is reached at 65,000.
  store.clock->now = 65'000;
  std::optional<EditorIdentity> at_limit = co_await store.auth->validate_editor(unused->token, 1);
  EXPECT_TRUE(at_limit.has_value());
  // The successful check one millisecond earlier did not restart the idle time; otherwise this one
  // would be admitted too.
  store.clock->now = 65'001;
  std::optional<EditorIdentity> past_limit = co_await store.auth->validate_editor(unused->token, 1);
  EXPECT_FALSE(past_limit.has_value());

  // Sixteen per plugin: the seventeenth pushes out the oldest unbound one; the bound one and the
  // other plugin's grants stay.
  const ConnectionId connection = ConnectionId::generate();
  // Issued before the other clock grants, so it is the oldest of them. That it survives shows that
  // being bound protects it, not its age.
  EditorIdentity bound = co_await bound_editor(store, connection);
  domain::Result<EditorGrantDto> other = co_await store.auth->issue_editor_grant("weather");
  std::vector<std::string> tokens;
  // Starts at 1 because the bound grant already takes a place: 15 more make 16. The clock stands
  // still meanwhile, so which one is oldest follows from the order of issue, not from the time.
  for (std::size_t i = 1; i < editor_grants_per_plugin; ++i) {
    domain::Result<EditorGrantDto> dto = co_await store.auth->issue_editor_grant("clock");
    tokens.push_back(dto->token);
  }
  domain::Result<EditorGrantDto> newest = co_await store.auth->issue_editor_grant("clock");
  EXPECT_TRUE(newest.has_value());
  // tokens.front() is the first unbound grant and tokens[1] the next, so the pair shows that
  // exactly one was pushed out to make room.
  std::optional<EditorIdentity> oldest = co_await store.auth->validate_editor(tokens.front(), 1);
  std::optional<EditorIdentity> second = co_await store.auth->validate_editor(tokens[1], 1);
  std::optional<EditorIdentity> still_bound = co_await store.auth->validate_editor(bound.token, 1);
  std::optional<EditorIdentity> other_plugin = co_await store.auth->validate_editor(other->token, 1);
  EXPECT_FALSE(oldest.has_value());
  EXPECT_TRUE(second.has_value());
  EXPECT_TRUE(still_bound.has_value());
  EXPECT_TRUE(other_plugin.has_value());
}

TEST(PluginAuthTest, AnEditorGrantNobodyTakesUpLapsesAndAPluginHoldsAtMostSixteen) {
  test_support::run_async(unused_editor_grants());
}

boost::asio::awaitable<void> all_bound_editor_grants() {
  Store store = co_await make_store();
  // Each grant gets its own connection and stays attached, which leaves no unbound one to push
  // out.
  for (std::size_t i = 0; i < editor_grants_per_plugin; ++i) {
    (void)co_await bound_editor(store, ConnectionId::generate());
  }
  // With no place to free, the request fails rather than taking a grant from an open editor.
  domain::Result<EditorGrantDto> refused = co_await store.auth->issue_editor_grant("clock");
  EXPECT_FALSE(refused.has_value());
  if (!refused) {
    EXPECT_EQ(refused.error().to_string(), "Infrastructure error: too many editor grants for plugin clock");
  }
}

TEST(PluginAuthTest, ANewEditorGrantIsRefusedWhileAllSixteenOfThePluginAreInUse) {
  test_support::run_async(all_bound_editor_grants());
}

// The runtime is held by reference and belongs to the test body, which reads the recorded calls
// after the coroutine has finished.
boost::asio::awaitable<void> failure_report(session::testing::RecordingFailures& runtime) {
  co_await record_auth_failure(runtime, "clock", "AUTHENTICATION_FAILED", "Plugin credentials were rejected", 4);
}

TEST(PluginAuthTest, AFailedAuthenticationReportThatTheRuntimeRefusesIsLoggedAndSwallowed) {
  support::log::ScopedCapture capture;
  session::testing::RecordingFailures runtime;
  // Set before the run so that the report is refused. The coroutine must still finish normally,
  // with the refusal showing up in the log alone.
  runtime.failure = domain::DomainError::plugin_not_found("clock");
  test_support::run_async(failure_report(runtime));
  ASSERT_EQ(runtime.calls().size(), 1u);
  // The generation passed in reaches the runtime unchanged, and the same 4 is logged below as
  // text.
  EXPECT_EQ(runtime.calls()[0].spawn_generation, 4u);
  auto warnings =
      capture.find("Failed to record Plugin authentication failure", "application::services::plugin_service");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("plugin"), "clock");
  EXPECT_EQ(warnings[0].field("spawn_generation"), "4");
  EXPECT_EQ(warnings[0].field("error"), "Plugin not found: clock");
}

}  // namespace
}  // namespace korvel::server::state
