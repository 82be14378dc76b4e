// The non-generic steps of DbWriter::write: beginning and ending the transaction on the write
// connection, and the bookkeeping of the poison mark and the broken state.

#include <string>

#include "persistence/errors.hpp"
#include "persistence/pool.hpp"
#include "persistence/writer_state.hpp"
#include "support/log/log.hpp"

namespace korvel::persistence {

using sqlite::Connection;

namespace {

constexpr const char* writer_log = "persistence::writer";

const std::string poisoned_text = "writer lock poisoned: poisoned lock: another task failed inside";

domain::DomainError broken_error() {
  return infrastructure_error(sqlite::SqlError::misuse("The transaction manager is broken"));
}

}  // namespace

DbWriter::Guard::~Guard() {
  if (lock_.owns_lock() && !item_states_only_) state_->deck_writes.fetch_add(1, std::memory_order_release);
}

std::uint64_t DbWriter::deck_writes() const { return state_->deck_writes.load(std::memory_order_acquire); }

bool DbWriter::broken() const {
  Guard guard = lock();
  return state_->broken;
}

domain::Result<void> DbWriter::begin_write(Guard& guard) const {
  if (guard.poisoned()) {
    return std::unexpected(domain::DomainError::infrastructure(poisoned_text));
  }
  if (state_->broken) {
    return std::unexpected(broken_error());
  }
  Connection& connection = guard.connection();
  if (connection.in_transaction()) {
    // Only a step that failed without our noticing could leave one open; never build on it.
    if (auto undone = rollback_write(guard); !undone) {
      return undone;
    }
  }
  if (auto begun = state_->control(connection, "BEGIN"); !begun) {
    return std::unexpected(infrastructure_error(begun.error()));
  }
  return {};
}

domain::Result<void> DbWriter::commit_write(Guard& guard) const {
  auto committed = state_->control(guard.connection(), "COMMIT");
  if (committed) {
    return {};
  }
  // A COMMIT can fail and leave the transaction open (a deferred constraint, a busy file). The
  // body's work is discarded either way, and the next write must start from a clean connection.
  auto error = infrastructure_error(committed.error());
  if (guard.connection().in_transaction()) {
    if (auto undone = rollback_write(guard); !undone) {
      return undone;
    }
  }
  return std::unexpected(std::move(error));
}

domain::Result<void> DbWriter::rollback_write(Guard& guard) const {
  Connection& connection = guard.connection();
  auto undone = state_->control(connection, "ROLLBACK");
  if (undone || !connection.in_transaction()) {
    // SQLite may have ended the transaction itself already; then there is nothing to undo.
    return {};
  }
  state_->broken = true;
  KLOG(error, writer_log, "Rolling back a write transaction failed; refusing further writes",
       {{"error", undone.error().message()}});
  return std::unexpected(infrastructure_error(undone.error()));
}

void DbWriter::abandon_write(Guard& guard) const noexcept {
  try {
    (void)rollback_write(guard);
  } catch (...) {
    state_->broken = true;
  }
  guard.mark_poisoned();
}

}  // namespace korvel::persistence
