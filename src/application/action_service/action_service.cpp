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

boost::asio::awaitable<Result<void>> ActionService::start_event_run(const domain::Event& event,
                                                                    std::optional<std::string> filter,
                                                                    std::string plugin_id, std::string event_type,
                                                                    const domain::JsonValue& payload,
                                                                    std::shared_ptr<Navigator> navigator) {
  const compiler::ItemContext item = event.item_id ? compiler::ItemContext::of(*event.item_id)
                                                   : compiler::ItemContext::none();
  std::optional<std::string_view> filter_text;
  if (filter) filter_text = *filter;
  Result<compiler::CompiledEvent> compiled = compiler_->compile_event(item, event.action_list_id, filter_text);
  if (!compiled) co_return std::unexpected(std::move(compiled.error()));
  scheduler::QueuedRun run;
  run.steps = std::move(compiled->steps);
  run.plugin_id = std::move(plugin_id);
  run.event_type = std::move(event_type);
  run.payload = payload;
  run.filter = std::move(compiled->filter);
  run.item = event.item_id;
  run.navigator = std::move(navigator);
  run.event_id = event.id;
  co_return co_await scheduler_.schedule(event.queue_id, std::move(run));
}

}  // namespace korvel::application::action_service
