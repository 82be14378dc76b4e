/*
 * Replaces {{name}} placeholders in the strings of a JSON tree with values from the run store or
 * from a map of globals. The same scan serves the replacement and the listing of the globals a
 * tree refers to, so both agree on what counts as a placeholder. Plugin values are found through
 * an index built from the catalog beforehand; names starting with params. or variables. bypass it.
 * A name that finds nothing becomes empty text, not an error.
 */
#include "application/action_service/interpreter/placeholders.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "application/action_service/interpreter/values.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/parse.hpp"
#include "support/text/unicode.hpp"

namespace korvel::application::action_service::interpreter {

namespace {

using domain::JsonValue;
using domain::ScalarValue;

constexpr std::string_view params_prefix = "params.";
constexpr std::string_view variables_prefix = "variables.";

JsonValue typed_value(const std::optional<ScalarValue>& value) {
  if (!value) return JsonValue(std::string());
  if (const auto* text = value->as_string()) return JsonValue(*text);
  if (const auto* boolean = value->as_boolean()) return JsonValue(*boolean);
  const double number = *value->as_number();
  // JSON has no form for NaN or infinity, so such a number becomes null.
  if (!std::isfinite(number)) return JsonValue(nullptr);
  return JsonValue(number);
}

JsonValue interpolate_text(const std::string& text, const RunVariableIndex& index, const domain::RunStore& run_store,
                           const GlobalValues& globals) {
  const auto placeholders = find_placeholders(text);
  if (placeholders.empty()) return JsonValue(text);
  // A text that is exactly one placeholder keeps the value's type: "{{variables.n}}" holding the
  // number 5 gives a JSON number, while one extra space around it gives a string.
  if (placeholders.size() == 1 && placeholders[0].start == 0 && placeholders[0].end == text.size()) {
    return typed_value(lookup_run_variable(placeholders[0].name, index, run_store, globals));
  }
  std::string out;
  std::size_t at = 0;
  // Copies the text between placeholders unchanged. Inserted values are not scanned again, so
  // braces inside a value stay literal.
  for (const auto& placeholder : placeholders) {
    out.append(text, at, placeholder.start - at);
    if (const auto value = lookup_run_variable(placeholder.name, index, run_store, globals)) {
      out += scalar_to_text(*value);
    }
    at = placeholder.end;
  }
  out.append(text, at);
  return JsonValue(std::move(out));
}

void collect_into(const JsonValue& value, std::set<std::string>& out) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& placeholder : find_placeholders(text)) {
      if (placeholder.name.starts_with(variables_prefix)) out.insert(placeholder.name.substr(variables_prefix.size()));
    }
  } else if (value.is_array() || value.is_object()) {
    // Visits member values but not member names, matching the replacement, which leaves names as
    // they are.
    for (const auto& element : value) collect_into(element, out);
  }
}

}  // namespace

std::vector<Placeholder> find_placeholders(std::string_view text) {
  std::vector<Placeholder> found;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    // The first "}}" closes, so placeholders do not nest: "{{a{{b}}" is one named "a{{b". Without
    // a close, the rest stays plain text.
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    // The end is exclusive and covers the braces: "a{{ x }}b" gives start 1, end 8 and name "x".
    found.push_back(Placeholder{open, close + 2, std::string(support::text::trim(text.substr(open + 2, close - open - 2)))});
    at = close + 2;
  }
  return found;
}

RunVariableIndex index_run_variables(const std::vector<domain::CatalogPlugin>& plugins) {
  RunVariableIndex index;
  const auto add = [&index](const std::string& plugin, const std::string& scope, const std::string& key) {
    // Parts may contain dots themselves, so the full name maps to its separate parts instead of
    // being split later. If two addresses join to the same name, the later one wins.
    index.insert_or_assign(plugin + "." + scope + "." + key, RunAddress{plugin, scope, key});
  };
  for (const auto& plugin : plugins) {
    for (const auto& action : plugin.actions) {
      for (const auto& produced : action.produces) add(plugin.name, action.type, produced.key);
    }
    for (const auto& event : plugin.events) {
      for (const auto& field : event.fields) add(plugin.name, event.type, field.key);
    }
  }
  return index;
}

std::set<std::string> collect_variable_refs(const JsonValue& value) {
  std::set<std::string> out;
  collect_into(value, out);
  return out;
}

std::optional<ScalarValue> lookup_run_variable(std::string_view name, const RunVariableIndex& index,
                                               const domain::RunStore& run_store, const GlobalValues& globals) {
  if (name.starts_with(params_prefix)) {
    const std::string_view rest = name.substr(params_prefix.size());
    // Splits at the first dot only: "params.a.b.c" reads scope "a", name "b.c". Without a second
    // dot there is no value.
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return run_store.get("params", rest.substr(0, dot), rest.substr(dot + 1));
  }
  if (name.starts_with(variables_prefix)) {
    const auto it = globals.find(name.substr(variables_prefix.size()));
    if (it == globals.end()) return std::nullopt;
    return it->second;
  }
  const auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return run_store.get(it->second.ns, it->second.scope, it->second.name);
}

JsonValue interpolate_run_variables(const JsonValue& value, const RunVariableIndex& index,
                                    const domain::RunStore& run_store, const GlobalValues& globals) {
  if (value.is_string()) return interpolate_text(value.get_ref<const std::string&>(), index, run_store, globals);
  if (value.is_array()) {
    JsonValue out = JsonValue::array();
    for (const auto& element : value) out.push_back(interpolate_run_variables(element, index, run_store, globals));
    return out;
  }
  if (value.is_object()) {
    // The last value of a repeated name counts; names in ascending byte order.
    std::map<std::string, const JsonValue*> members;
    // The pointers refer into the input value, which outlives this map.
    for (auto it = value.begin(); it != value.end(); ++it) members.insert_or_assign(it.key(), &it.value());
    JsonValue out = JsonValue::object();
    for (const auto& [name, member] : members) {
      out[name] = interpolate_run_variables(*member, index, run_store, globals);
    }
    return out;
  }
  return value;
}

JsonValue parse_action_settings(const std::optional<std::string>& settings) {
  if (!settings) return JsonValue::object();
  auto parsed = support::json::parse(*settings);
  // Missing and unparsable settings both give an empty object; parsed JSON of another kind, such
  // as an array, is passed on as it is.
  if (!parsed) return JsonValue::object();
  return support::json::to_nlohmann(*parsed);
}

}  // namespace korvel::application::action_service::interpreter
