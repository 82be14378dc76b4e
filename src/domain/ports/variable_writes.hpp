#pragma once
// The write transactions of the global variables, each one transaction on the writer connection,
// run to its commit before returning (SQLite work is short and runs inline). Every failure rolls the
// whole transaction back.

#include <string>

#include "domain/result.hpp"
#include "domain/scalar_value.hpp"
#include "domain/variable.hpp"

namespace korvel::domain {

class VariableWrites {
 public:
  virtual ~VariableWrites() = default;

  // `name` is already cleaned; a name equal to another's ignoring case is VariableNameConflict.
  virtual Result<Variable> create_variable(std::string name, VariableType type, bool persistent,
                                           ScalarValue value) = 0;
  virtual Result<Variable> update_variable(std::string uuid, std::string name, bool persistent,
                                           ScalarValue value) = 0;
  // Checks the value against the variable's type and stores it only when the variable is
  // persistent; gives the variable as stored. An unknown uuid is VariableNotFound.
  virtual Result<Variable> set_value(std::string uuid, ScalarValue value) = 0;
  virtual Result<void> delete_variable(std::string uuid) = 0;
};

}  // namespace korvel::domain
