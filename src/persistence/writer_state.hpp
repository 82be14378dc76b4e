#pragma once
// The record behind a DbWriter handle; shared by the lock and the transaction runner only.

#include <mutex>

#include "persistence/pool.hpp"

namespace korvel::persistence {

struct DbWriter::Guard::State {
  State(PooledConnection c, ControlStatement control) : connection(std::move(c)), control(std::move(control)) {}
  std::mutex mutex;
  PooledConnection connection;
  ControlStatement control;
  bool poisoned = false;
  // A ROLLBACK failed: the connection's transaction state is unknown, so nothing runs on it any more.
  bool broken = false;
};

}  // namespace korvel::persistence
