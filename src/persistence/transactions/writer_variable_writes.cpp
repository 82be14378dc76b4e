/*
 * Forwards each variable change to a transaction body inside writer_.write, with the connection
 * that write supplies. Names and values are moved into the body, while the uuid is passed on as it
 * is. The result of the body comes back to the caller through write.
 */
#include "persistence/transactions/writer_variable_writes.hpp"

#include <utility>

namespace korvel::persistence::transactions {

using domain::Result;
using domain::ScalarValue;
using domain::Variable;

// Members are initialized in declaration order, so variables_ is already filled when transactions_
// takes a reference to what it points to. The pointer is dereferenced here and must not be null.
WriterVariableWrites::WriterVariableWrites(DbWriter writer, std::shared_ptr<const domain::VariableRepository> variables)
    : writer_(std::move(writer)), variables_(std::move(variables)), transactions_(*variables_) {}

Result<Variable> WriterVariableWrites::create_variable(std::string name, domain::VariableType type, bool persistent,
                                                       ScalarValue value) {
  return writer_.write([&](domain::DbConnection& db) {
    return transactions_.create_variable_tx(db, std::move(name), type, persistent, std::move(value));
  });
}

Result<Variable> WriterVariableWrites::update_variable(std::string uuid, std::string name, bool persistent,
                                                       ScalarValue value) {
  return writer_.write([&](domain::DbConnection& db) {
    return transactions_.update_variable_tx(db, uuid, std::move(name), persistent, std::move(value));
  });
}

Result<Variable> WriterVariableWrites::set_value(std::string uuid, ScalarValue value) {
  return writer_.write(
      [&](domain::DbConnection& db) { return transactions_.set_value_tx(db, uuid, std::move(value)); });
}

Result<void> WriterVariableWrites::delete_variable(std::string uuid) {
  return writer_.write([&](domain::DbConnection& db) { return transactions_.delete_variable_tx(db, uuid); });
}

}  // namespace korvel::persistence::transactions
