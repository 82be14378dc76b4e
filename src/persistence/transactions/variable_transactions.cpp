/*
 * Carries out variable writes on a connection handed in by the caller, which also owns the
 * transaction around them. Changes to an existing variable start with load, so an unknown uuid
 * ends the body before anything is written. Type and name tests follow, and the repository write
 * comes last; the first failure leaves the body through the macros.
 */
#include "persistence/transactions/variable_transactions.hpp"

#include "support/try.hpp"
#include "support/uuid.hpp"

namespace korvel::persistence::transactions {

using domain::DbConnection;
using domain::DomainError;
using domain::Result;
using domain::Variable;

Result<Variable> VariableTransactions::load(DbConnection& db, const std::string& uuid) const {
  KORVEL_TRY(variable, variables_.find_by_uuid(db, uuid));
  // The lookup can succeed and still find no row, so the inner optional needs its own test.
  if (!*variable) {
    return std::unexpected(DomainError::variable_not_found(uuid));
  }
  return std::move(**variable);
}

Result<Variable> VariableTransactions::create_variable_tx(DbConnection& db, std::string name, domain::VariableType type,
                                                          bool persistent, domain::ScalarValue value) const {
  KORVEL_TRY(clash, variables_.find_by_name(db, name));
  if (*clash) {
    return std::unexpected(DomainError::variable_name_conflict(std::move(name)));
  }
  return variables_.insert(
      db, domain::NewVariable{support::new_uuid_v4(), std::move(name), type, persistent, std::move(value)});
}

Result<Variable> VariableTransactions::update_variable_tx(DbConnection& db, const std::string& uuid, std::string name,
                                                          bool persistent, domain::ScalarValue value) const {
  KORVEL_TRY(stored, load(db, uuid));
  KORVEL_CHECK(value.expect_type(stored->type));
  KORVEL_TRY(clash, variables_.find_by_name(db, name));
  // A match on the variable's own row is no clash: saving variable 7 under its unchanged name
  // finds id 7 again.
  if (*clash && (*clash)->id != stored->id) {
    return std::unexpected(DomainError::variable_name_conflict(std::move(name)));
  }
  return variables_.update(db, domain::VariableChangeSet{stored->id, std::move(name), persistent, std::move(value)});
}

Result<Variable> VariableTransactions::set_value_tx(DbConnection& db, const std::string& uuid,
                                                    domain::ScalarValue value) const {
  KORVEL_TRY(stored, load(db, uuid));
  KORVEL_CHECK(value.expect_type(stored->type));
  // The type check comes first, so a mismatched value fails here too, even though nothing would be
  // stored.
  if (!stored->persistent) {
    return std::move(*stored);
  }
  return variables_.update(db, domain::VariableChangeSet{stored->id, stored->name, true, std::move(value)});
}

Result<void> VariableTransactions::delete_variable_tx(DbConnection& db, const std::string& uuid) const {
  KORVEL_CHECK(load(db, uuid));
  return variables_.delete_by_uuid(db, uuid);
}

}  // namespace korvel::persistence::transactions
