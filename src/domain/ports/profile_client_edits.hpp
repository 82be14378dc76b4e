#pragma once
// The writes behind renaming and deleting profiles and clients, each one transaction.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "domain/entities/deck.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class ProfileEdits {
 public:
  virtual ~ProfileEdits() = default;
  // The profile as stored after the rename.
  virtual Result<Profile> rename_profile(std::int32_t profile_id, std::string name) = 0;
  // Moves the devices that show the profile to the fallback profile and marks it deleted, in one
  // transaction; false when no profile has the id. The last profile is never deleted
  // (NoFallbackProfile). Once it is stored the deletion counts as done: the profile is gone for every
  // read, and its rows are left for finish_begun_deletions(), which a start calls too.
  virtual Result<bool> begin_profile_deletion(std::int32_t profile_id) = 0;
  // Removes the rows of every profile whose deletion has begun. A large profile goes in pieces, so
  // that other writes (a press) need not wait for the whole of it; `stop` is looked at between
  // pieces, and what a stop leaves stays begun for a later call.
  virtual Result<void> finish_begun_deletions(std::stop_token stop) = 0;
};

struct DeletedClientRow {
  bool deleted = false;
  // The removed client's uuid; none when no client had the id.
  std::optional<std::string> uuid{};
};

class ClientEdits {
 public:
  virtual ~ClientEdits() = default;
  // Sets only the name; the row as stored after the update.
  virtual Result<Client> rename_client(std::int32_t client_id, std::optional<std::string> name) = 0;
  virtual Result<DeletedClientRow> delete_client(std::int32_t client_id) = 0;
};

}  // namespace korvel::domain
