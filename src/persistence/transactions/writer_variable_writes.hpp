#pragma once
// VariableWrites over the writer connection: each call runs one variable transaction through
// DbWriter::write.

#include <memory>

#include "domain/ports/variable_writes.hpp"
#include "persistence/pool.hpp"
#include "persistence/transactions/variable_transactions.hpp"

namespace korvel::persistence::transactions {

class WriterVariableWrites final : public domain::VariableWrites {
 public:
  WriterVariableWrites(DbWriter writer, std::shared_ptr<const domain::VariableRepository> variables);

  domain::Result<domain::Variable> create_variable(std::string name, domain::VariableType type, bool persistent,
                                                   domain::ScalarValue value) override;
  domain::Result<domain::Variable> update_variable(std::string uuid, std::string name, bool persistent,
                                                   domain::ScalarValue value) override;
  domain::Result<domain::Variable> set_value(std::string uuid, domain::ScalarValue value) override;
  domain::Result<void> delete_variable(std::string uuid) override;

 private:
  DbWriter writer_;
  // Kept alive here because the transaction bodies only borrow it.
  std::shared_ptr<const domain::VariableRepository> variables_;
  VariableTransactions transactions_;
};

}  // namespace korvel::persistence::transactions
