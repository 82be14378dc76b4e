#pragma once
// The record behind a DbWriter handle; shared by the lock and the transaction runner only.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "persistence/pool.hpp"

namespace korvel::persistence {

// Where the writer connection's log checkpoints go (see DbWriter::checkpoint_on).
struct WalCheckpoints;

struct DbWriter::Guard::State {
  State(PooledConnection c, ControlStatement control) : connection(std::move(c)), control(std::move(control)) {}
  // Takes the log hook off the connection before it goes back to its pool.
  ~State();
  std::mutex mutex;
  // How many threads wait in lock() for the mutex.
  std::atomic<int> waiting{0};
  // Counted as each holder that may have changed more than items' current states lets go.
  std::atomic<std::uint64_t> deck_writes{0};
  // Declared before the connection, so that the hook's target outlives it.
  std::shared_ptr<WalCheckpoints> checkpoints;
  PooledConnection connection;
  ControlStatement control;
  bool poisoned = false;
  // A ROLLBACK failed: the connection's transaction state is unknown, so nothing runs on it any more.
  bool broken = false;
};

}  // namespace korvel::persistence
