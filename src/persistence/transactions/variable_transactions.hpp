#pragma once
// The global variable transactions. Names are unique ignoring case; the test and the write share one
// transaction. A variable's type never changes, and every value written is checked against it.

#include <string>

#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/result.hpp"
#include "domain/scalar_value.hpp"

namespace korvel::persistence::transactions {

class VariableTransactions {
 public:
  explicit VariableTransactions(const domain::VariableRepository& variables) : variables_(variables) {}

  domain::Result<domain::Variable> create_variable_tx(domain::DbConnection& db, std::string name,
                                                      domain::VariableType type, bool persistent,
                                                      domain::ScalarValue value) const;
  domain::Result<domain::Variable> update_variable_tx(domain::DbConnection& db, const std::string& uuid,
                                                      std::string name, bool persistent,
                                                      domain::ScalarValue value) const;
  // Writes only a persistent variable; otherwise returns the variable as stored.
  domain::Result<domain::Variable> set_value_tx(domain::DbConnection& db, const std::string& uuid,
                                                domain::ScalarValue value) const;
  domain::Result<void> delete_variable_tx(domain::DbConnection& db, const std::string& uuid) const;

 private:
  domain::Result<domain::Variable> load(domain::DbConnection& db, const std::string& uuid) const;

  const domain::VariableRepository& variables_;
};

}  // namespace korvel::persistence::transactions
