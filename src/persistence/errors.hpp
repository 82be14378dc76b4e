#pragma once
// The application's view of persistence failures: a failed statement or a pool that cannot hand out a
// connection becomes DomainError::Infrastructure holding the lower error unchanged, so the display text
// is "Infrastructure error: " followed by that error's own text.

#include "domain/domain_error.hpp"
#include "domain/result.hpp"
#include "persistence/persistence_error.hpp"
#include "persistence/pool.hpp"
#include "persistence/sqlite/error.hpp"

namespace korvel::persistence {

domain::DomainError infrastructure_error(const sqlite::SqlError& error);
domain::DomainError infrastructure_error(const PersistenceError& error);

// A pooled read connection; a time-out reads "Infrastructure error: sqlite: timed out waiting for
// connection".
domain::Result<PooledConnection> borrow(const DbPool& pool);

}  // namespace korvel::persistence
