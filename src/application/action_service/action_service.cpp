/*
 * Turns a trigger, a test request or a fired event into a running action list in two stages. First
 * compile_on_read compiles the stored list within one database read; then the resulting steps go
 * to a detached task through start_run, or to the scheduler for events. A failure in the first
 * stage goes back to the caller and nothing is started. For item triggers and test runs success
 * means only that the run was spawned, while an event's result is what the scheduler answers.
 */
#include "application/action_service/action_service.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "support/async/spawn.hpp"
#include "support/async/strand.hpp"

namespace korvel::application::action_service {

namespace {

using domain::Result;

// Every argument is taken by value, so the coroutine frame owns the steps, the dependencies and
// the navigator. Nobody awaits this task, so a reference to a caller's object could outlive that
// object.
boost::asio::awaitable<void> run_task(std::vector<domain::Step> steps, std::shared_ptr<const interpreter::RunDeps> deps,
                                      std::shared_ptr<Navigator> navigator, std::optional<std::int32_t> item_id) {
  // Each run gets a store of its own. The context holds a plain pointer to it, so the store must
  // stay in this frame until run_steps has finished, which the co_await ensures.
  domain::RunStore run_store;
  const interpreter::RunContext context{item_id, std::move(deps), std::move(navigator), &run_store};
  co_await interpreter::Interpreter::run_steps(context, steps);
}

}  // namespace

// The scheduler needs the same dependencies and executor as the service. Members are initialised
// in the order they are declared, with scheduler_ last, so deps_ and executor_ must copy and only
// scheduler_ may move.
ActionService::ActionService(std::shared_ptr<const compiler::ActionCompiler> compiler,
                             std::shared_ptr<domain::ReadConnections> reads, compiler::OpenSource open_source,
                             std::shared_ptr<const interpreter::RunDeps> deps, boost::asio::any_io_executor executor)
    : compiler_(std::move(compiler)),
      reads_(std::move(reads)),
      open_source_(std::move(open_source)),
      deps_(deps),
      executor_(executor),
      scheduler_(std::move(deps), std::move(executor)) {}

// The caller names T, and `compile` must return a Result of that same T.
template <class T, class Compile>
boost::asio::awaitable<Result<T>> ActionService::compile_on_read(Compile compile) const {
  // The read owns everything it compiles with.
  auto work = [compiler = compiler_, open = open_source_, compile = std::move(compile)](domain::DbConnection& db) {
    // The source reads through `db` and is destroyed when this read ends, so what `compile`
    // returns must not point into it.
    const std::unique_ptr<compiler::CompilerSource> source = open(db);
    return compile(*compiler, *source);
  };
  co_return co_await domain::read_with<T>(*reads_, std::move(work));
}

void ActionService::start_run(const boost::asio::any_io_executor& executor, std::vector<domain::Step> steps,
                              std::shared_ptr<const interpreter::RunDeps> deps, std::shared_ptr<Navigator> navigator,
                              std::optional<std::int32_t> item_id) {
  // An asio awaitable does not start until it is launched, so this call only moves the arguments
  // into the task's frame; the steps run once it is spawned.
  support::async::spawn_detached(executor, run_task(std::move(steps), std::move(deps), std::move(navigator), item_id),
                                 "action run");
}

boost::asio::awaitable<Result<void>> ActionService::trigger_item(std::string_view trigger_type, std::int32_t item_id,
                                                                 std::shared_ptr<Navigator> navigator) {
  // Counted before compiling, so a press on an item without a list, or one whose compilation
  // fails, is counted as well.
  if (trigger_type == "press") deps_->usage->record(domain::UsageEvent{domain::UsageEventKind::Press});
  // The closure keeps its own string because the text behind the view may be gone once this
  // coroutine has suspended.
  auto compile = [trigger_type = std::string(trigger_type), item_id](const compiler::ActionCompiler& compiler,
                                                                   compiler::CompilerSource& source) {
    return compiler.compile_item_trigger(source, trigger_type, item_id);
  };
  auto steps = co_await compile_on_read<std::vector<domain::Step>>(std::move(compile));
  // An item without a matching trigger is not an error: it compiles to no steps, and an empty run
  // is started.
  if (!steps) co_return std::unexpected(std::move(steps.error()));
  // On the runtime context the press came in on: where the runtime is one context per thread, the
  // run, its state write and its push to the presser stay on the presser's thread.
  const boost::asio::any_io_executor caller = co_await boost::asio::this_coro::executor;
  start_run(support::async::context_of(caller, executor_), std::move(*steps), deps_, std::move(navigator), item_id);
  co_return Result<void>{};
}

// The list is compiled with no item and the run gets none either, and the two must agree. Actions
// that need an item, such as "next-state", therefore give no step here. The run goes to the
// service's own executor, not to the caller's.
boost::asio::awaitable<Result<void>> ActionService::start_test_run(std::int32_t action_list_id,
                                                                   std::shared_ptr<Navigator> navigator) {
  auto compile = [action_list_id](const compiler::ActionCompiler& compiler, compiler::CompilerSource& source) {
    return compiler.compile_list(source, compiler::ItemContext::none(), action_list_id, 0);
  };
  auto steps = co_await compile_on_read<std::vector<domain::Step>>(std::move(compile));
  if (!steps) co_return std::unexpected(std::move(steps.error()));
  start_run(executor_, std::move(*steps), deps_, std::move(navigator), std::nullopt);
  co_return Result<void>{};
}

// `event` and `payload` are references that are read again after the compile has suspended, so the
// caller must keep both alive until this coroutine completes.
boost::asio::awaitable<Result<void>> ActionService::start_event_run(const domain::Event& event,
                                                                    std::optional<std::string> filter,
                                                                    std::string plugin_id, std::string event_type,
                                                                    const domain::JsonValue& payload,
                                                                    std::shared_ptr<Navigator> navigator) {
  const compiler::ItemContext item = event.item_id ? compiler::ItemContext::of(*event.item_id)
                                                   : compiler::ItemContext::none();
  auto compile = [item, list = event.action_list_id, filter](const compiler::ActionCompiler& compiler,
                                                             compiler::CompilerSource& source) {
    // The view points into the closure's own string and is used only during this synchronous call.
    // A missing filter stays nullopt, whereas an empty text is still handed on as a filter to be
    // parsed.
    std::optional<std::string_view> filter_text;
    if (filter) filter_text = *filter;
    return compiler.compile_event(source, item, list, filter_text);
  };
  Result<compiler::CompiledEvent> compiled = co_await compile_on_read<compiler::CompiledEvent>(std::move(compile));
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
