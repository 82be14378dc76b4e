#include "application/action_service/action_service.hpp"

#include <utility>

#include "support/async/spawn.hpp"

namespace korvel::application::action_service {

namespace {

using domain::Result;

boost::asio::awaitable<void> run_task(std::vector<domain::Step> steps, std::shared_ptr<const interpreter::RunDeps> deps,
                                      std::shared_ptr<Navigator> navigator, std::optional<std::int32_t> item_id) {
  domain::RunStore run_store;
  const interpreter::RunContext context{item_id, std::move(deps), std::move(navigator), &run_store};
  co_await interpreter::Interpreter::run_steps(context, steps);
}

}  // namespace

ActionService::ActionService(std::shared_ptr<const compiler::ActionCompiler> compiler, compiler::Connect connect,
                             std::shared_ptr<const interpreter::RunDeps> deps, boost::asio::any_io_executor executor)
    : compiler_(std::move(compiler)),
      connect_(std::move(connect)),
      deps_(deps),
      executor_(executor),
      scheduler_(std::move(deps), std::move(executor)) {}

void ActionService::start_run(const boost::asio::any_io_executor& executor, std::vector<domain::Step> steps,
                              std::shared_ptr<const interpreter::RunDeps> deps, std::shared_ptr<Navigator> navigator,
                              std::optional<std::int32_t> item_id) {
  support::async::spawn_detached(executor, run_task(std::move(steps), std::move(deps), std::move(navigator), item_id),
                                 "action run");
}

Result<void> ActionService::trigger_item(std::string_view trigger_type, std::int32_t item_id,
                                         std::shared_ptr<Navigator> navigator) {
  if (trigger_type == "press") deps_->usage->record(domain::UsageEvent{domain::UsageEventKind::Press});
  auto steps = compiler_->compile_item_trigger(trigger_type, item_id);
  if (!steps) return std::unexpected(std::move(steps.error()));
  start_run(executor_, std::move(*steps), deps_, std::move(navigator), item_id);
  return {};
}

Result<void> ActionService::start_test_run(std::int32_t action_list_id, std::shared_ptr<Navigator> navigator) {
  auto source = connect_();
  if (!source) return std::unexpected(std::move(source.error()));
  auto steps = compiler_->compile_list(**source, compiler::ItemContext::none(), action_list_id, 0);
  if (!steps) return std::unexpected(std::move(steps.error()));
  start_run(executor_, std::move(*steps), deps_, std::move(navigator), std::nullopt);
  return {};
}

}  // namespace korvel::application::action_service
