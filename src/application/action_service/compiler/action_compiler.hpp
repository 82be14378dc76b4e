#pragma once
// ActionCompiler: turns a stored action list into a compiled program just before it runs. Actions
// that cannot run are compiled away (they give no step; some leave a log line), but for an
// open-board whose board is gone, whose step tells the run's log and window so. Compiling fails only
// when a trigger type text names no trigger type, when the database cannot be read, or when an
// event's filter is not a valid condition.
//
// Compiling is bounded whatever is stored: routine calls nest at most max_routine_depth deep; a child
// list that is already being compiled further up (a cycle of child lists) is compiled away rather than
// entered again; and CompilerLimits caps the routine bodies expanded, the actions compiled and the
// nesting of lists in one compilation, so that lists shared many times over cannot multiply without
// end and deep nesting cannot exhaust the stack. What lies beyond a limit is compiled away with a
// warning.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "application/action_service/compiler/compiler_source.hpp"
#include "application/action_service/compiler/raw_values.hpp"
#include "domain/action.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"
#include "domain/step.hpp"

namespace korvel::application::action_service::compiler {

inline constexpr std::string_view log_target = "application::services::action_service::compiler";
inline constexpr unsigned max_routine_depth = 16;

struct CompilerLimits {
  // Routine bodies expanded per compilation.
  std::size_t max_expanded_calls = 1024;
  // Actions compiled per compilation, those in branches, routine bodies and drawn children included.
  std::size_t max_compiled_actions = 100'000;
  // Action lists open at once: the compiled list, the branches and children within it, routine bodies.
  std::size_t max_list_nesting = 256;
};

// Whether the run has an item, and which.
struct ItemContext {
  std::optional<std::int32_t> item_id{};

  static ItemContext none() { return {}; }
  static ItemContext of(std::int32_t id) { return ItemContext{id}; }
  bool has_item() const { return item_id.has_value(); }
};

// An event's program and the filter the run must pass once the event's payload is in its values.
struct CompiledEvent {
  std::vector<domain::Step> steps{};
  std::optional<domain::Condition> filter{};
};

// The compiler's reads on the connection of one compilation.
using OpenSource = std::function<std::unique_ptr<CompilerSource>(domain::DbConnection&)>;
// Draws an index below n (n > 0), each with the same chance.
using RandomDraw = std::function<std::size_t(std::size_t n)>;

// An index below n from the calling thread's own generator.
std::size_t thread_random_draw(std::size_t n);

class ActionCompiler {
 public:
  explicit ActionCompiler(std::shared_ptr<const PluginDeclarations> catalog, RandomDraw draw = thread_random_draw,
                          CompilerLimits limits = {});

  // Every compilation reads through the caller's source, on the caller's thread.

  // The list of the item's trigger of that type ("press", ...); an item without one gives no steps.
  domain::Result<std::vector<domain::Step>> compile_item_trigger(CompilerSource& source, std::string_view trigger_type,
                                                                 std::int32_t item_id) const;
  domain::Result<CompiledEvent> compile_event(CompilerSource& source, ItemContext item, std::int32_t action_list_id,
                                              std::optional<std::string_view> filter) const;
  domain::Result<std::vector<domain::Step>> compile_list(CompilerSource& source, ItemContext item,
                                                         std::int32_t action_list_id, unsigned depth) const;
  domain::Result<std::vector<domain::Step>> compile_action(CompilerSource& source, ItemContext item,
                                                           domain::Action action, unsigned depth) const;

  domain::Condition compile_condition(RawCondition condition) const;
  // Decides the reference's kind from the catalog.
  domain::SourceRef compile_source_ref(RawSourceRef reference) const;
  domain::Operand compile_operand(RawOperand operand) const;

 private:
  class Compilation;

  std::shared_ptr<const PluginDeclarations> catalog_;
  RandomDraw draw_;
  CompilerLimits limits_;
};

}  // namespace korvel::application::action_service::compiler
