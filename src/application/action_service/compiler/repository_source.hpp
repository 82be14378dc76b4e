#pragma once
// The compiler's reads served by the stored repositories, on the one connection of a compilation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/action_service/compiler/compiler_source.hpp"
#include "domain/ports/repositories/action_repository.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/ports/repositories/state_repository.hpp"

namespace korvel::application::action_service::compiler {

// The repositories the compiler reads; they must outlive every source made from them.
struct CompilerRepositories {
  const domain::TriggerRepository& triggers;
  const domain::ActionRepository& actions;
  const domain::ActionChildListRepository& child_lists;
  const domain::ItemRepository& items;
  const domain::StateRepository& states;
  const domain::BoardRepository& boards;
  const domain::ProfileRepository& profiles;
  const domain::RoutineRepository& routines;
  const domain::RoutineParamRepository& routine_params;
};

class RepositorySource final : public CompilerSource {
 public:
  // `lease` is whatever keeps `db` open (a pooled connection, say); it is released with the source.
  RepositorySource(CompilerRepositories repositories, domain::DbConnection& db, std::shared_ptr<void> lease = nullptr);

  domain::Result<std::vector<CompilerTrigger>> list_triggers(std::int32_t item_id) override;
  domain::Result<std::vector<domain::Action>> list_actions(std::int32_t action_list_id) override;
  domain::Result<std::optional<std::int32_t>> find_child_list(std::int32_t action_id, std::string_view role) override;
  domain::Result<std::optional<CompilerItem>> find_item(std::int32_t item_id) override;
  // Each state once, in ascending id, however many display rows it has.
  domain::Result<std::vector<CompilerState>> list_states(std::int32_t item_id) override;
  domain::Result<std::optional<CompilerBoard>> find_board(std::int32_t board_id) override;
  domain::Result<std::optional<CompilerBoard>> find_board_by_uuid(std::int32_t profile_id,
                                                                  std::string_view uuid) override;
  domain::Result<std::optional<std::int32_t>> find_profile(std::int32_t profile_id) override;
  domain::Result<std::optional<CompilerRoutine>> find_routine_by_uuid(std::string_view uuid) override;
  domain::Result<std::vector<std::string>> list_routine_param_keys(std::int32_t routine_id) override;

 private:
  CompilerRepositories repositories_;
  domain::DbConnection& db_;
  std::shared_ptr<void> lease_;
};

}  // namespace korvel::application::action_service::compiler
