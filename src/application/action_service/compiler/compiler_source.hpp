#pragma once
// What the action compiler reads, and from where: the stored rows of one compilation's connection
// (CompilerSource) and the declarations of the installed plugins (PluginDeclarations). The records
// here are the compiler's view of the entities: only the fields it uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/action_service/plugin_declarations.hpp"
#include "domain/action.hpp"
#include "domain/catalog.hpp"
#include "domain/enumerations.hpp"
#include "domain/result.hpp"
#include "domain/step.hpp"

namespace korvel::application::action_service::compiler {

struct CompilerTrigger {
  domain::TriggerType type = domain::TriggerType::Press;
  std::int32_t action_list_id = 0;
};

struct CompilerItem {
  std::int32_t id = 0;
  std::int32_t board_id = 0;
};

struct CompilerState {
  std::int32_t id = 0;
  std::string uuid{};
};

struct CompilerBoard {
  std::int32_t id = 0;
  std::int32_t profile_id = 0;
};

struct CompilerRoutine {
  std::int32_t id = 0;
  std::string uuid{};
  std::int32_t action_list_id = 0;
};

// The reads of one compilation, all on one database connection. Every read that fails gives the
// repository's error, which ends the compilation unchanged.
class CompilerSource {
 public:
  virtual ~CompilerSource() = default;

  // The item's triggers.
  virtual domain::Result<std::vector<CompilerTrigger>> list_triggers(std::int32_t item_id) = 0;
  // The list's actions in position order, disabled ones included; an unknown list has none.
  virtual domain::Result<std::vector<domain::Action>> list_actions(std::int32_t action_list_id) = 0;
  // The action list of the action's child list with this role, if it has one.
  virtual domain::Result<std::optional<std::int32_t>> find_child_list(std::int32_t action_id,
                                                                      std::string_view role) = 0;
  virtual domain::Result<std::optional<CompilerItem>> find_item(std::int32_t item_id) = 0;
  virtual domain::Result<std::vector<CompilerState>> list_states(std::int32_t item_id) = 0;
  virtual domain::Result<std::optional<CompilerBoard>> find_board(std::int32_t board_id) = 0;
  virtual domain::Result<std::optional<CompilerBoard>> find_board_by_uuid(std::int32_t profile_id,
                                                                          std::string_view uuid) = 0;
  // Whether the profile exists, by giving its id back.
  virtual domain::Result<std::optional<std::int32_t>> find_profile(std::int32_t profile_id) = 0;
  virtual domain::Result<std::optional<CompilerRoutine>> find_routine_by_uuid(std::string_view uuid) = 0;
  // The keys of the routine's parameters in position order.
  virtual domain::Result<std::vector<std::string>> list_routine_param_keys(std::int32_t routine_id) = 0;
};

using domain::CatalogAction;
using domain::CatalogEvent;
using domain::CatalogPlugin;
using domain::CatalogSource;

}  // namespace korvel::application::action_service::compiler
