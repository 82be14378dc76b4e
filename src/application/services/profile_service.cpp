/*
 * Serves the reads and edits of profiles. Reads go through the read connections with a closure
 * that runs one repository query; edits go to the write ports, and changes to an existing profile
 * are followed by a notice. A deletion involves the most parts: it is begun in the database, its
 * rows are handed to a background removal, the current selection is repaired and the notices go
 * out last.
 */
#include "application/services/profile_service.hpp"

#include "support/log/log.hpp"

#include <utility>

#include "domain/ports/read_connections.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::DbConnection;
using domain::Result;

ProfileService::ProfileService(std::shared_ptr<const domain::ProfileRepository> profiles,
                               std::shared_ptr<domain::ReadConnections> reads,
                               std::shared_ptr<domain::DeckWrites> writes,
                               std::optional<ProfileSettingsEditing> settings, ProfileEditing editing)
    : profiles_(std::move(profiles)),
      reads_(std::move(reads)),
      writes_(std::move(writes)),
      settings_(std::move(settings)),
      editing_(std::move(editing)) {}

// The settings editing is optional at construction, and set_layout and set_style are the methods
// that need it. The dereference relies on fatal not returning.
const ProfileSettingsEditing& ProfileService::settings() const {
  if (!settings_) support::log::fatal("application::profile_service", "profile settings need their writes");
  return *settings_;
}

awaitable<Result<void>> ProfileService::set_layout(domain::Layout layout) {
  // Refers to a member of this service and is used again after the write, so the service must
  // outlive the coroutine.
  const auto& with = settings();
  // Taken before the layout is moved into the write, because the notice still needs the id.
  const auto profile_id = static_cast<std::uint32_t>(layout.profile_id);
  KORVEL_CO_CHECK(with.writes->set_layout(std::move(layout)));
  // Reached after a successful write only, and awaited, so the caller gets its answer once the
  // notifier is through. A rename, by contrast, spawns its notice and does not wait.
  co_await with.notifier.profile_changed(profile_id);
  co_return Result<void>{};
}

awaitable<Result<void>> ProfileService::set_style(domain::Style style) {
  const auto& with = settings();
  const auto profile_id = static_cast<std::uint32_t>(style.profile_id);
  KORVEL_CO_CHECK(with.writes->set_style(std::move(style)));
  co_await with.notifier.profile_changed(profile_id);
  co_return Result<void>{};
}

awaitable<Result<std::vector<ProfileDto>>> ProfileService::get_profiles() {
  // The closure holds its own share of the repository instead of `this`.
  auto list = [profiles = profiles_](DbConnection& db) { return profiles->list_with_settings(db); };
  co_return co_await domain::read_with<std::vector<ProfileDto>>(*reads_, std::move(list));
}

awaitable<Result<std::optional<ProfileDto>>> ProfileService::get_profile(std::uint32_t profile_id) {
  auto find = [profiles = profiles_, id = static_cast<std::int32_t>(profile_id)](DbConnection& db) {
    return profiles->find_with_settings(db, id);
  };
  co_return co_await domain::read_with<std::optional<ProfileDto>>(*reads_, std::move(find));
}

awaitable<Result<std::optional<domain::Layout>>> ProfileService::get_layout(std::uint32_t profile_id) {
  KORVEL_CO_TRY(profile, co_await get_profile(profile_id));
  // An unknown id is a success with an empty optional, not an error. get_style does the same.
  if (!*profile) co_return std::optional<domain::Layout>();
  co_return std::move((*profile)->layout);
}

awaitable<Result<std::optional<domain::Style>>> ProfileService::get_style(std::uint32_t profile_id) {
  KORVEL_CO_TRY(profile, co_await get_profile(profile_id));
  if (!*profile) co_return std::optional<domain::Style>();
  co_return std::move((*profile)->style);
}

awaitable<Result<void>> ProfileService::finish_begun_deletions() {
  // A default stop_token has no source behind it and never reports a stop, so this call cannot be
  // interrupted, unlike the background removal, which passes a token that can.
  co_return editing_.edits->finish_begun_deletions(std::stop_token{});
}

awaitable<Result<void>> ProfileService::ensure_default_profile() {
  auto list = [profiles = profiles_](DbConnection& db) { return profiles->list_ids(db); };
  KORVEL_CO_TRY(ids, co_await domain::read_with<std::vector<std::int32_t>>(*reads_, std::move(list)));
  // Makes repeated calls harmless: with the ids {4} nothing is written, and with no ids one
  // profile is created.
  if (!ids->empty()) co_return Result<void>{};
  KORVEL_CO_CHECK(writes_->create_profile(default_profile_name));
  co_return Result<void>{};
}

awaitable<Result<std::int32_t>> ProfileService::create_profile(std::string name) {
  co_return writes_->create_profile(std::move(name));
}

awaitable<Result<void>> ProfileService::update_profile(std::int32_t profile_id, std::string name) {
  auto renamed = editing_.edits->rename_profile(profile_id, std::move(name));
  // A failed rename returns before the notice, so clients are not told of a change that did not
  // happen.
  if (!renamed) co_return std::unexpected(std::move(renamed.error()));
  editing_.notifier->spawn_profile_changed(static_cast<std::uint32_t>(profile_id));
  co_return Result<void>{};
}

awaitable<Result<bool>> ProfileService::delete_profile(std::int32_t profile_id) {
  auto deleted = editing_.edits->begin_profile_deletion(profile_id);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  // Started only when a deletion was really begun. `removal` may be null; the begun deletion's
  // rows are then not removed from here.
  if (*deleted && editing_.removal) editing_.removal->start();
  // Comes after the deletion so that a selection pointing at the deleted profile can be noticed.
  // The deletion already stands by then, so a failed repair is logged and not returned, which
  // would look like a failed deletion.
  auto repaired = co_await editing_.client_state->ensure_current_state();
  if (!repaired) {
    KLOG(error, "application::services::profile_service",
         "The current selection could not be repaired after a profile was deleted",
         {{"error", repaired.error().to_string()}});
  }
  // Sent after the repair attempt, so that clients reacting to the notices do not read the
  // selection from before it. They go out even when *deleted is false.
  editing_.notifier->spawn_clients_changed();
  editing_.notifier->spawn_profile_changed(static_cast<std::uint32_t>(profile_id));
  co_return *deleted;
}

}  // namespace korvel::application::services
