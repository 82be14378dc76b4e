#pragma once
// The profile reads and the start-up rule that the database always holds at least one profile. Each
// read takes one pooled connection; a missing profile is an absent result, not an error. Callers hold
// the service's asynchronous mutex for a whole operation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/notifier.hpp"
#include "application/services/profile_removal.hpp"
#include "domain/entities/deck.hpp"
#include "domain/ports/board_writes.hpp"
#include "application/services/client_state_port.hpp"
#include "domain/ports/deck_writes.hpp"
#include "domain/ports/profile_client_edits.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/result.hpp"

namespace korvel::application::services {

// A profile with its layout and style, each absent when none is stored.
using ProfileDto = domain::Profile;

// What setting a profile's layout and style needs besides the reads.
struct ProfileSettingsEditing {
  std::shared_ptr<domain::ProfileSettingsWrites> writes;
  Notifier notifier;
};

// What creating, renaming and deleting profiles needs besides the reads.
struct ProfileEditing {
  std::shared_ptr<domain::ProfileEdits> edits;
  // Removes a deleted profile's rows once its deletion is answered; without it they wait for the
  // next start.
  std::shared_ptr<ProfileRemoval> removal;
  std::shared_ptr<ClientStatePort> client_state;
  std::optional<Notifier> notifier;
};

class ProfileService {
 public:
  static constexpr const char* default_profile_name = "Default Profile";

  ProfileService(std::shared_ptr<const domain::ProfileRepository> profiles,
                 std::shared_ptr<domain::ReadConnections> reads, std::shared_ptr<domain::DeckWrites> writes,
                 std::optional<ProfileSettingsEditing> settings = std::nullopt, ProfileEditing editing = {});
  ProfileService(const ProfileService&) = delete;
  ProfileService& operator=(const ProfileService&) = delete;

  // In the repository's order.
  boost::asio::awaitable<domain::Result<std::vector<ProfileDto>>> get_profiles();
  boost::asio::awaitable<domain::Result<std::optional<ProfileDto>>> get_profile(std::uint32_t profile_id);
  // None when no profile has the id or it has no layout (style) stored.
  boost::asio::awaitable<domain::Result<std::optional<domain::Layout>>> get_layout(std::uint32_t profile_id);
  boost::asio::awaitable<domain::Result<std::optional<domain::Style>>> get_style(std::uint32_t profile_id);

  // Creates "Default Profile" with its Home page when there is no profile at all. The check and the
  // creation are not one transaction: the start-up task is the only caller.
  boost::asio::awaitable<domain::Result<void>> ensure_default_profile();
  // Removes what is left of profiles whose deletion a stop interrupted (they are gone for every read
  // already); at start, before the default profile is ensured.
  boost::asio::awaitable<domain::Result<void>> finish_begun_deletions();

  // Writes the given values of the profile's layout (style), keeping the stored ones where a value is
  // absent, then announces the profile change. No value is checked. A missing profile is
  // ProfileNotFound; other failures pass on as they are.
  boost::asio::awaitable<domain::Result<void>> set_layout(domain::Layout layout);
  boost::asio::awaitable<domain::Result<void>> set_style(domain::Style style);
  // A new profile with its style, a 3 x 5 layout and its Home page; the new id.
  boost::asio::awaitable<domain::Result<std::int32_t>> create_profile(std::string name);
  // Renames the profile and announces the change.
  boost::asio::awaitable<domain::Result<void>> update_profile(std::int32_t profile_id, std::string name);
  // Deletes the profile (moving the devices that show it), repairs the desktop's selection and
  // announces both changes, also when no profile had the id. The answer comes once the deletion is
  // stored (the profile is gone for every read); its rows are removed after it, in the background.
  // A committed deletion is answered even when the repair fails afterwards; that failure is logged.
  boost::asio::awaitable<domain::Result<bool>> delete_profile(std::int32_t profile_id);

 private:
  const ProfileSettingsEditing& settings() const;

  std::shared_ptr<const domain::ProfileRepository> profiles_;
  std::shared_ptr<domain::ReadConnections> reads_;
  std::shared_ptr<domain::DeckWrites> writes_;
  std::optional<ProfileSettingsEditing> settings_;
  ProfileEditing editing_;
};

}  // namespace korvel::application::services
