#pragma once
// A check that a service adds to a save of the deck editor. It runs on the transaction's connection
// after the save's own lookups, checks and writes, just before the commit, so any refusal of the save
// itself comes first; its failure rolls the whole save back. An empty check passes.

#include <functional>
#include <utility>

#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

using SaveCheck = std::function<Result<void>(DbConnection&)>;

// The result of `body` run on `db`, or the failure of `check` run after it succeeded.
template <class Body>
auto run_checked(DbConnection& db, Body&& body, const SaveCheck& check) -> decltype(body(db)) {
  auto saved = body(db);
  if (saved && check) {
    auto passed = check(db);
    if (!passed) return std::unexpected(std::move(passed.error()));
  }
  return saved;
}

}  // namespace korvel::domain
