#pragma once
// Filling a plugin action's arguments from the run: placeholders {{name}} in the texts of the parsed
// settings are replaced by run variables, routine arguments and global variables. Substitution works
// on parsed JSON values, never on JSON text, so no value can change the document's structure.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/json_value.hpp"
#include "domain/run_store.hpp"
#include "domain/scalar_value.hpp"
#include "domain/text_key.hpp"

namespace korvel::application::action_service::interpreter {

struct Placeholder {
  std::size_t start = 0;  // at its "{{"
  std::size_t end = 0;    // just past its "}}"
  std::string name{};     // trimmed of Unicode white space
  friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

// The run-store address of a dotted run-variable name.
struct RunAddress {
  std::string ns{};
  std::string scope{};
  std::string name{};
};

using RunVariableIndex = std::map<std::string, RunAddress, std::less<>>;
// Global variable values by uuid.
using GlobalValues = std::map<std::string, domain::ScalarValue, std::less<>>;

// Placeholders in text order: each runs from a "{{" to the first "}}" after it; there is no escape.
std::vector<Placeholder> find_placeholders(std::string_view text);

// "<plugin>.<action type>.<produced key>" and "<plugin>.<event type>.<field key>" for every
// declaration, in catalog order; a later name replaces an earlier one.
RunVariableIndex index_run_variables(const std::vector<domain::CatalogPlugin>& plugins);

// The uuids named by "variables." placeholders in any text of the value (member names excluded).
std::set<std::string> collect_variable_refs(const domain::JsonValue& value);

// What one placeholder name reads: "params.<routine uuid>.<key>", "variables.<uuid>", else a name
// of the index.
std::optional<domain::ScalarValue> lookup_run_variable(std::string_view name, const RunVariableIndex& index,
                                                       const domain::RunStore& run_store,
                                                       const GlobalValues& globals);

// A new value with the placeholders filled: a text that is one placeholder whole becomes the value
// itself (a number always as a float, non-finite as null, nothing as ""); others get the values' texts.
// Object members come out in ascending byte order of their names.
domain::JsonValue interpolate_run_variables(const domain::JsonValue& value, const RunVariableIndex& index,
                                            const domain::RunStore& run_store, const GlobalValues& globals);

// The stored settings as one JSON document; absent or unreadable settings give an empty object.
domain::JsonValue parse_action_settings(const std::optional<std::string>& settings);

}  // namespace korvel::application::action_service::interpreter
